// Windows process facility: CreateProcessW with the command line built by our quoting routine,
// the start attributes as creation flags (the first window keeps its own show state), standard
// input from a pipe fed on its own thread (or the null device), standard output and error to
// the null device; a program started in a console of its own uses that console's handles
// instead.
// Only the child's three standard handles are inherited, never anything else this process has
// open.

#include <windows.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "orvanlink/common/utf16.hpp"
#include "proc.hpp"
#include "wincmdline.hpp"

namespace orvanlink::launcher {
namespace {

// A handle closed on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Error lastError(std::string_view prefix = {}) {
  const DWORD err = ::GetLastError();
  return Error(std::string(prefix) + windowsErrorText(err), static_cast<int>(err));
}

bool isSep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool hasSeparator(const std::wstring& name) {
  for (wchar_t c : name) {
    if (isSep(c) || c == L':') return true;
  }
  return false;
}

// A folder named without the current folder or the current drive: "X:\..." or a UNC path
// ("\\server\share"). "X:dir" and "\dir" depend on where the program stands, and "." or "tools"
// name the current folder itself.
bool isAbsoluteFolder(const std::wstring& dir) {
  const bool drive = dir.size() >= 3 &&
                     ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
                     dir[1] == L':' && isSep(dir[2]);
  return drive || (dir.size() >= 3 && isSep(dir[0]) && isSep(dir[1]) && !isSep(dir[2]));
}

bool isFile(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot != std::wstring::npos && dot + 1 < name.size();
}

// A bare name is looked up in the absolute folders of PATH only, in order: not in the current
// folder, not in a relative or empty PATH entry (which names the current folder or one below
// it) and not next to this program, so a file dropped there cannot stand in for a tool. A name
// without an extension is the program name + ".exe", as the system's own search does.
Result<std::wstring> searchPath(const std::wstring& name, const std::string& shown) {
  const std::wstring file = hasExtension(name) ? name : name + L".exe";
  std::wstring path;
  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n > 0) {
    path.resize(n);
    n = ::GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    // Entries may be quoted to hold a ';'.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!isAbsoluteFolder(dir)) continue;
    std::wstring candidate = dir;
    if (!isSep(candidate.back())) candidate += L'\\';
    candidate += file;
    if (isFile(candidate)) return candidate;
  }
  return fail(shown + ": tidak ditemukan di PATH", static_cast<int>(ERROR_FILE_NOT_FOUND));
}

// An app execution alias (the zero-length entries under WindowsApps, such as Windows
// Terminal's wt.exe) cannot be opened and read, only started; the system resolves it to the
// packaged program image.
bool isAppExecutionAlias(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileW(path.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  constexpr DWORD kAppExecLinkTag = 0x8000001BL;  // IO_REPARSE_TAG_APPEXECLINK
  return fd.dwReserved0 == kAppExecLinkTag;
}

// CreateProcessW starts a batch file through the command interpreter, which parses the whole
// command line again: a '&' in an argument would start a second command. Only a program image
// is started, so a batch file is refused by its name (the system ignores trailing dots and
// spaces there) and anything else by its first bytes, which must be the image header "MZ".
Result<void> checkImage(const std::wstring& app, const std::string& shown) {
  const Error notImage(
      shown + ": bukan program Windows (.exe); file batch atau skrip tidak dijalankan",
      static_cast<int>(ERROR_BAD_EXE_FORMAT));
  std::wstring name = app;
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) {
    const std::wstring ext = name.substr(dot);
    if (::CompareStringOrdinal(ext.c_str(), -1, L".bat", -1, TRUE) == CSTR_EQUAL ||
        ::CompareStringOrdinal(ext.c_str(), -1, L".cmd", -1, TRUE) == CSTR_EQUAL) {
      return std::unexpected(notImage);
    }
  }
  if (isAppExecutionAlias(app)) return {};
  Handle file(::CreateFileW(app.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(lastError(shown + ": "));
  char header[2] = {};
  DWORD got = 0;
  if (!::ReadFile(file.get(), header, sizeof header, &got, nullptr) || got != sizeof header ||
      header[0] != 'M' || header[1] != 'Z') {
    return std::unexpected(notImage);
  }
  return {};
}

// Whether `path` names the file open at `held` (same volume, same file index).
Result<void> sameFile(HANDLE held, const std::wstring& path, const std::string& shown) {
  const Error changed(shown + ": berkas program berubah sejak diperiksa",
                      static_cast<int>(ERROR_FILE_INVALID));
  // Attributes only, with all sharing: possible while the held handle refuses writers.
  Handle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named) return std::unexpected(changed);
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!::GetFileInformationByHandle(held, &a) || !::GetFileInformationByHandle(named.get(), &b) ||
      a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
      a.nFileIndexLow != b.nFileIndexLow) {
    return std::unexpected(changed);
  }
  return {};
}

