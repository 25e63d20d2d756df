// orvanlink-test-window-probe: a GUI program standing in for a remote-access tool. It opens a
// window with the show state it was started with, as every GUI program's first ShowWindow does,
// and reports whether the window is visible. Started with "/v:<host>" (as the Remote Desktop
// client), it also reports the generic credential "TERMSRV/<host>" it finds, as the client would
// read it at its start, and for a target with a port the one under the host alone.
//
// The report goes to ORVANLINK_PROBE_DIR\<program file name>-<pid>.txt, written whole through a
// rename, as lines "show=<nCmdShow>", "visible=<0|1>" and, for "/v:", "user=<name>" and
// "pass=<password>" or "cred=none" (the same with "alone_" before them for the host alone). Then it
// waits (60 s at most) until it is ended.

#include <windows.h>

#include <shellapi.h>
#include <wincred.h>

#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::wstring envVar(const wchar_t* name) {
  wchar_t buf[1024];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

std::string credentialLines(const std::wstring& host, const std::string& prefix = "") {
  PCREDENTIALW cred = nullptr;
  const std::wstring target = L"TERMSRV/" + host;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return prefix + "cred=none\n";
  std::wstring pass(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                    cred->CredentialBlobSize / sizeof(wchar_t));
  std::string out = prefix + "user=" + utf8(cred->UserName ? cred->UserName : L"") + "\n" + prefix +
                    "pass=" + utf8(pass) + "\n";
  ::CredFree(cred);
  return out;
}

// The host of a "host:port" or "[address]:port" target, without the port; empty when the target
// names no port.
std::wstring hostAlone(const std::wstring& t) {
  if (!t.empty() && t[0] == L'[') {
    const size_t close = t.find(L']');
    return close != std::wstring::npos && close + 1 < t.size() && t[close + 1] == L':'
               ? t.substr(0, close + 1)
               : std::wstring();
  }
  const size_t colon = t.find(L':');
  if (colon == std::wstring::npos || t.find(L':', colon + 1) != std::wstring::npos) return {};
  return t.substr(0, colon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCmd) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"OrvanlinkWindowProbe";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
  if (!window) return 2;
  ::ShowWindow(window, showCmd);
  std::string report = "show=" + std::to_string(showCmd) +
                       "\nvisible=" + (::IsWindowVisible(window) ? "1" : "0") + "\n";

  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring program = argc > 0 ? argv[0] : L"probe";
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.rfind(L"/v:", 0) != 0) continue;
    report += credentialLines(a.substr(3));
    if (const std::wstring alone = hostAlone(a.substr(3)); !alone.empty()) {
      report += credentialLines(alone, "alone_");
    }
  }
  ::LocalFree(argv);

  const std::wstring dir = envVar(L"ORVANLINK_PROBE_DIR");
  if (!dir.empty()) {
    const size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring::npos) program = program.substr(slash + 1);
    const std::wstring file =
        dir + L"\\" + program + L"-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    const std::wstring tmp = file + L".tmp";
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    DWORD wrote = 0;
    ::WriteFile(h, report.data(), static_cast<DWORD>(report.size()), &wrote, nullptr);
    ::CloseHandle(h);
    if (!::MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;
  }

  ::SetTimer(window, 1, 60'000, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    ::DispatchMessageW(&msg);
  }
  return 0;
}
