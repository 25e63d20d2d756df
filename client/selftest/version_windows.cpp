// The version of orvanlink.exe beside the self-test program, read from its version resource as
// File Explorer reads it: the fixed file version and the product version text.

#include <windows.h>

#include <cstdio>
#include <vector>

#include "orvanlink/common/exe_folder.hpp"
#include "orvanlink/common/utf16.hpp"
#include "orvanlink/selftest/selftest.hpp"

namespace orvanlink::selftest {
namespace {

constexpr std::wstring_view kProgram = L"orvanlink.exe";

// A text value of the resource's first translation, or empty.
std::wstring stringValue(const std::vector<char>& info, std::wstring_view name) {
  // Mirrors the resource's layout, language before code page, because the query returns a pointer
  // straight into its bytes.
  struct Translation {
    WORD language, codePage;
  };
  Translation* translations = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size) ||
      size < sizeof(Translation)) {
    return std::wstring();
  }
  std::wstring key = L"\\StringFileInfo\\";
  for (const WORD part : {translations[0].language, translations[0].codePage}) {
    // Appends each number as four hex digits, highest first and zero-padded: language 0x0409 and
    // code page 0x04b0 give "040904b0", the form in which the resource names its string tables.
    for (int shift = 12; shift >= 0; shift -= 4) key += L"0123456789abcdef"[(part >> shift) & 0xf];
  }
  key += L"\\";
  key += name;
  wchar_t* value = nullptr;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
      size == 0) {
    return std::wstring();
  }
  // `value` points into `info`, so the text is copied out.
  return std::wstring(value);
}

}  // namespace

// Returns a line in every case here: a missing file or version resource is told in the text after
// the head.
std::optional<std::string> programVersionLine() {
  // Joined without a separator, so exeFolder() has to end in one.
  const std::wstring path = exeFolder() + std::wstring(kProgram);
  const std::string head = toUtf8(kProgram) + " (" + toUtf8(path) + "): ";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return head + "tidak ditemukan";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // The order matters: a size of 0 stops the chain before the empty buffer is used, and `fixed`
  // points into `info` only after both calls succeed.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return head + "tanpa informasi versi";
  }
  char fileVersion[64];
  std::snprintf(fileVersion, sizeof fileVersion, "%lu.%lu.%lu.%lu",
                static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
  std::string line = head + "versi produk ";
  const std::wstring product = stringValue(info, L"ProductVersion");
  line += product.empty() ? std::string("tidak tercatat") : toUtf8(product);
  line += ", versi berkas ";
  line += fileVersion;
  return line;
}

}  // namespace orvanlink::selftest