// The null device, inheritable, for one standard handle.
Result<Handle> openNul(bool forWriting) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("perangkat NUL: "));
  return Handle(h);
}

// Writes all of `data` to the pipe, then closes it. A child that exits without reading makes
// the write fail (broken pipe); the rest is dropped.
void feed(HANDLE pipe, std::string data) {
  size_t off = 0;
  while (off < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 16));
    DWORD wrote = 0;
    if (!::WriteFile(pipe, data.data() + off, chunk, &wrote, nullptr) || wrote == 0) break;
    off += wrote;
  }
  // The input is usually a password: the child has its copy now.
  wipe(data);
  ::CloseHandle(pipe);
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(std::chrono::steady_clock::time_point started, Handle process, DWORD pid,
                 std::thread feeder)
      : Process(started), process_(std::move(process)), pid_(pid), feeder_(std::move(feeder)) {}

  ~WindowsProcess() override {
    // The feeder owns its pipe end and data; it ends when the child reads all or exits.
    if (feeder_.joinable()) feeder_.detach();
  }

  int64_t pid() const override { return static_cast<int64_t>(pid_); }

  Result<int> wait() override {
    std::lock_guard wl(waitMu_);
    {
      std::lock_guard l(mu_);
      if (released_) return code_;
    }
    // The handle stays open until this object goes, so the identifier cannot be reused while
    // terminate() might still use it.
    Error err;
    bool ok = ::WaitForSingleObject(process_.get(), INFINITE) == WAIT_OBJECT_0;
    if (!ok) err = lastError("gagal menunggu proses: ");
    {
      std::lock_guard l(mu_);
      DWORD code = 0;
      if (ok && ::GetExitCodeProcess(process_.get(), &code)) code_ = static_cast<int>(code);
      released_ = true;
    }
    if (feeder_.joinable()) feeder_.join();
    if (!ok) return std::unexpected(err);
    return code_;
  }

  Result<void> terminate() override {
    std::lock_guard l(mu_);
    if (released_) return {};
    if (!::TerminateProcess(process_.get(), 1)) {
      const DWORD err = ::GetLastError();
      // Already gone by itself: nothing left to stop.
      if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
      return fail("gagal menghentikan proses: " + windowsErrorText(err), static_cast<int>(err));
    }
    return {};
  }

 private:
  Handle process_;
  const DWORD pid_;
  std::thread feeder_;
  std::mutex waitMu_;  // one waiter at a time
  std::mutex mu_;      // guards released_ and code_ against terminate()
  bool released_ = false;
  int code_ = -1;
};

// The list of handles a child may inherit, for STARTUPINFOEX.
class HandleList {
 public:
  bool init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    initialised_ = true;
    return ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  }
  ~HandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buf_;
  bool initialised_ = false;
};

}  // namespace

Error startError(const std::string& shown, unsigned long code) {
  if (code == kElevationRequired) {
    return Error(shown +
                     ": program ini meminta hak administrator (UAC) dan tidak dapat dimulai "
                     "dari OrvanLink",
                 static_cast<int>(code));
  }
  return Error(shown + ": " + windowsErrorText(code), static_cast<int>(code));
}

HeldProgram::~HeldProgram() {
  if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
}

