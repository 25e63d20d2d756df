# Fault tests: the program killed while writing, a data folder that refuses writes, hostile and
# failing servers, and what a whole session leaves on disk. CTest label `faults`.
if(WIN32 OR NOT TARGET orvanlink_app OR NOT TARGET orvanlink-demo-server)
  return()
endif()
pkg_check_modules(FAULTS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The App writing its files in a loop, killed from outside by the tests.
add_executable(orvanlink-faults-writer ${CMAKE_CURRENT_LIST_DIR}/writer.cpp)
target_include_directories(orvanlink-faults-writer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(orvanlink-faults-writer PRIVATE orvanlink_app orvanlink_warnings)

orvanlink_test(faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_test.cpp
  LIBS orvanlink_app PkgConfig::FAULTS_HTTPLIB Threads::Threads
  LABELS faults
  TIMEOUT 900
  ENV ORVANLINK_PROTECT_BACKEND=file)
if(TARGET faults_test)
  add_dependencies(faults_test orvanlink-faults-writer orvanlink-demo-server
    orvanlink-test-recorder)
endif()
