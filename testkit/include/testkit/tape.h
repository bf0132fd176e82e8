// Small builders for TAP files and 48K BASIC programs, so that tests can lay
// out the exact bytes a tape holds.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// One TAP block: length, flag, data, XOR checksum.
std::vector<uint8_t> tap_block(uint8_t flag, std::span<const uint8_t> data);
// A 17-byte tape header in its block (flag 0). type: 0 program, 3 bytes.
std::vector<uint8_t> tap_header(uint8_t type, std::string_view name, uint16_t length, uint16_t param1, uint16_t param2);
// A program header and data block: autostart line (0x8000 for none).
std::vector<uint8_t> tap_program(std::string_view name, std::span<const uint8_t> basic, uint16_t autostart);
// A bytes (kCode) header and data block.
std::vector<uint8_t> tap_code(std::string_view name, std::span<const uint8_t> code, uint16_t start);

// BASIC: a line is its number (big-endian), length, body and ENTER (0x0D).
// Bodies are raw bytes: keyword tokens (0xA5 RND .. 0xFF COPY) and text.
std::vector<uint8_t> basic_line(uint16_t number, std::span<const uint8_t> body);
// A number literal as the editor stores it: its digits, then 0x0E and the
// five-byte small-integer form the interpreter actually reads.
std::vector<uint8_t> basic_number(uint16_t n);

// Some keyword tokens.
namespace token {
constexpr uint8_t kCode = 0xAF, kVal = 0xB0, kUsr = 0xC0, kAt = 0xAC, kBorder = 0xE7, kClear = 0xFD, kLoad = 0xEF,
                  kPrint = 0xF5, kRandomize = 0xF9, kPoke = 0xF4, kStop = 0xE2, kGoTo = 0xEC, kPause = 0xF2,
                  kCls = 0xFB;
}

}  // namespace testkit
