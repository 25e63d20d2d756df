// cache.json as found on disk, read by the App at start-up: any bytes give a catalog or leave
// the current one, never a crash; a catalog read from the file is written back (by the next
// install) into a file that reads to the same devices.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "orvanlink/app/app.hpp"

using namespace orvanlink;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<app::App> theApp() {
  static std::shared_ptr<app::App> a = [] {
    fuzzsupport::privateRoot();
    auto made = std::make_shared<app::App>(nullptr);
    made->startup(nullptr);
    return made;
  }();
  return a;
}

void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = theApp();
  const std::string path = a->cachePath();
  if (path.empty()) fuzzsupport::broken("no data folder");
  writeFile(path, fuzzsupport::asText(data, size));
  a->loadCache();
  const auto devices = a->getDevices();
  (void)a->getCategories();
  (void)a->getLocations();
  (void)a->status();
  if (devices.empty()) return 0;

  // Write the catalog through a fresh App (a first install) and read it back in another.
  auto writer = std::make_shared<app::App>(nullptr);
  writer->startup(nullptr);
  models::SyncPayload p;
  p.devices = devices;
  writer->applyPayload(p);
  // The install answers before its cache file is written; the reader needs the file.
  if (!writer->flushCache()) fuzzsupport::broken("the cache writer did not finish");
  auto reader = std::make_shared<app::App>(nullptr);
  reader->startup(nullptr);
  if (reader->getDevices() != devices) fuzzsupport::broken("cache changed on its round trip");
  return 0;
}
