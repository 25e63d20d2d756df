// Remote Desktop credentials through the Credential Manager API. The password goes to the store
// directly, never on a command line, where other programs of the user and process auditing could
// read it.

#include "rdp_credential.hpp"

#include <windows.h>

#include <wincred.h>

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "orvanlink/common/utf16.hpp"
#include "orvanlink/common/wipe.hpp"
#include "orvanlink/launcher/launcher.hpp"

namespace orvanlink::launcher {

// Marks the credentials this program writes: a credential without it is the user's and is left
// alone, and one with it that a run ending early left behind is replaced and deleted as ours.
const wchar_t kRdpCredentialMarker[] = L"OrvanLink Launcher: kredensial sementara Remote Desktop";

namespace {

constexpr std::wstring_view kMarker = kRdpCredentialMarker;
constexpr std::wstring_view kOwnerPrefix = L" (proses ";

// Targets are compared without regard to case, as the store does.
std::wstring keyOf(std::wstring target) {
  if (!target.empty()) ::CharLowerBuffW(target.data(), static_cast<DWORD>(target.size()));
  return target;
}

bool isOurs(const wchar_t* comment) {
  return comment != nullptr && std::wstring_view(comment).starts_with(kMarker);
}

struct Owner {
  unsigned long pid = 0;
  unsigned long long startTime = 0;
};

unsigned long long startTimeOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

const std::wstring& ownComment() {
  static const std::wstring comment =
      rdpCredentialComment(::GetCurrentProcessId(), startTimeOf(::GetCurrentProcess()));
  return comment;
}

// The decimal number at the start of `s`, taken off it.
std::optional<unsigned long long> takeNumber(std::wstring_view& s) {
  unsigned long long n = 0;
  size_t i = 0;
  for (; i < s.size() && i < 20 && s[i] >= L'0' && s[i] <= L'9'; ++i) n = n * 10 + (s[i] - L'0');
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return n;
}

// The process named in a marked comment ("<marker> (proses <pid>, mulai <start>)"); none for the
// bare marker of earlier versions, or a comment that does not read so.
std::optional<Owner> ownerOf(std::wstring_view comment) {
  comment.remove_prefix(kMarker.size());
  if (!comment.starts_with(kOwnerPrefix)) return std::nullopt;
  comment.remove_prefix(kOwnerPrefix.size());
  const auto pid = takeNumber(comment);
  constexpr std::wstring_view kStarted = L", mulai ";
  if (!pid || *pid > 0xFFFFFFFFull || !comment.starts_with(kStarted)) return std::nullopt;
  comment.remove_prefix(kStarted.size());
  const auto start = takeNumber(comment);
  if (!start || comment != L")") return std::nullopt;
  return Owner{static_cast<unsigned long>(*pid), *start};
}

// Whether the process that wrote a credential still runs: the same identifier, started at the
// same time (an identifier alone may since belong to another process).
bool stillRuns(const Owner& o) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, o.pid);
  if (h == nullptr) return false;
  DWORD code = 0;
  const bool running =
      ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && startTimeOf(h) == o.startTime;
  ::CloseHandle(h);
  return running;
}

enum class Stored { None, Ours, Users };

Stored lookup(const std::wstring& target) {
  PCREDENTIALW cred = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    // A store that cannot be read is treated as holding the user's credential: nothing of
    // theirs may be overwritten on a guess.
    return ::GetLastError() == ERROR_NOT_FOUND ? Stored::None : Stored::Users;
  }
  const bool ours = isOurs(cred->Comment);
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
  cred.Comment = const_cast<wchar_t*>(ownComment().c_str());
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  // This logon session only: a password that outlives the program (closed or crashed before it
  // deleted it) is gone at the latest when the user signs out, and never roams.
  cred.Persist = CRED_PERSIST_SESSION;
  cred.UserName = name.data();
  // A failure leaves the client to ask for the password itself, as it would without one.
  (void)::CredWriteW(&cred, 0);
  wipe(secret);
}

struct Holds {
  std::mutex mu;
  std::map<std::wstring, size_t> count;  // keyOf(target) -> launches still holding it
  uint64_t generation = 1;
};

// Never destroyed: a release thread may still wake while the program exits.
Holds& holds() {
  static Holds* h = new Holds;
  return *h;
}

void release(const RdpHold& hold) {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  if (hold.host.empty() || hold.generation != h.generation) return;
  for (const std::string& name : rdpCredentialTargets(hold.host)) {
    const std::wstring target = toWide(name);
    auto it = h.count.find(keyOf(target));
    if (it == h.count.end() || --it->second > 0) continue;
    h.count.erase(it);
    if (lookup(target) == Stored::Ours) (void)::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  }
}

}  // namespace

std::wstring rdpCredentialComment(unsigned long pid, unsigned long long startTime) {
  return std::wstring(kMarker) + std::wstring(kOwnerPrefix) + std::to_wstring(pid) + L", mulai " +
         std::to_wstring(startTime) + L")";
}

RdpHold holdRdpCredential(std::string_view host, std::string_view user, std::string_view password) {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  for (const std::string& name : rdpCredentialTargets(host)) {
    const std::wstring target = toWide(name);
    const Stored stored = lookup(target);
    if (stored != Stored::Users) {
      // Written anew rather than over the old one, which may have been kept differently (an
      // earlier version kept it on the machine for good).
      if (stored == Stored::Ours) (void)::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
      write(target, user, password);
    }
    ++h.count[keyOf(target)];
  }
  return RdpHold{std::string(host), h.generation};
}

void releaseRdpCredential(RdpHold hold, std::chrono::milliseconds after) {
  if (after <= std::chrono::milliseconds::zero()) {
    release(hold);
    return;
  }
  try {
    std::thread([hold, after] {
      std::this_thread::sleep_for(after);
      release(hold);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: a password left in the store would outlive the launch.
    release(hold);
  }
}

void releaseAllRdpCredentials() {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  for (const auto& [key, held] : h.count) {
    if (lookup(key) == Stored::Ours) (void)::CredDeleteW(key.c_str(), CRED_TYPE_GENERIC, 0);
  }
  h.count.clear();
  ++h.generation;
}

std::size_t removeLeftoverRdpCredentials() {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  DWORD n = 0;
  PCREDENTIALW* found = nullptr;
  if (!::CredEnumerateW(L"TERMSRV/*", 0, &n, &found)) return 0;
  std::size_t removed = 0;
  for (DWORD i = 0; i < n; ++i) {
    const CREDENTIALW* c = found[i];
    if (c->Type != CRED_TYPE_GENERIC || !isOurs(c->Comment)) continue;
    if (ownComment() == c->Comment) continue;  // this run's own, still held
    if (auto owner = ownerOf(c->Comment); owner && stillRuns(*owner)) continue;
    if (::CredDeleteW(c->TargetName, CRED_TYPE_GENERIC, 0)) ++removed;
  }
  ::CredFree(found);
  return removed;
}

size_t heldRdpCredentials() {
  Holds& h = holds();
  std::lock_guard l(h.mu);
  size_t n = 0;
  for (const auto& [key, held] : h.count) n += held;
  return n;
}

void releaseStoredCredentials() {
  releaseAllRdpCredentials();
}

std::size_t removeLeftoverCredentials() {
  return removeLeftoverRdpCredentials();
}

}  // namespace orvanlink::launcher
