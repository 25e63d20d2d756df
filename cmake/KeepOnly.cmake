# Removes every file under ROOT whose path relative to ROOT is not listed in the file KEEP (a
# CMake list), and the folders left empty. For folders assembled by build rules and embedded
# whole: a file an earlier version of the rules made must not be embedded with the rest.
#
#   cmake -DROOT=<dir> -DKEEP=<list file> -P KeepOnly.cmake

cmake_minimum_required(VERSION 3.25)
file(READ "${KEEP}" _keep)
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
foreach(f ${_files})
  if(NOT f IN_LIST _keep)
    message(STATUS "Removing ${ROOT}/${f} (no build rule makes it)")
    file(REMOVE "${ROOT}/${f}")
  endif()
endforeach()
file(GLOB_RECURSE _dirs LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT _dirs ORDER DESCENDING)
foreach(d ${_dirs})
  if(IS_DIRECTORY "${ROOT}/${d}")
    file(GLOB _left "${ROOT}/${d}/*")
    if(NOT _left)
      file(REMOVE_RECURSE "${ROOT}/${d}")
    endif()
  endif()
endforeach()
