# Shared build helpers: warnings, platform detection, module and test declarations.
# Included by the main project and by the fuzz project (fuzz/), so paths into the repository
# start from ORVANLINK_ROOT, never from PROJECT_SOURCE_DIR.
get_filename_component(ORVANLINK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

if(WIN32)
  set(ORVANLINK_PLATFORM windows)
else()
  set(ORVANLINK_PLATFORM posix)
endif()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()
find_package(Threads REQUIRED)

# Warnings as errors for our own code only; third-party headers come in as system headers.
add_library(orvanlink_warnings INTERFACE)
target_compile_options(orvanlink_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2)

# orvanlink_module(<name> SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...] [DEPS ...]
#                  [PRIVATE_DEPS ...])
# Declares the library orvanlink_<name> from the calling folder client/<name>/. Its public
# headers live in include/orvanlink/<name>/ and are included as "orvanlink/<name>/x.hpp"; the
# folder itself is a private include path, so its other headers are reachable only from the
# module's own sources (and from tests that name the module in INTERNALS).
function(orvanlink_module name)
  cmake_parse_arguments(M "" "" "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(srcs ${M_SOURCES})
  if(ORVANLINK_PLATFORM STREQUAL "windows")
    list(APPEND srcs ${M_WINDOWS_SOURCES})
  else()
    list(APPEND srcs ${M_POSIX_SOURCES})
  endif()
  set(public_dir ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(srcs)
    add_library(orvanlink_${name} STATIC ${srcs})
    target_include_directories(orvanlink_${name} PUBLIC ${public_dir}
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(orvanlink_${name} PUBLIC ${M_DEPS} PRIVATE orvanlink_warnings ${M_PRIVATE_DEPS})
  else()
    add_library(orvanlink_${name} INTERFACE)
    target_include_directories(orvanlink_${name} INTERFACE ${public_dir})
    target_link_libraries(orvanlink_${name} INTERFACE ${M_DEPS})
  endif()
  set_target_properties(orvanlink_${name} PROPERTIES
    ORVANLINK_PRIVATE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# orvanlink_depend_later(<target> <dep>...): <target> depends on each <dep> that exists once
# configuring is done, so a producer target may be declared after its consumer (or not at all).
function(orvanlink_depend_later target)
  foreach(dep ${ARGN})
    cmake_language(EVAL CODE "
      cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _orvanlink_depend_if_target ${target} ${dep})")
  endforeach()
endfunction()

function(_orvanlink_depend_if_target target dep)
  if(TARGET ${dep})
    add_dependencies(${target} ${dep})
  endif()
endfunction()

# orvanlink_test(<name> SOURCES ... LIBS ... [INTERNALS <module>...] [LABELS ...] [ENV ...])
# One CTest entry per test program; GoogleTest main unless NO_GTEST_MAIN is given. INTERNALS
# lets a test include the private headers of the named modules, to test their parts directly.
function(orvanlink_test name)
  if(NOT ORVANLINK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LIBS;INTERNALS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvanlink_warnings GTest::gtest GTest::gmock)
  if(NOT T_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${ORVANLINK_ROOT}/tests)
  orvanlink_use_internals(${name} ${T_INTERNALS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ORVANLINK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ORVANLINK_SOURCE_DIR=${ORVANLINK_ROOT};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# orvanlink_use_internals(<target> <module>...): the private headers of the named modules, for
# tests, fuzz targets and probes that exercise a module's parts directly.
function(orvanlink_use_internals target)
  foreach(m ${ARGN})
    get_target_property(dir orvanlink_${m} ORVANLINK_PRIVATE_DIR)
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()

if(ORVANLINK_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # No cross-built GoogleTest in Debian: build it from the sources Debian ships.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(_t gtest gtest_main gmock)
      if(NOT TARGET GTest::${_t})
        add_library(GTest::${_t} ALIAS ${_t})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# RapidJSON is header-only; include it as a system header (its std::iterator use warns under C++23).
if(CMAKE_CROSSCOMPILING AND NOT RAPIDJSON_INCLUDE_DIR)
  # The header-only library lives in the host's /usr/include; putting that whole folder on a
  # cross compiler's include path breaks it, so expose only rapidjson/ through a folder of our own.
  set(_rj_dir ${CMAKE_BINARY_DIR}/rapidjson-include)
  file(MAKE_DIRECTORY ${_rj_dir})
  if(NOT EXISTS ${_rj_dir}/rapidjson)
    file(CREATE_LINK /usr/include/rapidjson ${_rj_dir}/rapidjson SYMBOLIC)
  endif()
  set(RAPIDJSON_INCLUDE_DIR ${_rj_dir} CACHE PATH "RapidJSON headers")
endif()
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(orvanlink_rapidjson INTERFACE)
target_include_directories(orvanlink_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(orvanlink_rapidjson INTERFACE
  RAPIDJSON_HAS_STDSTRING=1)
