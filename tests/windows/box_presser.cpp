// Starts a program and answers its message boxes as a person would: each box the program
// shows is written down (title and text) and its OK button pressed. The program keeps this
// process's standard handles, and its exit status becomes this one's. Tests use it for the real
// orvanlink.exe, which finds no WebView2 runtime under Wine and says so in a box that would
// otherwise wait for someone forever.
//
//   orvanlink-test-box-presser.exe <boxes file> <program> [arguments...]
//
// The boxes file gets, per box, the line "title: <title>", then the box's text, then a line
// "--". Ends the program and exits 124 when it has not ended within 50 seconds; exits 125 when
// it cannot be started.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_command_line.hpp"
#include "orvanlink/common/utf16.hpp"

namespace {

using orvanlink::toUtf8;

struct Search {
  DWORD pid;
  std::vector<HWND> boxes;
};

// The visible dialog-class windows (a message box is one) of the process.
std::vector<HWND> boxesOf(DWORD pid) {
  Search search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, 16);
        if (owner == s->pid && std::wstring_view(cls) == L"#32770" && IsWindowVisible(hwnd)) {
          s->boxes.push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

std::wstring textOf(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: orvanlink-test-box-presser <boxes file> <program> [arguments...]\n", stderr);
    return 2;
  }
  FILE* log = _wfopen(argv[1], L"wb");
  if (log == nullptr) {
    std::fprintf(stderr, "box-presser: cannot write %s\n", toUtf8(argv[1]).c_str());
    return 2;
  }
  std::wstring cmdline = childCommandLine(argc, argv, 2);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "box-presser: cannot start %s (error %lu)\n", toUtf8(argv[2]).c_str(),
                 GetLastError());
    std::fclose(log);
    return 125;
  }
  CloseHandle(pi.hThread);

  std::vector<HWND> answered;
  const ULONGLONG deadline = GetTickCount64() + 50'000;
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    for (const HWND box : boxesOf(pi.dwProcessId)) {
      bool known = false;
      for (const HWND seen : answered) known |= seen == box;
      if (!known) {
        answered.push_back(box);
        const std::string entry = "title: " + toUtf8(textOf(box)) + "\n" +
                                  toUtf8(textOf(GetDlgItem(box, 0xFFFF))) + "\n--\n";
        std::fwrite(entry.data(), 1, entry.size(), log);
        std::fflush(log);
      }
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    waited = WaitForSingleObject(pi.hProcess, 50);
  }
  std::fclose(log);
  DWORD status = 124;
  if (waited == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &status);
  } else {
    TerminateProcess(pi.hProcess, 124);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
