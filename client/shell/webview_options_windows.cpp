// What the web view's environment is created with: the program's own options object (browser
// arguments, language, target runtime version), and in a release build no overrides from the
// process environment, so that nothing outside the program opens a debugging port on it or
// swaps its browser or profile.

#include <atomic>
#include <cwchar>
#include <string>

#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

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

ComRef<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions() {
  ComRef<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions);
  options->put_AdditionalBrowserArguments(L"");
  return options;
}

}  // namespace orvanlink::shell::detail
