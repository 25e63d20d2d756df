# Embeds one text file in a program as a C++ function returning its bytes.
#
#   orvanlink_embed_text(<target> <file> <qualified function name>)
#
# Adds to <target> a source generated in the build tree that defines
# `std::string_view <qualified name>()` (declare it where it is used). The source is written
# when the file changes, at build time, so an edit of the file needs no new configure run.
#
# Run with `cmake -P` (IN, OUT, FUNCTION set) this file is that build-time generator.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  # Every byte as a \x escape, 32 bytes a line: no text of the file can end the literal.
  string(REGEX REPLACE "(................................................................)" "\\1|" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _esc "${_hex}")
  string(REPLACE "|" "\"\n    \"" _esc "${_esc}")
  string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
  set(_ns "${CMAKE_MATCH_1}")
  set(_fn "${CMAKE_MATCH_2}")
  file(WRITE "${OUT}.new"
"// Generated from ${IN} by cmake/EmbedText.cmake.
#include <string_view>

namespace ${_ns} {

std::string_view ${_fn}() {
  static constexpr char kText[] =
    \"${_esc}\";
  return {kText, ${_size}};
}

}  // namespace ${_ns}
")
  file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.new")
  return()
endif()

include_guard(GLOBAL)

function(orvanlink_embed_text target file symbol)
  get_filename_component(name "${file}" NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_text.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DFUNCTION=${symbol}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
