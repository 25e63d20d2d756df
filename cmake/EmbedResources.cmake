# Embeds a folder of files in a program as a compressed GResource bundle.
#
#   orvanlink_embed_resources(<target> ROOT <dir> PREFIX <resource path> [DEPENDS <target>...])
#
# Makes the OBJECT library <target>. Link it directly into the executable: the generated code
# registers the bundle from a constructor, so a file under ROOT is found at
# "<PREFIX>/<relative path>" with g_resources_lookup_data().
#
# The file list is taken when the program is built, not when CMake configures, because the
# folder may be filled by another build step (DEPENDS names such steps; missing targets are
# ignored, so a step that arrives later in the configure run still counts). The C source is
# rewritten only when the bundle changes, so an unchanged folder costs no recompilation.
#
# Run with `cmake -P` (ROOT, PREFIX, CNAME, OUT set) this file is that build-time generator.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
  list(SORT _files)
  set(_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
  foreach(f ${_files})
    string(REPLACE "&" "&amp;" f_xml "${f}")
    string(REPLACE "<" "&lt;" f_xml "${f_xml}")
    string(REPLACE ">" "&gt;" f_xml "${f_xml}")
    string(APPEND _xml "    <file compressed=\"true\">${f_xml}</file>\n")
  endforeach()
  string(APPEND _xml "  </gresource>\n</gresources>\n")
  file(WRITE "${OUT}.xml" "${_xml}")
  execute_process(
    COMMAND glib-compile-resources --generate-source "--c-name=${CNAME}"
            "--sourcedir=${ROOT}" "--target=${OUT}.new" "${OUT}.xml"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "glib-compile-resources failed for ${ROOT}")
  endif()
  file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.new")
  return()
endif()

include_guard(GLOBAL)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
pkg_check_modules(ORVANLINK_GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)

function(orvanlink_embed_resources target)
  cmake_parse_arguments(E "" "ROOT;PREFIX" "DEPENDS" ${ARGN})
  if(NOT E_ROOT OR NOT E_PREFIX)
    message(FATAL_ERROR "orvanlink_embed_resources(${target}): ROOT and PREFIX are required")
  endif()
  string(MAKE_C_IDENTIFIER "${target}" cname)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.gresource.c)
  add_custom_target(${target}_gen
    COMMAND ${CMAKE_COMMAND} -DROOT=${E_ROOT} -DPREFIX=${E_PREFIX} -DCNAME=${cname} -DOUT=${out}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${E_ROOT}"
    VERBATIM)
  add_library(${target} OBJECT ${out})
  target_link_libraries(${target} PRIVATE PkgConfig::ORVANLINK_GIO)
  add_dependencies(${target} ${target}_gen)
  orvanlink_depend_later(${target}_gen ${E_DEPENDS})
endfunction()
