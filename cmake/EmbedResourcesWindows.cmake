# Embeds a folder of files in a Windows program as RCDATA resources, with a table from each
# file's path to its resource id (the same call as EmbedResources.cmake for GTK):
#
#   orvanlink_embed_resources(<target> ROOT <dir> PREFIX <resource path> [DEPENDS <target>...])
#
# Makes the OBJECT library <target> (link it directly into the executable). A file under ROOT
# is listed as "<PREFIX>/<relative path>" by shell::detail::embeddedFiles(); one bundle per
# program. The file list is taken at build time; the generated sources (in the build tree)
# carry each file's hash, so a changed file rebuilds the resources and nothing else does.
#
# Run with `cmake -P` (ROOT, PREFIX, OUT set) this file is that build-time generator.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
  list(SORT _files)
  set(_rc "// Generated: the embedded files as RCDATA resources.\n")
  set(_cpp "// Generated: the embedded files' paths and resource ids.\n#include \"embedded_files_windows.hpp\"\n\nnamespace orvanlink::shell::detail {\nnamespace {\nconstexpr EmbeddedFile kFiles[] = {\n")
  set(_id 1000)
  foreach(f ${_files})
    file(SHA256 "${ROOT}/${f}" _hash)
    string(REPLACE "\"" "\"\"" _rc_path "${ROOT}/${f}")
    string(APPEND _rc "// ${_hash}\n${_id} RCDATA \"${_rc_path}\"\n")
    string(REPLACE "\\" "\\\\" _c_path "${PREFIX}/${f}")
    string(REPLACE "\"" "\\\"" _c_path "${_c_path}")
    string(APPEND _cpp "    {\"${_c_path}\", ${_id}},\n")
    math(EXPR _id "${_id} + 1")
  endforeach()
  if(NOT _files)
    string(APPEND _cpp "    {\"\", 0},\n")
  endif()
  string(APPEND _cpp "};\n}  // namespace\n\nstd::span<const EmbeddedFile> embeddedFiles() {\n  return std::span(kFiles).first(${_id} - 1000);\n}\n\n}  // namespace orvanlink::shell::detail\n")
  foreach(part rc cpp)
    file(WRITE "${OUT}.${part}.new" "${_${part}}")
    file(COPY_FILE "${OUT}.${part}.new" "${OUT}.${part}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUT}.${part}.new")
  endforeach()
  return()
endif()

include_guard(GLOBAL)

function(orvanlink_embed_resources target)
  cmake_parse_arguments(E "" "ROOT;PREFIX" "DEPENDS" ${ARGN})
  if(NOT E_ROOT OR NOT E_PREFIX)
    message(FATAL_ERROR "orvanlink_embed_resources(${target}): ROOT and PREFIX are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_target(${target}_gen
    COMMAND ${CMAKE_COMMAND} -DROOT=${E_ROOT} -DPREFIX=${E_PREFIX} -DOUT=${out}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${out}.rc ${out}.cpp
    COMMENT "Embedding ${E_ROOT}"
    VERBATIM)
  add_library(${target} OBJECT ${out}.rc ${out}.cpp)
  target_link_libraries(${target} PRIVATE orvanlink_shell)
  # The generated table defines a part of the shell, declared in its private header.
  orvanlink_use_internals(${target} shell)
  add_dependencies(${target} ${target}_gen)
  orvanlink_depend_later(${target}_gen ${E_DEPENDS})
endfunction()
