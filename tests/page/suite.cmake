# Page tests: node --test with playwright-core driving Debian's Chromium against the page files
# assembled in the build tree, with the shell's bridge script.
if(WIN32)
  return()
endif()
if(TARGET frontend)
  find_program(ORVANLINK_NODE_FOR_TESTS NAMES node nodejs)
  get_property(_page_dir GLOBAL PROPERTY ORVANLINK_PAGE_DIR)
  get_property(_bridge_script GLOBAL PROPERTY ORVANLINK_BRIDGE_SCRIPT)
  file(GLOB _page_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  if(ORVANLINK_NODE_FOR_TESTS AND _page_test_files)
    add_test(NAME page_tests
             COMMAND ${ORVANLINK_NODE_FOR_TESTS} --test --test-concurrency=1 ${_page_test_files}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(page_tests PROPERTIES
      LABELS page
      TIMEOUT 600
      ENVIRONMENT "ORVANLINK_FRONTEND_DIST=${_page_dir};ORVANLINK_BRIDGE_SCRIPT=${_bridge_script};NODE_PATH=${CMAKE_SOURCE_DIR}/client/frontend/node_modules;ORVANLINK_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANLINK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ORVANLINK_PAGE_ARTIFACTS=${CMAKE_SOURCE_DIR}/test-artifacts/page")
  endif()
endif()
