// The Windows protection: the data-protection API in the current user's scope. The sealed
// bytes are the API's own blob; only the same user on the same machine can open them.

// windows.h first: dpapi.h builds on its definitions.
#include <windows.h>

#include <dpapi.h>

#include <string>

#include "orvanlink/common/utf16.hpp"
#include "protect_internal.hpp"

namespace orvanlink::protect::detail {

namespace {

// Frees the API's output buffer on every way out; the plain text is wiped first.
struct BlobOut {
  DATA_BLOB b{0, nullptr};
  bool wipe = false;
  ~BlobOut() {
    if (b.pbData == nullptr) return;
    if (wipe) ::SecureZeroMemory(b.pbData, b.cbData);
    ::LocalFree(b.pbData);
  }
};

DATA_BLOB blobOf(std::string_view s) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(s.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return in;
}

}  // namespace

Result<std::string> seal(std::string_view plain) {
  if (plain.size() > 0x7fffffffu) return fail("nilai terlalu besar untuk dilindungi");
  DATA_BLOB in = blobOf(plain);
  BlobOut out;
  // CRYPTPROTECT_UI_FORBIDDEN: never a prompt; the program runs without a console and the
  // call may come from a background thread.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.b)) {
    const DWORD err = ::GetLastError();
    return fail("nilai tidak dapat dilindungi: " + windowsErrorText(err), static_cast<int>(err));
  }
  return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

Result<std::string> open(std::string_view sealed) {
  if (sealed.empty()) return fail("nilai terlindungi rusak: terlalu pendek");
  if (sealed.size() > 0x7fffffffu) return fail("nilai terlindungi rusak: terlalu besar");
  DATA_BLOB in = blobOf(sealed);
  BlobOut out;
  out.wipe = true;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.b)) {
    const DWORD err = ::GetLastError();
    return fail("nilai terlindungi tidak dapat dibuka: rusak atau dari kunci pengguna lain",
                static_cast<int>(err));
  }
  return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

// Each call goes to the system; there is no key of ours to hold for a batch.
bool beginBatch() {
  return false;
}
void endBatch() {}

// The system keeps the user's keys; there is nothing of ours to cache.
void resetKeyCache() {}

std::string keySource() {
  return "dpapi";
}

}  // namespace orvanlink::protect::detail