Result<std::shared_ptr<Process>> startProcess(const Command& cmd) {
  if (cmd.exe.empty()) return fail("nama program kosong", static_cast<int>(ERROR_FILE_NOT_FOUND));
  if (cmd.exe.find('\0') != std::string::npos) {
    return fail("nama program berisi NUL", static_cast<int>(ERROR_INVALID_PARAMETER));
  }
  // The command line shows the program under the name it was given, as the system's own
  // tools do; the file started is the resolved one.
  auto line = windowsCommandLine(cmd.exe, cmd.args);
  if (!line) return std::unexpected(line.error());
  std::wstring wline = toWide(*line);
  // Both forms of the command line may hold a password; the child has its own copy once
  // started, and a failed start needs them no more.
  struct WipeLines {
    std::string& narrow;
    std::wstring& wide;
    ~WipeLines() {
      wipe(narrow);
      wipe(wide);
    }
  } wipeLines{*line, wline};
  if (wline.size() >= 32767) {
    return fail("baris perintah terlalu panjang", static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  }

  std::wstring app = toWide(cmd.exe);
  if (!hasSeparator(app)) {
    auto found = searchPath(app, cmd.exe);
    if (!found) return std::unexpected(found.error());
    app = std::move(*found);
  }
  if (auto image = checkImage(app, cmd.exe); !image) return std::unexpected(image.error());
  // A held program starts by its path while its handle keeps the file from being rewritten,
  // replaced or renamed; the path must still name that file.
  if (cmd.file) {
    if (auto same = sameFile(cmd.file->native(), app, cmd.exe); !same) {
      return std::unexpected(same.error());
    }
  }

  const bool newConsole = cmd.attrs.present && (cmd.attrs.creationFlags & CREATE_NEW_CONSOLE);
  // A program in a console of its own reads and writes that console: it gets no standard
  // handles of ours, and no input can be fed to it.
  if (newConsole && cmd.stdinData) {
    return fail("input standar tidak dapat dikirim ke program di konsol baru",
                static_cast<int>(ERROR_INVALID_PARAMETER));
  }

  // Standard handles: created inheritable, but only they are listed for the child.
  Handle inRead, inWrite, out;
  if (cmd.stdinData) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(lastError("pipe: "));
    inRead = Handle(r);
    inWrite = Handle(w);
    // Our end stays here: the child must see end of input when we close it.
    ::SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
  } else if (!newConsole) {
    auto nul = openNul(false);
    if (!nul) return std::unexpected(nul.error());
    inRead = std::move(*nul);
  }
  if (!newConsole) {
    auto nulOut = openNul(true);
    if (!nulOut) return std::unexpected(nulOut.error());
    out = std::move(*nulOut);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  if (!newConsole) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = out.get();
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (newConsole) {
    flags |= CREATE_NEW_CONSOLE | (cmd.attrs.creationFlags & CREATE_NEW_PROCESS_GROUP);
  } else if (cmd.attrs.present) {
    flags |= cmd.attrs.creationFlags & (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  }
  HandleList inherit;
  if (!newConsole) {
    if (!inherit.init({inRead.get(), out.get()})) {
      return std::unexpected(lastError("daftar handle: "));
    }
    si.lpAttributeList = inherit.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  const auto started = std::chrono::steady_clock::now();
  if (!::CreateProcessW(app.c_str(), wline.data(), nullptr, nullptr, newConsole ? FALSE : TRUE,
                        flags, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return std::unexpected(startError(cmd.exe, ::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  Handle process(pi.hProcess);
  // The child holds its own copies now.
  inRead.reset();
  out.reset();

  std::thread feeder;
  if (cmd.stdinData) {
    HANDLE w = inWrite.release();
    try {
      // The thread's own copy, on the heap so that handing it to the thread moves it whole.
      feeder = std::thread(feed, w, secretText(*cmd.stdinData));
    } catch (const std::system_error&) {
      // No thread: feed here; a child that never reads cannot block us past its own exit,
      // which ends the write with a broken pipe.
      feed(w, secretText(*cmd.stdinData));
    }
  }
  return std::make_shared<WindowsProcess>(started, std::move(process), pi.dwProcessId,
                                          std::move(feeder));
}

}  // namespace orvanlink::launcher
