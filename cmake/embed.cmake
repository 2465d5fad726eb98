# Files built into the program byte for byte.
#
# quillmere_embed(<target> NAMESPACE <ns> FILES <function>=<file>...)
# generates a source file (at build time, again whenever a file changes) in
# which each `std::string_view <ns>::<function>()` answers that file's bytes,
# and adds it to <target>. The header declaring the functions is the caller's.
#
# Run as a script (cmake -P) it writes that source file.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DOUT=<cpp> -DNS=<namespace> -DENTRIES=<function>=<file>|...
  string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
  set(code "// Generated from files in the source tree; do not edit.\n#include <string_view>\n\nnamespace ${NS} {\nnamespace {\n")
  set(functions "")
  set(index 0)
  foreach(entry IN LISTS ENTRIES)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} fn)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
    string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
    # One extra zero byte keeps an empty file's array legal; it isn't counted.
    string(APPEND code "constexpr unsigned char k${index}[] = {\n${bytes}0x00};\n")
    string(APPEND functions "std::string_view ${fn}() { return {reinterpret_cast<const char*>(k${index}), ${size}}; }\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND code "}  // namespace\n\n${functions}\n}  // namespace ${NS}\n")
  file(WRITE "${OUT}.tmp" "${code}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(QM_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(quillmere_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  # One source per namespace, so a target may embed several sets of files.
  string(MAKE_C_IDENTIFIER "${ARG_NAMESPACE}" ns_id)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ns_id}_embedded.cpp)
  set(entries "")
  set(inputs "")
  foreach(item IN LISTS ARG_FILES)
    string(FIND "${item}" "=" eq)
    string(SUBSTRING "${item}" 0 ${eq} fn)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${item}" ${from} -1 file)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND entries "${fn}=${file}")
    list(APPEND inputs "${file}")
  endforeach()
  string(REPLACE ";" "|" entries_arg "${entries}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ARG_NAMESPACE} "-DENTRIES=${entries_arg}" -P ${QM_EMBED_SCRIPT}
    DEPENDS ${inputs} ${QM_EMBED_SCRIPT}
    COMMENT "Embedding files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
