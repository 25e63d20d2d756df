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
  INTERNALS launcher
  LABELS threads)
if(TARGET windows_proc_test)
  add_dependencies(windows_proc_test orvanlink-test-recorder-w orvanlink-test-handle-probe)
endif()

orvanlink_test(windows_protect_test
  SOURCES ${_win_tests}/protect_test.cpp
  LIBS orvanlink_protect orvanlink_settings
  INTERNALS protect)

orvanlink_test(windows_http_test
  SOURCES ${_win_tests}/http_test.cpp
  LIBS orvanlink_sync ws2_32
  LABELS threads)
