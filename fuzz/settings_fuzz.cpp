// settings.json as found on disk: any bytes must load or be refused, never crash. A file that
// loads must leave a store whose file (rewritten by the first change) loads again to the same
// record, with the token never in the clear.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "orvanlink/jsonio/jsonio.hpp"
#include "orvanlink/protect/protect.hpp"
#include "orvanlink/settings/settings.hpp"

using namespace orvanlink;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = fuzzsupport::privateRoot() / "settings";
  fs::create_directories(dir);
  const fs::path file = dir / settings::kFileName;
  const std::string_view input = fuzzsupport::asText(data, size);
  writeFile(file, input);

  auto loaded = settings::load(dir.string());
  if (!loaded.store) {
    // A refused file is left exactly as it was.
    if (readFile(file) != input) fuzzsupport::broken("refused settings file was changed");
    return 0;
  }
  const settings::Settings first = loaded.store->get();
  if (first != settings::SettingsStore::normalize(first)) {
    fuzzsupport::broken("loaded record is not normalised");
  }
  // A no-op change rewrites the file from the record.
  if (auto r = loaded.store->update([](settings::Settings&) {}); !r) return 0;
  const std::string written = readFile(file);
  if (!first.apiToken.empty()) {
    auto doc = jsonio::parse(written);
    std::string stored;
    if (!doc || !jsonio::readString(*doc, "api_token", stored) || !protect::isProtected(stored)) {
      fuzzsupport::broken("token written in the clear:", written);
    }
  }
  auto again = settings::load(dir.string());
  if (!again.store) fuzzsupport::broken("rewritten settings do not load:", written);
  if (again.store->get() != first) fuzzsupport::broken("settings changed on rewrite:", written);
  return 0;
}
