# Windows-layer tests: the process facility through the real CreateProcessW, the data-protection
# API, the WinHTTP transport against a loopback server, and the data folder. Run under Wine.
if(NOT WIN32)
  return()
endif()

set(_win_tests ${CMAKE_CURRENT_LIST_DIR})

# The recorder with a wide entry point, so arguments arrive as the child really received them.
add_executable(orvanlink-test-recorder-w ${PROJECT_SOURCE_DIR}/tests/helpers/recorder.cpp
  ${_win_tests}/recorder_wmain.cpp)
target_compile_definitions(orvanlink-test-recorder-w PRIVATE main=orvanlink_recorder_main)
target_link_options(orvanlink-test-recorder-w PRIVATE -municode)
target_link_libraries(orvanlink-test-recorder-w PRIVATE orvanlink_jsonio orvanlink_warnings)

# Tells whether a handle value is open in the child: no handle of the parent may leak.
add_executable(orvanlink-test-handle-probe ${_win_tests}/handle_probe.cpp)
target_link_libraries(orvanlink-test-handle-probe PRIVATE orvanlink_warnings)

orvanlink_test(windows_proc_test
  SOURCES ${_win_tests}/proc_test.cpp
  LIBS orvanlink_launcher orvanlink_jsonio
  LABELS threads)
if(TARGET windows_proc_test)
  add_dependencies(windows_proc_test orvanlink-test-recorder-w orvanlink-test-handle-probe)
endif()

orvanlink_test(windows_protect_test
  SOURCES ${_win_tests}/protect_test.cpp
  LIBS orvanlink_protect orvanlink_settings)

orvanlink_test(windows_http_test
  SOURCES ${_win_tests}/http_test.cpp
  LIBS orvanlink_sync ws2_32
  LABELS threads)

# The WebView2 shell with stand-in web-view objects: base classes for them are generated from
# the SDK's own WebView2.h, so they always match the interfaces the shell is compiled against.
find_program(ORVANLINK_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_wv2_stubs_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2-stubs)
set(_wv2_header ${ORVANLINK_WEBVIEW2_DIR}/build/native/include/WebView2.h)
add_custom_command(OUTPUT ${_wv2_stubs_dir}/webview2_stubs.hpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_wv2_stubs_dir}
  COMMAND ${ORVANLINK_PYTHON3} ${_win_tests}/webview2_stubs.py ${_wv2_header}
          ${_wv2_stubs_dir}/webview2_stubs.hpp
          ICoreWebView2Environment ICoreWebView2Controller2 ICoreWebView2 ICoreWebView2Settings3
          ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest
          ICoreWebView2WebResourceResponse ICoreWebView2WebMessageReceivedEventArgs
          ICoreWebView2NavigationStartingEventArgs ICoreWebView2NewWindowRequestedEventArgs
  DEPENDS ${_win_tests}/webview2_stubs.py ${_wv2_header}
  COMMENT "Generating WebView2 stand-in bases"
  VERBATIM)
orvanlink_test(windows_webview_shell_test
  SOURCES ${_win_tests}/webview_shell_test.cpp ${_wv2_stubs_dir}/webview2_stubs.hpp
  LIBS orvanlink_shell orvanlink_jsonio orvanlink_page_files
  LABELS threads winshell
  TIMEOUT 120)
if(TARGET windows_webview_shell_test)
  target_include_directories(windows_webview_shell_test SYSTEM PRIVATE ${_wv2_stubs_dir})
  if(ORVANLINK_RELEASE)
    target_compile_definitions(windows_webview_shell_test PRIVATE ORVANLINK_RELEASE=1)
  endif()
endif()

# The real orvanlink.exe under Wine, which has no WebView2 runtime.
if(TARGET orvanlink)
  add_test(NAME windows_exe_test COMMAND bash ${_win_tests}/exe_test.sh)
  set_tests_properties(windows_exe_test PROPERTIES
    LABELS winshell
    TIMEOUT 120
    ENVIRONMENT "ORVANLINK_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endif()
