# Compiles a data file into the program as a byte array, so the text the program reads is the
# file's bytes exactly (a raw string literal would turn CRLF into LF).
#
# As a function: fin_plan_embed_data(OUTPUT out.cpp FUNCTION qualified::name FILE data.json)
# adds a build step that regenerates out.cpp whenever the file changes; the generated source
# defines `std::string_view qualified::name()`.
# As a script (cmake -P): the build step itself, given IN, OUT, NAMESPACE and NAME.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One line per 16 bytes keeps the generated source readable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  set(text "// Generated from ${IN}; do not edit.\n#include <string_view>\n\n")
  string(APPEND text "namespace ${NAMESPACE} {\nnamespace {\n")
  string(APPEND text "const unsigned char bytes[${size} + 1] = {\n${bytes}0x00};\n}  // namespace\n\n")
  string(APPEND text "std::string_view ${NAME}() {\n")
  string(APPEND text "  return {reinterpret_cast<const char*>(bytes), ${size}};\n}\n\n")
  string(APPEND text "}  // namespace ${NAMESPACE}\n")
  # Written aside and renamed, so a failed run leaves no half-written source.
  file(WRITE "${OUT}.tmp" "${text}")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(_fin_plan_embed_script "${CMAKE_CURRENT_LIST_FILE}")

function(fin_plan_embed_data)
  cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;FILE" "" ${ARGN})
  string(REGEX MATCH "^(.*)::([^:]+)$" _ "${ARG_FUNCTION}")
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DIN=${ARG_FILE} -DOUT=${ARG_OUTPUT} -DNAMESPACE=${CMAKE_MATCH_1}
            -DNAME=${CMAKE_MATCH_2} -P ${_fin_plan_embed_script}
    DEPENDS ${ARG_FILE} ${_fin_plan_embed_script}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
endfunction()
