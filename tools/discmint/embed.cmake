# Turns the assembled loaders into a C++ header of byte arrays.
#   cmake -DOUT=header -DBOOTER=booter.bin -DKICKER=kicker.bin -P embed.cmake
function(byte_array var path result)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
  set(${result} "inline constexpr uint8_t ${var}[] = {\n  ${bytes}\n};\n" PARENT_SCOPE)
endfunction()
byte_array(kBooterCode ${BOOTER} booter)
byte_array(kKickerCode ${KICKER} kicker)
file(WRITE ${OUT}.tmp "// Generated from z80/booter.asm and z80/kicker.asm; do not edit.\n#pragma once\n#include <cstdint>\n\n${booter}\n${kicker}")
file(RENAME ${OUT}.tmp ${OUT})
