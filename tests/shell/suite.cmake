# Shell tests: the bridge script helpers (unit) and the real window under Xvfb + openbox.
if(NOT TARGET orvanlink_shell OR NOT ORVANLINK_PLATFORM STREQUAL "posix")
  return()
endif()

set(_shell_tests ${CMAKE_CURRENT_LIST_DIR})

orvanlink_test(shell_bridge_test
  SOURCES ${_shell_tests}/page_bridge_test.cpp
  LIBS orvanlink_shell orvanlink_jsonio
  INTERNALS shell)

# The real shell with a tiny method table and a test page of its own.
orvanlink_embed_resources(orvanlink_shell_demo_page
  ROOT ${_shell_tests}/demo_page
  PREFIX /orvanlink/shell-demo)
add_executable(shell_demo ${_shell_tests}/shell_demo.cpp)
target_link_libraries(shell_demo PRIVATE orvanlink_shell orvanlink_jsonio
  orvanlink_shell_demo_page orvanlink_page_files orvanlink_warnings Threads::Threads)

add_test(NAME shell_window COMMAND bash ${_shell_tests}/window_test.sh)
set_tests_properties(shell_window PROPERTIES
  LABELS window
  TIMEOUT 180
  RUN_SERIAL TRUE
  ENVIRONMENT "ORVANLINK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ORVANLINK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANLINK_ARTIFACT_DIR=${PROJECT_SOURCE_DIR}/test-artifacts")
