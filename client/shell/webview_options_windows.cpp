// What the web view's environment is created with: the program's own options object (browser
// arguments, language, target runtime version), and in a release build no overrides from the
// process environment or its command line, so that nothing outside the program opens a
// debugging port on it or swaps its browser or profile.

#include <windows.h>
// windows.h first: winternl.h (the process parameters' layout) needs its types.
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>
#include <string_view>

#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

template <class Char>
size_t pathLength(std::basic_string_view<Char> commandLine) {
  constexpr Char kQuote = '"';
  constexpr Char kBlanks[] = {' ', '\t', '\0'};
  if (commandLine.starts_with(kQuote)) {
    const size_t close = commandLine.find(kQuote, 1);
    return close == commandLine.npos ? commandLine.size() : close + 1;
  }
  return std::min(commandLine.find_first_of(kBlanks), commandLine.size());
}

LPWSTR coCopy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// COM interfaces have no virtual destructor by design: objects are destroyed by their own
// Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The first options interface only: the runtime asks for the later ones and keeps its defaults
// where an object does not have them.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return get(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = singleSignOn_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    singleSignOn_ = allow;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;

  static HRESULT get(const std::wstring& field, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = coCopy(field);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    field = value != nullptr ? value : L"";
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring arguments_, language_;
  BOOL singleSignOn_ = FALSE;  // the page signs in to nothing of Microsoft's
  // The runtime the SDK was built for, as the SDK's own options object says.
  std::wstring version_ = kWebViewTargetVersion;
};
#pragma GCC diagnostic pop

}  // namespace

void clearWebViewOverrides() {
  for (const wchar_t* name : kWebViewOverrides) SetEnvironmentVariableW(name, nullptr);
}

size_t programPathLength(std::wstring_view commandLine) {
  return pathLength(commandLine);
}
// A quote, a space or a tab is never part of another character in a code page of Windows.
size_t programPathLength(std::string_view commandLine) {
  return pathLength(commandLine);
}

// The program takes no arguments, yet whoever starts it can give it some, and the runtime reads
// one of them, `--edge-webview-switches=`, as browser switches of its own: a shortcut or a
// script could open a debugging port on the page and drive its bridge (sign-in, launches). The
// process keeps its command line as wide text (GetCommandLineW, the same buffer as the process
// parameters' CommandLine on Windows and Wine) and as a copy in the ANSI code page
// (GetCommandLineA); the runtime's loader imports both. Each is cut, in place, after the
// program's path.
void dropCommandLineArguments() {
  wchar_t* line = GetCommandLineW();
// GCC 12 takes NtCurrentTeb's read of the gs segment for a read of address 0x30 and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  UNICODE_STRING& stored = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
#pragma GCC diagnostic pop
  if (line != nullptr) line[programPathLength(line)] = L'\0';
  if (char* narrow = GetCommandLineA(); narrow != nullptr) {
    narrow[programPathLength(narrow)] = '\0';
  }
  if (stored.Buffer == nullptr) return;
  // One buffer: its length follows. A copy of its own is cut the same way; a UNICODE_STRING
  // need not end in a null character, so its length is what counts.
  const std::wstring_view text(stored.Buffer, stored.Length / sizeof(wchar_t));
  const size_t keep = stored.Buffer == line ? std::wcslen(line) : programPathLength(text);
  stored.Length = static_cast<USHORT>(std::min(keep, text.size()) * sizeof(wchar_t));
  if (stored.Length + sizeof(wchar_t) <= stored.MaximumLength) {
    stored.Buffer[stored.Length / sizeof(wchar_t)] = L'\0';
  }
}

ComRef<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions() {
  ComRef<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions);
  options->put_AdditionalBrowserArguments(L"");
  return options;
}

}  // namespace orvanlink::shell::detail
