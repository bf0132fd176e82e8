// What the rig's own tests share: the Z80 programs assembled from z80/ and
// stand-in ROMs built from them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ferrule/file.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

namespace rig {

inline std::vector<uint8_t> z80_binary(const std::string &name) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ferrule::read_file(std::string(TESTKIT_Z80_DIR) + "/" + name, bytes)) << name;
    return bytes;
}

// A 16K ROM holding `code` from 0, and `marker` in its last byte.
inline std::vector<uint8_t> rom_image(std::vector<uint8_t> code, uint8_t marker = 0xFF) {
    code.resize(0x4000, 0xFF);
    code[0x3FFF] = marker;
    return code;
}

inline std::array<std::vector<uint8_t>, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

}  // namespace rig
