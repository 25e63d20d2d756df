// Which catalog program paths count as full paths and may be approved, under both platforms'
// rules, and what an approval reads of the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "approval.hpp"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using orvanlink::app::inspectProgramFile;
using orvanlink::app::isAbsoluteProgramPath;
using orvanlink::app::PathRules;
using orvanlink::app::refusedPathText;
namespace fs = std::filesystem;

namespace {

TEST(CatalogProgramPath, OnlyFullPathsCount) {
  struct Case {
    std::string_view path;
    bool posix, windows;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/usr/bin/tool", true, false},
      {"/", true, false},
      {"C:\\Tools\\AnyDesk.exe", false, true},
      {"c:/Tools/AnyDesk.exe", false, true},
      {"\\\\server\\share\\tool.exe", false, true},
      {"//server/share/tool.exe", true, true},
      {"\\\\server\\share", false, true},
      // Looked up in a current or search folder: never full paths.
      {"AnyDesk.exe", false, false},
      {"sh", false, false},
      {"tools/run.sh", false, false},
      {"./run.sh", false, false},
      {"..\\run.exe", false, false},
      {"C:run.exe", false, false},
      {"C:", false, false},
      {"\\Windows\\run.exe", false, false},
      {"\\\\server", false, false},
      {"\\\\server\\", false, false},
      {"\\\\\\share\\x", false, false},
      {"1:\\x.exe", false, false},
      {"", false, false},
      // A control character anywhere: never; other UTF-8 is fine.
      {"/usr/bin/a\0b"sv, false, false},
      {"C:\\a\0b"sv, false, false},
      {"/usr/bin/tool\n/usr/bin/other", false, false},
      {"C:\\tool.exe\r", false, false},
      {"/opt/a\x7f", false, false},
      {"/opt/caf\xc3\xa9/tool", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(isAbsoluteProgramPath(c.path, PathRules::Posix), c.posix);
    EXPECT_EQ(isAbsoluteProgramPath(c.path, PathRules::Windows), c.windows);
  }
}

TEST(CatalogProgramPath, NetworkPathsAndHiddenCharactersCannotBeApproved) {
  struct Case {
    std::string_view path;
    bool posix, windows;  // whether it may be approved
  };
  const Case cases[] = {
      {"/usr/bin/tool", true, true},
      {"C:\\Tools\\AnyDesk.exe", true, true},
      {"\\\\?\\C:\\Tools\\AnyDesk.exe", true, true},
      {"/opt/caf\xc3\xa9/tool", true, true},
      // Another machine's file, however it is written.
      {"\\\\server\\share\\tool.exe", true, false},
      {"//server/share/tool.exe", true, false},
      {"\\\\?\\UNC\\server\\share\\tool.exe", true, false},
      {"\\\\.\\pipe\\tool", true, false},
      {"\\/server\\share\\tool.exe", true, false},
      // Characters that change how the path reads in the dialog: a right-to-left override
      // shows "/opt/tool\u202Eexe.sh" as ending in "hs.exe", a zero-width space, a byte-order
      // mark, an isolate, a soft hyphen, a tag character; and bytes that are not UTF-8.
      {"/opt/tool\xe2\x80\xae"
       "exe.sh",
       false, false},
      {"/opt/to\xe2\x80\x8bol", false, false},
      {"C:\\\xef\xbb\xbftool.exe", false, false},
      {"/opt/\xe2\x81\xa6tool", false, false},
      {"/opt/to\xc2\xadol", false, false},
      {"/opt/tool\xf3\xa0\x80\x81", false, false},
      {"/opt/\xff/tool", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(!refusedPathText(c.path, PathRules::Posix), c.posix);
    EXPECT_EQ(!refusedPathText(c.path, PathRules::Windows), c.windows);
  }
  EXPECT_EQ(refusedPathText("\\\\srv\\s\\t.exe", PathRules::Windows).value_or(""),
            "Program di jaringan tidak dapat disetujui: \\\\srv\\s\\t.exe");
}

// A private folder for files the approval reads (a shared temporary folder is writable by
// others, which approval refuses).
struct ProgramFolder {
  ProgramFolder() {
    dir = fs::temp_directory_path() / ("orvanlink-approval-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    return p;
  }
  fs::path dir;
};

TEST(ProgramFile, SizeAndDigestComeFromTheFileItself) {
  ProgramFolder f;
  auto abc = inspectProgramFile(f.write("abc.exe", "abc").string());
  ASSERT_TRUE(abc) << abc.error().message;
  EXPECT_EQ(abc->size, 3);
  EXPECT_EQ(abc->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Across the read buffer's boundary (1 MiB) and empty.
  auto big = inspectProgramFile(f.write("big.exe", std::string((1 << 20) + 1, 'x')).string());
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->size, (1 << 20) + 1);
  auto empty = inspectProgramFile(f.write("empty.exe", "").string());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const std::string missing = (f.dir / "none.exe").string();
  EXPECT_EQ(inspectProgramFile(missing).error().message, "binary tidak ditemukan: " + missing);
  EXPECT_FALSE(inspectProgramFile(f.dir.string()));
}

#ifndef _WIN32
TEST(ProgramFile, OneThatAnotherUserCanChangeIsRefused) {
  ProgramFolder f;
  const fs::path tool = f.write("tool", "#!/bin/sh\n");
  ASSERT_TRUE(inspectProgramFile(tool.string()));
  const std::string others = "Program dapat diubah oleh pengguna lain";
  auto refusedFor = [&](const fs::path& p) {
    auto r = inspectProgramFile(p.string());
    return !r && r.error().message.starts_with(others);
  };
  for (const fs::perms bit : {fs::perms::group_write, fs::perms::others_write}) {
    // On the file, then on its folder.
    fs::permissions(tool, bit, fs::perm_options::add);
    EXPECT_TRUE(refusedFor(tool));
    fs::permissions(tool, bit, fs::perm_options::remove);
    fs::permissions(f.dir, bit, fs::perm_options::add);
    EXPECT_TRUE(refusedFor(tool));
    fs::permissions(f.dir, bit, fs::perm_options::remove);
  }
  // A link from a private folder to a file in a folder others can write to.
  const fs::path shared = f.dir / "shared";
  fs::create_directories(shared);
  const fs::path inShared = f.write("shared/tool", "#!/bin/sh\n");
  fs::permissions(shared, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
  fs::create_symlink(inShared, f.dir / "link");
  EXPECT_TRUE(refusedFor(f.dir / "link"));
  // A FIFO in the program's place is reported at once, not waited on.
  ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0700), 0);
  EXPECT_FALSE(inspectProgramFile((f.dir / "fifo").string()));
}

// Whoever can rename a folder anywhere on the way can put another tree, and another program, at
// the same path: every folder from the root down is checked, through links too. A shared sticky
// folder further up (as /tmp, where this test runs) only lets an entry's owner rename it.
TEST(ProgramFile, EveryFolderOnTheWayToItCounts) {
  ProgramFolder f;
  const fs::path up = f.dir / "up", bin = up / "bin", shared = f.dir / "shared";
  fs::create_directories(bin);
  fs::create_directories(shared);
  const fs::path tool = f.write("up/bin/tool", "#!/bin/sh\n");
  fs::create_symlink(bin, shared / "l");
  fs::create_symlink("bin", up / "rel");
  const auto privateFolder = fs::perms::owner_all;
  const auto everyone = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
  struct Case {
    const char* name;
    fs::path folder;  // given `perms`; the others stay private
    fs::perms perms;
    fs::path program;
    std::string refusedFor;  // the folder the refusal names; empty: accepted
  };
  const Case cases[] = {
      {"private all the way", up, privateFolder, tool, ""},
      {"a folder above writable by its group", up, privateFolder | fs::perms::group_write, tool,
       up.string()},
      {"a shared sticky folder above", up, everyone | fs::perms::sticky_bit, tool, ""},
      {"the program's folder shared, even sticky", bin, everyone | fs::perms::sticky_bit, tool,
       bin.string()},
      {"a link in a folder everyone can write", shared, everyone, shared / "l" / "tool",
       shared.string()},
      {"a relative link in a private folder", up, privateFolder, up / "rel" / "tool", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& d : {up, bin, shared}) fs::permissions(d, privateFolder);
    fs::permissions(c.folder, c.perms);
    auto r = inspectProgramFile(c.program.string());
    if (c.refusedFor.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(
          r.error().message,
          "Program dapat diubah oleh pengguna lain dan tidak dapat dijalankan dari katalog: " +
              c.refusedFor);
    }
  }
  for (const auto& d : {up, bin, shared}) fs::permissions(d, privateFolder);
}
#else
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text);
  std::wstring out = text ? text : L"";
  ::LocalFree(text);
  return out;
}

// The rule on owners and access lists, on descriptors written out in SDDL ("%U" is this user):
// Wine keeps no access list of its own for a file (below), so the forms it cannot hold are
// judged here.
TEST(ProgramAccess, OnlyThisUserTheAdministratorsAndTheSystemMayChangeIt) {
  const std::wstring user = currentUserSid();
  ASSERT_FALSE(user.empty());
  struct Case {
    const wchar_t* sddl;
    bool othersCanChange;
  };
  const std::wstring trusted = L"(A;;FA;;;%U)(A;;FA;;;BA)(A;;FA;;;SY)";
  const std::vector<std::pair<std::wstring, bool> > cases = {
      {L"O:%UD:P" + trusted, false},
      {L"O:BAD:P" + trusted, false},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;"
       L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)" +
           trusted,
       false},
      // Reading and running are anyone's; denials, entries for what a folder creates and the
      // creator-owner template grant nothing here.
      {L"O:%UD:P" + trusted + L"(A;;0x1200a9;;;WD)(A;;FRFX;;;BU)", false},
      {L"O:%UD:P" + trusted + L"(D;;FA;;;WD)", false},
      {L"O:%UD:P" + trusted + L"(A;OICIIO;FA;;;WD)", false},
      {L"O:%UD:P" + trusted + L"(A;OICIIO;FA;;;CO)", false},
      {L"O:%UD:P", false},
      // Writing, adding, deleting, or changing the permissions or the owner.
      {L"O:%UD:P" + trusted + L"(A;;FW;;;BU)", true},
      {L"O:%UD:P" + trusted + L"(A;;0x2;;;AU)", true},
      {L"O:%UD:P" + trusted + L"(A;;SD;;;WD)", true},
      {L"O:%UD:P" + trusted + L"(A;;DC;;;WD)", true},
      {L"O:%UD:P" + trusted + L"(A;;WD;;;WD)", true},
      {L"O:%UD:P" + trusted + L"(A;;WO;;;BU)", true},
      {L"O:%UD:P" + trusted + L"(A;;GA;;;S-1-5-21-1-2-3-1001)", true},
      {L"O:BUD:P" + trusted, true},
  };
  for (auto [sddl, expected] : cases) {
    for (size_t at = sddl.find(L"%U"); at != std::wstring::npos; at = sddl.find(L"%U")) {
      sddl.replace(at, 2, user);
    }
    SCOPED_TRACE(std::string(sddl.begin(), sddl.end()));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << ::GetLastError();
    EXPECT_EQ(orvanlink::app::othersCanChange(sd), expected);
    ::LocalFree(sd);
  }
  // No access list at all ("NO_ACCESS_CONTROL"; Wine's SDDL reader makes an empty one of it):
  // everyone has every right.
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  PSID owner = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(user.c_str(), &owner));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, owner, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_TRUE(orvanlink::app::othersCanChange(&open));
  ::LocalFree(owner);
}

