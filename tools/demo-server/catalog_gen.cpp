#include "catalog_gen.hpp"

#include <array>
#include <map>
#include <random>
#include <string_view>

namespace orvanlink::demo {

namespace {

constexpr std::array<std::string_view, 8> kCategories = {
    "Kasir", "Server", "Kantor", "Gudang", "CCTV", "Produksi", "Laboratorium", "Resepsionis"};

struct Loc {
  std::string_view id, name, color;
};
constexpr std::array<Loc, 8> kLocations = {{
    {"loc-jkt", "Jakarta Pusat", "#10b981"},
    {"loc-sby", "Surabaya", "#3b82f6"},
    {"loc-bdg", "Bandung", "#f59e0b"},
    {"loc-mdn", "Medan", "#ef4444"},
    {"loc-smg", "Semarang", "#8b5cf6"},
    {"loc-dps", "Denpasar", "#ec4899"},
    {"loc-mks", "Makassar", "#14b8a6"},
    {"loc-yog", "Yogyakarta", "#f97316"},
}};

constexpr std::array<std::string_view, 12> kTools = {
    "AnyDesk", "RustDesk",       "UltraViewer", "TeamViewer",       "RDP",    "VNC", "SSH",
    "custom",  "Remote Desktop", "TightVNC",    "AnyDesk Portable", "OpenSSH"};

constexpr std::array<std::string_view, 10> kNotes = {
    "Ruang server lantai 2, UPS dicek setiap Senin pagi.",
    "Komputer kasir utama; jangan restart saat jam operasional toko.",
    "Printer struk terhubung lewat USB; driver versi lama.",
    "Hubungi Pak Budi sebelum remote, nomor ada di buku jaga.",
    "Akses hanya di luar jam kerja. Backup harian jam 23.00.",
    "Mesin produksi lini 3, sensor suhu kadang putus.",
    "Perangkat baru dipasang bulan lalu, garansi sampai tahun depan.",
    "NVR CCTV 16 kanal, hard disk 4 TB hampir penuh.",
    "Laptop cadangan untuk resepsionis, sering dibawa pulang.",
    "",
};

std::string pad(int n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string remoteIdFor(std::string_view tool, std::mt19937& rng, const std::string& ip) {
  if (tool == "RDP" || tool == "Remote Desktop" || tool == "VNC" || tool == "TightVNC") return ip;
  if (tool == "SSH" || tool == "OpenSSH") return "admin@" + ip;
  if (tool == "custom") return ip + ":5900";
  std::uniform_int_distribution<int> digit(100000000, 999999999);
  return std::to_string(digit(rng));
}

}  // namespace

models::SyncPayload generateCatalog(int devices, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 1 << 30);
  models::SyncPayload p;
  p.syncedAt = "2024-06-01T08:00:00+07:00";
  p.devices.emplace();
  p.devices->reserve(static_cast<std::size_t>(devices));
  std::map<std::string_view, int64_t> perCat;
  std::map<std::string_view, int64_t> perLoc;
  for (int i = 1; i <= devices; ++i) {
    models::ServerDevice d;
    const auto cat = kCategories[static_cast<std::size_t>(pick(rng)) % kCategories.size()];
    const auto& loc = kLocations[static_cast<std::size_t>(pick(rng)) % kLocations.size()];
    ++perCat[cat];
    ++perLoc[loc.id];
    d.id = "dev-" + pad(i, 5);
    d.name = std::string(cat) + " " + std::string(loc.name) + " " + pad(i, 4);
    d.category = cat;
    d.locationId = loc.id;
    d.location = loc.name;
    d.ipAddress = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                  "." + std::to_string(i % 256);
    const int photos = pick(rng) % 3;
    d.photos.emplace();
    for (int k = 0; k < photos; ++k) {
      d.photos->push_back("photos/" + std::string(cat == "Server" ? "server" : "pc") + "-" +
                          std::to_string(k + 1) + ".png");
    }
    d.coverIndex = photos > 1 ? 1 : 0;
    d.status = pick(rng) % 4 == 0 ? "offline" : "online";
    d.notes = kNotes[static_cast<std::size_t>(pick(rng)) % kNotes.size()];
    const int remotes = 1 + pick(rng) % 3;
    d.remotes.emplace();
    for (int k = 0; k < remotes; ++k) {
      models::ServerRemote r;
      const auto tool = kTools[static_cast<std::size_t>(pick(rng)) % kTools.size()];
      r.id = "rem-" + pad(i, 5) + "-" + std::to_string(k + 1);
      r.appType = tool;
      r.remoteId = remoteIdFor(tool, rng, d.ipAddress);
      r.username = (tool == "RDP" || tool == "Remote Desktop") ? "Administrator" : "";
      r.password = "Rahasia#" + std::to_string(pick(rng) % 100000);
      r.customPath = tool == "custom" ? "C:\\Tools\\vncviewer.exe" : "";
      r.extraArgs = "";
      d.remotes->push_back(std::move(r));
    }
    d.createdAt = "2024-01-" + pad(1 + i % 28, 2) + "T09:00:00+07:00";
    d.updatedAt = "2024-05-" + pad(1 + i % 28, 2) + "T16:30:00+07:00";
    p.devices->push_back(std::move(d));
  }
  p.categories.emplace();
  for (auto cat : kCategories) {
    if (auto it = perCat.find(cat); it != perCat.end()) {
      p.categories->push_back({std::string(cat), it->second});
    }
  }
  p.locations.emplace();
  for (const auto& loc : kLocations) {
    p.locations->push_back({std::string(loc.id), std::string(loc.name), std::string(loc.color),
                            perLoc.count(loc.id) ? perLoc[loc.id] : 0});
  }
  return p;
}

std::string generateCatalogJson(int devices, uint32_t seed, bool pretty) {
  jsonio::Writer w(pretty);
  models::write(w, generateCatalog(devices, seed));
  return w.take();
}

}  // namespace orvanlink::demo
