#pragma once
// Reading a bound method's arguments: the page sends one JSON array, which is read into the
// method's parameter types. The count must match exactly; a JSON null reads as the parameter's
// zero value; any other type mismatch is an error naming the method and the position. Nothing
// here throws, whatever the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanlink/common/error.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/settings/settings.hpp"

namespace orvanlink::app::args {

// Parses `json` as an array of exactly `count` elements.
Result<jsonio::Document> parseArray(std::string_view json, std::string_view method, size_t count);

// Readers of one element (`index` counts from 0; texts count from 1).
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, std::string& out);
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, int64_t& out);
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, bool& out);
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  settings::Settings& out);
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  settings::PageSave& out);
// A list of texts (JSON array of strings).
Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  std::vector<std::string>& out);

// Decodes the argument array of `method` into a tuple of the parameter types.
template <class... Ts>
Result<std::tuple<Ts...>> decode(std::string_view json, std::string_view method) {
  auto doc = parseArray(json, method, sizeof...(Ts));
  if (!doc) return std::unexpected(doc.error());
  std::tuple<Ts...> out{};
  Result<void> status{};
  size_t i = 0;
  std::apply(
      [&](auto&... item) {
        ((status ? (status = read((*doc)[static_cast<rapidjson::SizeType>(i)], method, i, item),
                    ++i, 0)
                 : 0),
         ...);
      },
      out);
  if (!status) return std::unexpected(status.error());
  return out;
}

}  // namespace orvanlink::app::args
