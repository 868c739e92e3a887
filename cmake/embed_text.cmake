# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<C++ name> -DGUARD_PATH=<header's path>
#       -P embed_text.cmake
# Writes <header>: the bytes of <file> as `constexpr char NAME[]` (a closing NUL added)
# and their count as NAME_LENGTH. Bytes, not a raw string literal, so that no text of the
# file can end the literal early.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR length "${hex_length} / 2")
# Sixteen bytes a line, each a character literal ('\xNN' holds any byte in a char).
string(REPEAT "[0-9a-f][0-9a-f]" 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${lines}")
string(REPLACE "\n" "\n    " bytes "${bytes}")
string(MAKE_C_IDENTIFIER "GENERATED_${GUARD_PATH}" guard)
string(TOUPPER "${guard}" guard)
file(WRITE ${OUTPUT}.new
  "// Made by the build (cmake/embed_text.cmake) from ${INPUT}; edit that file instead.\n"
  "#ifndef ${guard}\n"
  "#define ${guard}\n\n"
  "#include <cstddef>\n\n"
  "constexpr char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
  "constexpr std::size_t ${NAME}_LENGTH = ${length};\n\n"
  "#endif\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
