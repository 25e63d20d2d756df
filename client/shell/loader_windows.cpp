// The real web-view environment: CreateCoreWebView2EnvironmentWithOptions from
// WebView2Loader.dll, which ships beside the executable. Loaded at run time so that a missing
// loader is reported like a missing runtime instead of stopping the program before it starts.

#include <string>

#include "orvanlink/common/exe_folder.hpp"
#include "shell_windows.hpp"

namespace orvanlink::shell::detail {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

EnvironmentFactory loaderEnvironmentFactory() {
  return [](const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
    // Only the copy beside the executable: never one found along the search path.
    const std::wstring path = exeFolder() + L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    return create(nullptr, userDataFolder.c_str(), options, handler);
  };
}

}  // namespace orvanlink::shell::detail
