# Turns the assembled loader into C++ source: the bytes of INPUT become the
# array kLoaderCode in OUTPUT. The tape block has a fixed length, so any other
# size is a build error.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL 1314)
  message(FATAL_ERROR "${INPUT}: the loader is ${size} bytes; it must be exactly 1314")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Made at build time from z80/reeler.asm; do not edit.\n"
  "#include \"tape_out.h\"\n\n"
  "namespace reeler {\n\n"
  "const uint8_t kLoaderCode[kLoaderSize] = {\n  ${bytes}\n};\n\n"
  "}  // namespace reeler\n")
