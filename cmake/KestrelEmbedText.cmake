# A source file's text as a C++ string in a header of the build folder, remade when the
# file changes: code the product runs inside an engine keeps a file of its own (checked
# and tested as the project's JavaScript is) and still ships inside its library.
#
#   kestrel_embed_text(<target> SOURCE <file> HEADER <path under the generated folder>
#                      NAME <C++ name>)
#
# The header declares `constexpr char NAME[]`, the file's bytes and a closing NUL, and
# `constexpr size_t NAME_LENGTH`, without that NUL. <target> compiles with the generated
# folder on its include path and is built after the header.
set(KESTREL_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)

function(kestrel_embed_text target)
  cmake_parse_arguments(ARG "" "SOURCE;HEADER;NAME" "" ${ARGN})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${generated}/${ARG_HEADER})
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_SOURCE} -DOUTPUT=${header} -DNAME=${ARG_NAME}
      -DGUARD_PATH=${ARG_HEADER} -P ${KESTREL_EMBED_TEXT_SCRIPT}
    DEPENDS ${ARG_SOURCE} ${KESTREL_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${ARG_SOURCE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
