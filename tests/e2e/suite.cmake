# End-to-end tests of the real program (App + window shell + embedded page) under Xvfb +
# openbox against the real demo server, plus `make run` and install/package.
if(NOT TARGET orvanlink OR NOT TARGET orvanlink-demo-server OR NOT ORVANLINK_PLATFORM STREQUAL "posix")
  return()
endif()

set(_e2e ${CMAKE_CURRENT_LIST_DIR})
set(_e2e_env
  "ORVANLINK_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
  "ORVANLINK_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "ORVANLINK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "ORVANLINK_ARTIFACT_DIR=${PROJECT_SOURCE_DIR}/test-artifacts")

foreach(t program hostile_catalog run_script)
  add_test(NAME e2e_${t} COMMAND bash ${_e2e}/${t}_test.sh)
  set_tests_properties(e2e_${t} PROPERTIES
    LABELS window
    TIMEOUT 240
    RUN_SERIAL TRUE
    SKIP_RETURN_CODE 77
    ENVIRONMENT "${_e2e_env}")
endforeach()

add_test(NAME e2e_install COMMAND bash ${_e2e}/install_test.sh)
set_tests_properties(e2e_install PROPERTIES
  LABELS window
  TIMEOUT 240
  ENVIRONMENT "${_e2e_env}")

# The program with a stopwatch on its bound methods, for bench/window/measure.sh (not a test).
if(ORVANLINK_BUILD_BENCH)
  add_executable(orvanlink_window_probe ${PROJECT_SOURCE_DIR}/bench/window/window_probe.cpp)
  pkg_check_modules(ORVANLINK_PROBE_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(orvanlink_window_probe PRIVATE orvanlink_app orvanlink_shell
    orvanlink_page_files orvanlink_warnings PkgConfig::ORVANLINK_PROBE_GIO)
endif()
