// Runs a console program the way a command prompt does, in a console of this probe's own whose
// output code page is set beforehand, and reports what a person would see: the program's exit
// status, the console's code page before and after, and the console's text.
//
//   orvanlink-test-console-probe.exe <code page> <report file> <program> [arguments...]
//
// The report file (UTF-8) holds "status <n>", "code page <before> <after>", then the console's
// lines, trailing blanks removed. Ends the program and reports status 124 when it has not ended
// within 50 seconds.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "child_command_line.hpp"
#include "orvanlink/common/utf16.hpp"

namespace {

using orvanlink::toUtf8;

HANDLE openConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fputs("usage: orvanlink-test-console-probe <code page> <report> <program> [args...]\n",
               stderr);
    return 2;
  }
  const UINT codePage = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
  FILE* report = _wfopen(argv[2], L"wb");
  if (report == nullptr) return 2;

  FreeConsole();
  if (!AllocConsole()) {
    std::fprintf(report, "no console (error %lu)\n", GetLastError());
    std::fclose(report);
    return 3;
  }
  const HANDLE in = openConsole(L"CONIN$");
  const HANDLE out = openConsole(L"CONOUT$");
  // Wide enough that no line of the report wraps.
  SetConsoleScreenBufferSize(out, COORD{400, 200});
  SetConsoleOutputCP(codePage);
  const UINT before = GetConsoleOutputCP();

  std::wstring cmdline = childCommandLine(argc, argv, 3);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  DWORD status = 125;
  if (CreateProcessW(argv[3], cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, 50'000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &status);
    } else {
      TerminateProcess(pi.hProcess, 124);
      WaitForSingleObject(pi.hProcess, 5000);
      status = 124;
    }
    CloseHandle(pi.hProcess);
  }
  const UINT after = GetConsoleOutputCP();

  std::string text = "status " + std::to_string(status) + "\ncode page " + std::to_string(before) +
                     " " + std::to_string(after) + "\n";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(out, &info)) {
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
      std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(line.size()), COORD{0, row},
                                  &read);
      line.resize(read);
      while (!line.empty() && (line.back() == L' ' || line.back() == L'\0')) line.pop_back();
      text += toUtf8(line) + "\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), report);
  std::fclose(report);
  return 0;
}
