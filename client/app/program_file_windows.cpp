// An approved program's file on Windows: one handle, shared for reading only, for the checks
// and the digest; it stays open for the launch, so nobody can rewrite, replace or rename the file
// until the program has started.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "approval.hpp"
#include "orvanlink/common/utf16.hpp"

namespace orvanlink::app {

namespace {

std::string othersMessage(const std::string& what) {
  return "Program dapat diubah oleh pengguna lain dan tidak dapat dijalankan dari katalog: " + what;
}

// What lets someone change a file or what a folder holds: write or append data (in a folder: add
// files or folders), delete it or an entry of the folder, or change its permissions or owner.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

// The installer service that owns the system's program folders (NT SERVICE\TrustedInstaller).
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Who may change an approved program: this user, the administrators and the system.
class Trusted {
 public:
  Trusted() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      userBuf_.resize(size);
      if (size == 0 || !::GetTokenInformation(token, TokenUser, userBuf_.data(), size, &size)) {
        userBuf_.clear();
      }
      ::CloseHandle(token);
    }
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
      installer_.assign(static_cast<BYTE*>(installer),
                        static_cast<BYTE*>(installer) + ::GetLengthSid(installer));
      ::LocalFree(installer);
    }
  }

  bool contains(PSID sid) const {
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    if (!userBuf_.empty() &&
        ::EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(userBuf_.data())->User.Sid)) {
      return true;
    }
    if (!installer_.empty() && ::EqualSid(sid, const_cast<BYTE*>(installer_.data()))) return true;
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinLocalSystemSid);
  }

 private:
  std::vector<BYTE> userBuf_;
  std::vector<BYTE> installer_;
};

// Whether anyone outside `trusted` can change the object `sd` describes.
bool othersCanChange(PSECURITY_DESCRIPTOR sd, const Trusted& trusted) {
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE, present = FALSE, daclDefaulted = FALSE;
  PACL dacl = nullptr;
  if (sd == nullptr || !::GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &daclDefaulted) || !present) {
    return true;  // what cannot be read is not known to be safe
  }
  if (!trusted.contains(owner)) return true;  // an owner can always rewrite the access list
  if (dacl == nullptr) return true;           // no list at all: everyone has full access
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is created inside
    PSID sid = nullptr;
    ACCESS_MASK mask = 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        mask = allowed->Mask;
        sid = const_cast<DWORD*>(&allowed->SidStart);
        break;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Not used on files; whoever it names is not known here to be one of the trusted.
        mask = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace)->Mask;
        break;
      default:
        continue;  // denials and audit entries grant nothing
    }
    if ((mask & kChangeRights) == 0) continue;
    // "CREATOR OWNER" stands for the owner only in what inherits it, and "OWNER RIGHTS" for the
    // owner, who was checked above.
    if (sid != nullptr && (::IsWellKnownSid(sid, WinCreatorOwnerSid) ||
                           ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid))) {
      continue;
    }
    if (!trusted.contains(sid)) return true;
  }
  return false;
}

// The folder part of a path (up to its last separator), or empty.
std::wstring folderOf(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return {};
  // "C:\tool.exe" is held by "C:\".
  if (sep == 2 && path.size() > 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, sep);
}

std::string shown(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  return toUtf8(path);
}

// Refuses the file behind `file` when anyone outside the trusted can change it or the folder
// that holds it: the folder the path names and, through links, the one the file is really in.
Result<void> checkAccess(HANDLE file, const std::wstring& path, const std::string& shownPath) {
  const Trusted trusted;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return fail("Hak akses program tidak dapat dibaca: " + shownPath);
  }
  const bool fileOpen = othersCanChange(sd, trusted);
  ::LocalFree(sd);
  if (fileOpen) return fail(othersMessage(shownPath));

  std::vector<std::wstring> folders{folderOf(path)};
  std::wstring real(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), 0);
  if (n >= real.size()) {
    real.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), 0);
  }
  if (n == 0 || n >= real.size()) return fail("Hak akses program tidak dapat dibaca: " + shownPath);
  real.resize(n);
  folders.push_back(folderOf(real));
  for (const std::wstring& folder : folders) {
    if (folder.empty()) return fail("Hak akses program tidak dapat dibaca: " + shownPath);
    sd = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
      return fail("Hak akses folder program tidak dapat dibaca: " + shown(folder));
    }
    const bool folderOpen = othersCanChange(sd, trusted);
    ::LocalFree(sd);
    if (folderOpen) return fail(othersMessage(shown(folder)));
  }
  return {};
}

}  // namespace

bool othersCanChange(const void* securityDescriptor) {
  return othersCanChange(const_cast<void*>(securityDescriptor), Trusted());
}

Result<ProgramFile> inspectProgramFile(const std::string& path) {
  if (path.empty()) return fail("binary tidak ditemukan: " + path);
  const std::wstring wide = toWide(path);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("binary tidak ditemukan: " + path);
  auto held = std::make_shared<const launcher::HeldProgram>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("Bukan berkas program biasa: " + path);
  }
  if (auto access = checkAccess(h, wide, path); !access) return std::unexpected(access.error());
  auto file = digestProgramFile(path, [h](char* buf, std::size_t size) -> std::int64_t {
    DWORD n = 0;
    if (!::ReadFile(h, buf, static_cast<DWORD>(size), &n, nullptr)) return -1;
    return n;
  });
  if (!file) return file;
  file->held = std::move(held);
  return file;
}

}  // namespace orvanlink::app
