// Remote Desktop credentials through the Credential Manager API. The password goes to the store
// directly, never on a command line, where other programs of the user and process auditing could
// read it.

#include "rdp_credential.hpp"

#include <windows.h>

#include <wincred.h>

#include <cwchar>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/common/wipe.hpp"

namespace orvanlink::launcher {
namespace {

// Marks the credentials this program writes: a credential without it is the user's and is left
// alone, and one with it that a run ending early left behind is replaced and deleted as ours.
constexpr wchar_t kMarker[] = L"OrvanLink Launcher: kredensial sementara Remote Desktop";

std::wstring targetOf(std::string_view host) {
  return L"TERMSRV/" + toWide(host);
}

// Targets are compared without regard to case, as the store does.
std::wstring keyOf(std::wstring target) {
  if (!target.empty()) ::CharLowerBuffW(target.data(), static_cast<DWORD>(target.size()));
  return target;
}

enum class Stored { None, Ours, Users };

Stored lookup(const std::wstring& target) {
  PCREDENTIALW cred = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    // A store that cannot be read is treated as holding the user's credential: nothing of
    // theirs may be overwritten on a guess.
    return ::GetLastError() == ERROR_NOT_FOUND ? Stored::None : Stored::Users;
  }
  const bool ours = cred->Comment != nullptr && std::wcscmp(cred->Comment, kMarker) == 0;
  ::CredFree(cred);
  return ours ? Stored::Ours : Stored::Users;
}

void write(const std::wstring& target, std::string_view user, std::string_view password) {
  std::wstring name = toWide(user);
  // The client reads the password as UTF-16 without a terminator.
  std::wstring secret = toWide(password);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(target.c_str());
  cred.Comment = const_cast<wchar_t*>(kMarker);
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  // This computer only: a credential that lives for one sign-in has no business roaming.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.UserName = name.data();
  // A failure leaves the client to ask for the password itself, as it would without one.
  (void)::CredWriteW(&cred, 0);
  wipe(secret);
}

struct Holds {
  std::mutex mu;
  std::map<std::wstring, size_t> count;  // keyOf(target) -> launches still holding it
};

// Never destroyed: a release thread may still wake while the program exits.
Holds& holds() {
  static Holds* h = new Holds;
  return *h;
}

void release(std::string_view host) {
  const std::wstring target = targetOf(host);
  Holds& h = holds();
  std::lock_guard l(h.mu);
  auto it = h.count.find(keyOf(target));
  if (it == h.count.end() || --it->second > 0) return;
  h.count.erase(it);
  if (lookup(target) == Stored::Ours) (void)::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

}  // namespace

void holdRdpCredential(std::string_view host, std::string_view user, std::string_view password) {
  const std::wstring target = targetOf(host);
  Holds& h = holds();
  std::lock_guard l(h.mu);
  if (lookup(target) != Stored::Users) write(target, user, password);
  ++h.count[keyOf(target)];
}

void releaseRdpCredential(std::string host, std::chrono::milliseconds after) {
  if (after <= std::chrono::milliseconds::zero()) {
    release(host);
    return;
  }
  try {
    std::thread([host, after] {
      std::this_thread::sleep_for(after);
      release(host);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: a password left in the store would outlive the launch for good.
    release(host);
  }
}

size_t heldRdpCredentials() {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  size_t n = 0;
  for (const auto& [key, held] : h.count) n += held;
  return n;
}

}  // namespace orvanlink::launcher
