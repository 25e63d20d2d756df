#pragma once
// Strict JSON reading and writing on RapidJSON, shared by every module that touches JSON.
//
// Reading rules: a missing member or a JSON null leaves the target unchanged (callers start
// from the zero value or a default); a member of the wrong type, or an integer member whose
// number is not a whole number within the signed 64-bit range, fails the whole read; unknown
// members are ignored. The text must be exactly one JSON value in valid UTF-8. Nesting deeper
// than 512 levels is refused by a check before parsing, so hostile nesting cannot overflow the
// stack of the (recursive) parser.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "orvanlink/common/error.hpp"

namespace orvanlink::jsonio {

using Value = rapidjson::Value;
using Document = rapidjson::Document;

// Parses exactly one JSON value (surrounding white space allowed).
Result<Document> parse(std::string_view text);

// What parse checks before the parser sees the text: valid UTF-8 everywhere (escapes
// included, no lone low surrogate) and nesting within the depth limit.
Result<void> precheck(std::string_view text);
// The error text of a parser failure at `offset`.
Error parseError(rapidjson::ParseErrorCode code, size_t offset);

// Parses like parse, with the same checks and error texts, but hands each value to a RapidJSON
// SAX handler instead of building a tree. A handler that lets the parser run on (every call
// returns true) sees a syntax error anywhere in the text win over whatever it found; one that
// stops it (a call returns false) gets a termination error, which it replaces with its reason.
template <class Handler>
Result<void> parseWith(std::string_view text, Handler& handler) {
  if (auto ok = precheck(text); !ok) return ok;
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
  rapidjson::Reader reader;
  const rapidjson::ParseResult res = reader.Parse<rapidjson::kParseDefaultFlags>(is, handler);
  if (res.IsError()) return std::unexpected(parseError(res.Code(), res.Offset()));
  return {};
}

// Type names used in error texts ("teks", "bilangan bulat", ...).
std::string typeName(const Value& v);
// The same name for a kind of value (for readers that see no Value).
std::string_view typeName(rapidjson::Type t);

// Errors name the member: `member "key": ...`.
Error typeError(std::string_view key, std::string_view expected, const Value& got);
// The same with the type's name given ("teks", "objek", ...), for readers without a tree.
Error typeErrorNamed(std::string_view key, std::string_view expected, std::string_view got);
// A number where a whole number within the signed 64-bit range was wanted.
Error rangeError(std::string_view key);
// A parsed floating-point number as an integer: only when it is whole and within range.
bool wholeInt64(double d, int64_t& out);

// Value readers (the value itself, not a member).
Result<void> asString(const Value& v, std::string_view what, std::string& out);
Result<void> asInt64(const Value& v, std::string_view what, int64_t& out);
Result<void> asBool(const Value& v, std::string_view what, bool& out);

// Member readers: missing or null leaves `out` unchanged.
Result<void> readString(const Value& obj, std::string_view key, std::string& out);
Result<void> readInt64(const Value& obj, std::string_view key, int64_t& out);
Result<void> readBool(const Value& obj, std::string_view key, bool& out);
// A null member sets `out` to std::nullopt (absent); an object sets it.
Result<void> readStringMap(const Value& obj, std::string_view key,
                           std::optional<std::map<std::string, std::string>>& out);
Result<void> readStringList(const Value& obj, std::string_view key,
                            std::optional<std::vector<std::string>>& out);

// Finds a member; nullptr when missing or null.
const Value* member(const Value& obj, std::string_view key);

// Checks that `v` is an object (used for top-level and nested records).
Result<void> expectObject(const Value& v, std::string_view what);

// Reads an array member into an optional list: null/missing -> nullopt, array -> each element
// through `fn(const Value&, T&) -> Result<void>`.
template <class T, class Fn>
Result<void> readList(const Value& obj, std::string_view key, std::optional<std::vector<T>>& out,
                      Fn&& fn) {
  auto it = obj.FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (it == obj.MemberEnd()) return {};
  const Value& v = it->value;
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsArray()) return std::unexpected(typeError(key, "array", v));
  std::vector<T> list;
  list.reserve(v.Size());
  for (const Value& e : v.GetArray()) {
    T item{};
    if (auto r = fn(e, item); !r) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

// Writer: records in field order (the caller's order), maps in sorted key order (std::map
// already iterates sorted), optional two-space indentation, no line break after the end.
class Writer {
 public:
  explicit Writer(bool pretty = false);
  // A writer that hands its text to `sink` in pieces (about 64 KiB) as it goes, instead of
  // keeping it whole; flush() hands over the rest. view() and take() then hold only what has
  // not been handed over yet.
  Writer(bool pretty, std::function<bool(std::string_view)> sink);

  // Hands the rest to the sink; false when the sink refused any piece (nothing more is handed
  // to it after a refusal).
  bool flush();

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void int64(int64_t n);
  void boolean(bool b);
  void null();

  void field(std::string_view k, std::string_view s) { key(k), string(s); }
  void field(std::string_view k, const char* s) { key(k), string(s); }
  void field(std::string_view k, const std::string& s) { key(k), string(s); }
  void field(std::string_view k, int64_t n) { key(k), int64(n); }
  void field(std::string_view k, int n) { key(k), int64(n); }
  void field(std::string_view k, bool b) { key(k), boolean(b); }
  void stringMap(const std::map<std::string, std::string>& m);
  void stringList(const std::vector<std::string>& l);

  // The text written so far (valid once every object and array is closed).
  std::string_view view() const;
  std::string take();

 private:
  void spill();

  rapidjson::StringBuffer buf_;
  std::function<bool(std::string_view)> sink_;
  bool sinkOk_ = true;
  bool pretty_;
  rapidjson::Writer<rapidjson::StringBuffer> plain_;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> fancy_;
};

}  // namespace orvanlink::jsonio
