# Script mode: writes a C++ source defining one byte array per input file.
#   cmake -DOUT=file.cpp -DFILES=a;b -DNAMES=x;y -P embed_bytes.cmake
# Each array is font_data::NAME with its length font_data::NAME_size.
set(body "// Generated at build time from the font files; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace font_data {\n")
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} file)
  list(GET NAMES ${i} name)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 32 bytes so compilers and diffs stay happy.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(4) extern const uint8_t ${name}[${size}] = {\n${bytes}\n};\n")
  string(APPEND body "extern const size_t ${name}_size = ${size};\n\n")
endforeach()
string(APPEND body "}  // namespace font_data\n")
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
