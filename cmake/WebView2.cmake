# The WebView2 SDK for the Windows shell, from its official NuGet package, restored with the
# `dotnet` client into the build tree when CMake configures (never copied into the sources).
#
# Sets the cache variable ORVANLINK_WEBVIEW2_DIR (the package folder: build/native/include,
# build/native/x64/WebView2Loader.dll, LICENSE.txt) and makes the target orvanlink_webview2
# (the SDK headers as system headers).

include_guard(GLOBAL)

set(ORVANLINK_WEBVIEW2_VERSION 1.0.3719.77)
set(_wv2_root ${CMAKE_BINARY_DIR}/nuget)
set(_wv2_pkg ${_wv2_root}/packages/microsoft.web.webview2/${ORVANLINK_WEBVIEW2_VERSION})

if(NOT EXISTS ${_wv2_pkg}/build/native/include/WebView2.h)
  find_program(ORVANLINK_DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ORVANLINK_DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the .NET SDK's `dotnet`, which is missing")
  endif()
  # The project is copied into the build tree so that restoring leaves nothing in the sources.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/restore.csproj.in
    ${_wv2_root}/restore/restore.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${ORVANLINK_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${ORVANLINK_DOTNET} restore ${_wv2_root}/restore/restore.csproj
            --packages ${_wv2_root}/packages
    RESULT_VARIABLE _wv2_rc
    OUTPUT_VARIABLE _wv2_out
    ERROR_VARIABLE _wv2_out)
  if(NOT _wv2_rc EQUAL 0 OR NOT EXISTS ${_wv2_pkg}/build/native/include/WebView2.h)
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${ORVANLINK_WEBVIEW2_VERSION} failed:\n${_wv2_out}")
  endif()
endif()

set(ORVANLINK_WEBVIEW2_DIR ${_wv2_pkg} CACHE PATH "The restored Microsoft.Web.WebView2 package" FORCE)

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h, and Linux file names
# are case-sensitive.
set(_wv2_compat ${_wv2_root}/compat-include)
file(WRITE ${_wv2_compat}/EventToken.h.new "#pragma once\n#include <eventtoken.h>\n")
file(COPY_FILE ${_wv2_compat}/EventToken.h.new ${_wv2_compat}/EventToken.h ONLY_IF_DIFFERENT)
file(REMOVE ${_wv2_compat}/EventToken.h.new)

add_library(orvanlink_webview2 INTERFACE)
target_include_directories(orvanlink_webview2 SYSTEM INTERFACE
  ${ORVANLINK_WEBVIEW2_DIR}/build/native/include ${_wv2_compat})