// Replaces the access list of `path` through the file's own handle.
void setAccessList(const fs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  HANDLE h = ::CreateFileW(path.wstring().c_str(), WRITE_DAC | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::SetSecurityInfo(h, SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::CloseHandle(h);
  ::LocalFree(sd);
}

// What the check read stays the file at its path until the launch lets it go: while the check's
// handle is held, nobody can write it, put another file in its place or rename it.
TEST(ProgramFile, TheCheckedFileStaysInPlaceWhileHeld) {
  ProgramFolder f;
  const fs::path tool = f.write("tool.exe", "MZ asli");
  const fs::path other = f.write("other.exe", "MZ lain");
  const std::wstring toolW = tool.wstring(), otherW = other.wstring();
  auto checked = inspectProgramFile(tool.string());
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(checked->held);
  EXPECT_FALSE(::MoveFileExW(otherW.c_str(), toolW.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(::MoveFileExW(toolW.c_str(), (toolW + L".old").c_str(), 0));
  EXPECT_FALSE(std::ofstream(tool, std::ios::binary | std::ios::app).is_open());
  checked->held.reset();
  EXPECT_TRUE(::MoveFileExW(otherW.c_str(), toolW.c_str(), MOVEFILE_REPLACE_EXISTING))
      << ::GetLastError();
}

// Real files: the program and its folder as the system reports them. Wine keeps only the Unix
// permissions and reports an access list made from them (everyone may write and delete when
// others may write), so an entry for everyone is what this test can set, on fresh files each
// time (Wine does not always take the write bit away again).
TEST(ProgramFile, OneThatEveryoneMayChangeIsRefused) {
  ProgramFolder f;
  const std::wstring user = currentUserSid();
  const std::wstring trusted = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  const std::string others =
      "Program dapat diubah oleh pengguna lain dan tidak dapat dijalankan dari katalog: ";
  enum class Where { Nowhere, File, Folder };
  struct Case {
    const char* name;
    std::wstring entry;  // added to the trusted ones
    Where where;
    bool refused;
  };
  const Case cases[] = {
      {"as created", L"", Where::Nowhere, false},
      {"anyone may read and run it", L"(A;;FRFX;;;WD)", Where::File, false},
      {"everyone may write the file", L"(A;;FA;;;WD)", Where::File, true},
      {"everyone may add files beside it", L"(A;;FA;;;WD)", Where::Folder, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = f.dir / ("kasus-" + std::to_string(++n));
    fs::create_directories(folder);
    const fs::path tool = folder / "tool.exe";
    std::ofstream(tool, std::ios::binary) << "MZ";
    if (c.where == Where::File) setAccessList(tool, trusted + c.entry);
    if (c.where == Where::Folder) setAccessList(folder, trusted + c.entry);
    auto r = inspectProgramFile(tool.string());
    if (!c.refused) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      const fs::path named = c.where == Where::File ? tool : folder;
      EXPECT_EQ(r ? std::string("disetujui") : r.error().message, others + named.string());
    }
    setAccessList(tool, trusted);
    setAccessList(folder, trusted);
  }
}
#endif

}  // namespace
