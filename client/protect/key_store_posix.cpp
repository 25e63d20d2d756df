#include "key_store_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <libsecret/secret.h>
#include <sodium.h>

#include "orvanlink/common/env.hpp"
#include "orvanlink/common/test_hook.hpp"

namespace orvanlink::protect::detail {

namespace {

std::string envValue(const char* name) {
  return getEnvUtf8(name).value_or("");
}

std::string errnoText(int err) {
  return std::strerror(err);
}

Error sysError(std::string_view what, int err) {
  std::string msg(what);
  msg += ": ";
  msg += errnoText(err);
  return Error(std::move(msg), err);
}

Result<std::string> keyDir() {
  std::string base = getEnvUtf8("XDG_DATA_HOME").value_or("");
  // Relative values are invalid for XDG variables and are ignored.
  if (base.empty() || base[0] != '/') {
    auto home = homeDir();
    if (!home) return fail("tidak dapat menentukan folder home untuk kunci perlindungan");
    base = *home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/orvanlink-keys";
}

// mkdir -p with 0700 for every level it creates; the last level is made private even when it
// already existed, and must be a real directory owned by us.
Result<void> makePrivateDir(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(sysError("tidak dapat membuat folder kunci " + part, errno));
    }
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(sysError("folder kunci " + dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return fail("folder kunci " + dir + " bukan folder milik pengguna ini");
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(sysError("tidak dapat mengatur izin folder kunci " + dir, errno));
  }
  return {};
}

// Reads an existing key file; nullopt when there is none.
Result<std::optional<Key>> readKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return fail(sysError("tidak dapat membuka kunci perlindungan " + path, errno));
  }
  struct stat st {};
  Key key{};
  std::optional<Error> err;
  if (::fstat(fd, &st) != 0) {
    err = sysError("tidak dapat membaca kunci perlindungan " + path, errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
             st.st_size != static_cast<off_t>(kKeySize)) {
    err = Error("kunci perlindungan " + path + " rusak atau bukan milik pengguna ini");
  } else {
    if ((st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
    size_t got = 0;
    while (got < kKeySize) {
      const ssize_t n = ::read(fd, key.data() + got, kKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? sysError("tidak dapat membaca kunci perlindungan " + path, errno)
                    : Error("kunci perlindungan " + path + " terpotong");
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (err) {
    sodium_memzero(key.data(), key.size());
    return fail(*err);
  }
  return std::optional<Key>(key);
}

// Writes a new key file without ever exposing a partial one: a private temporary file is
// filled and synced, then hard-linked into place. When another process won the race, its key
// is the one used.
Result<Key> createKeyFile(const std::string& dir, const std::string& path) {
  Key key{};
  randombytes_buf(key.data(), key.size());
  std::string tmpl = dir + "/key.XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(sysError("tidak dapat menulis kunci perlindungan di " + dir, errno));
  std::optional<Error> err;
  if (::fchmod(fd, 0600) != 0) err = sysError("tidak dapat mengatur izin kunci", errno);
  size_t put = 0;
  while (!err && put < kKeySize) {
    const ssize_t n = ::write(fd, key.data() + put, kKeySize - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = sysError("tidak dapat menulis kunci perlindungan", n < 0 ? errno : EIO);
      break;
    }
    put += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = sysError("tidak dapat menulis kunci perlindungan", errno);
  ::close(fd);
  if (!err && ::link(tmpl.c_str(), path.c_str()) != 0) {
    if (errno != EEXIST) err = sysError("tidak dapat menyimpan kunci perlindungan " + path, errno);
    ::unlink(tmpl.c_str());
    sodium_memzero(key.data(), key.size());
    if (err) return fail(*err);
    auto theirs = readKeyFile(path);
    if (!theirs) return fail(theirs.error());
    if (!*theirs) return fail("kunci perlindungan " + path + " hilang saat dibuat");
    return **theirs;
  }
  ::unlink(tmpl.c_str());
  if (err) {
    sodium_memzero(key.data(), key.size());
    return fail(*err);
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return key;
}

Result<LoadedKey> fileKey(bool create) {
  auto path = keyFilePath();
  if (!path) return fail(path.error());
  const std::string dir = path->substr(0, path->rfind('/'));
  auto existing = readKeyFile(*path);
  if (!existing) return fail(existing.error());
  if (*existing) return LoadedKey{**existing, std::string(kSourceFile)};
  if (!create) return fail("kunci perlindungan belum ada");
  if (auto r = makePrivateDir(dir); !r) return fail(r.error());
  auto made = createKeyFile(dir, *path);
  if (!made) return fail(made.error());
  return LoadedKey{*made, std::string(kSourceFile)};
}

// Without a session bus, libsecret would try to autolaunch one (slow, and it may start a
// daemon); only ask when a bus is there to answer.
bool sessionBusPresent() {
  if (!envValue("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = envValue("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  struct stat st {};
  return ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Error takeGError(std::string_view what, GError* e) {
  std::string msg(what);
  msg += ": ";
  msg += e && e->message ? e->message : "kesalahan tidak dikenal";
  if (e) g_error_free(e);
  return Error(std::move(msg));
}

// Looks the key up in the Secret Service: an error when the service does not answer, nullopt
// when it answers without a key.
Result<std::optional<Key>> secretLookup() {
  if (!sessionBusPresent()) return fail("Secret Service tidak tersedia: tidak ada session bus");
  GError* gerr = nullptr;
  gchar* hex = secret_password_lookup_sync(secretSchema(), nullptr, &gerr, kSecretAttribute,
                                           kSecretAttributeValue, nullptr);
  if (gerr) return fail(takeGError("Secret Service tidak tersedia", gerr));
  if (!hex) return std::optional<Key>();
  Key key{};
  size_t len = 0;
  const int rc =
      sodium_hex2bin(key.data(), key.size(), hex, std::strlen(hex), nullptr, &len, nullptr);
  secret_password_free(hex);
  if (rc != 0 || len != kKeySize) {
    return fail("kunci perlindungan di Secret Service rusak");
  }
  return std::optional<Key>(key);
}

Result<Key> secretCreate() {
  // Storing under the same attributes replaces an existing item, which would destroy the only
  // copy of a key that is merely locked right now.
  auto exists = secretItemExists();
  if (!exists) return fail(exists.error());
  if (*exists) {
    return fail("kunci perlindungan di Secret Service terkunci atau tidak dapat dibaca",
                kKeyUnreadable);
  }
  Key key{};
  randombytes_buf(key.data(), key.size());
  char hex[kKeySize * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  GError* gerr = nullptr;
  const gboolean ok = secret_password_store_sync(
      secretSchema(), SECRET_COLLECTION_DEFAULT, "OrvanLink Launcher: kunci perlindungan", hex,
      nullptr, &gerr, kSecretAttribute, kSecretAttributeValue, nullptr);
  sodium_memzero(hex, sizeof hex);
  if (!ok || gerr) {
    sodium_memzero(key.data(), key.size());
    return fail(takeGError("tidak dapat menyimpan kunci di Secret Service", gerr));
  }
  return key;
}

}  // namespace

const SecretSchema* secretSchema() {
  static const SecretSchema s = {kSecretSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Asks the service's SearchItems
// directly: it lists locked items too, without making item objects.
Result<bool> secretItemExists() {
  GError* gerr = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerr);
  if (!bus) return fail(takeGError("Secret Service tidak tersedia", gerr));
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "xdg:schema", kSecretSchemaName);
  g_variant_builder_add(&attrs, "{ss}", kSecretAttribute, kSecretAttributeValue);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "SearchItems", g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerr);
  g_object_unref(bus);
  if (!reply) return fail(takeGError("Secret Service tidak tersedia", gerr));
  GVariant* unlocked = nullptr;
  GVariant* locked = nullptr;
  g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
  const bool any = g_variant_n_children(unlocked) + g_variant_n_children(locked) > 0;
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return any;
}

Result<std::string> keyFilePath() {
  auto dir = keyDir();
  if (!dir) return fail(dir.error());
  return *dir + "/key";
}

Result<LoadedKey> loadOrCreateKey(bool& skipSecretService) {
  const std::string backend = testHook("ORVANLINK_PROTECT_BACKEND").value_or("");
  if (backend == "file") return fileKey(true);
  if (backend == "secret-service") {
    auto found = secretLookup();
    if (!found) return fail(found.error());
    if (*found) return LoadedKey{**found, std::string(kSourceSecretService)};
    auto made = secretCreate();
    if (!made) return fail(made.error());
    return LoadedKey{*made, std::string(kSourceSecretService)};
  }

  // An existing key always wins over making a new one, so values protected earlier keep
  // opening: the keyring's key first, then the key file's.
  bool serviceAnswers = false;
  if (!skipSecretService) {
    auto found = secretLookup();
    if (found && *found) return LoadedKey{**found, std::string(kSourceSecretService)};
    serviceAnswers = found.has_value();
    if (!found) skipSecretService = true;
  }
  auto existing = fileKey(false);
  if (existing) return existing;
  if (serviceAnswers) {
    auto made = secretCreate();
    if (made) return LoadedKey{*made, std::string(kSourceSecretService)};
    if (made.error().code == kKeyUnreadable) return fail(made.error());
  }
  return fileKey(true);
}

}  // namespace orvanlink::protect::detail
