// The page's argument arrays for the bound methods: any text decodes into the parameter types
// or gives an error naming the method, never a crash. The first byte picks the signature.

#include <cstddef>
#include <cstdint>
#include <string>

#include "args.hpp"
#include "fuzz_support.hpp"

using namespace orvanlink;
using namespace orvanlink::app;

namespace {

template <class... Ts>
void check(std::string_view json, std::string_view method) {
  auto r = args::decode<Ts...>(json, method);
  if (!r && r.error().message.find(method) == std::string::npos) {
    fuzzsupport::broken("error does not name the method:", r.error().message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view json = fuzzsupport::asText(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      check<>(json, "Sync");
      break;
    case 1:
      check<std::string>(json, "Search");
      break;
    case 2:
      check<std::string, std::string>(json, "Login");
      break;
    case 3:
      check<int64_t>(json, "KillProcess");
      break;
    case 4:
      check<settings::Settings>(json, "SaveSettings");
      break;
    default:
      check<std::string, std::string, std::string, std::string, std::string, std::string,
            std::string>(json, "Launch");
      break;
  }
  return 0;
}
