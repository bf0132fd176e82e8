// TAP blocks and tokenised BASIC lines, laid out byte by byte.
#include <testkit/tape.h>

#include <algorithm>
#include <stdexcept>

#include <ferrule/le.h>

namespace testkit {

// The length word counts flag and checksum too: five data bytes give a word of 7 and nine bytes in
// all. The limit leaves room for those two in 16 bits.
std::vector<uint8_t> tap_block(uint8_t flag, std::span<const uint8_t> data) {
    if (data.size() > 0xFFFF - 2) throw std::length_error("a TAP block holds at most 65533 data bytes");
    std::vector<uint8_t> out(2);
    ferrule::put_le16(out.data(), uint16_t(data.size() + 2));
    out.push_back(flag);
    uint8_t sum = flag;
    for (uint8_t b : data) {
        out.push_back(b);
        sum ^= b;
    }
    // XOR over flag, data and this byte comes out 0, the parity load_block tests at the end of a
    // block.
    out.push_back(sum);
    return out;
}

std::vector<uint8_t> tap_header(uint8_t type, std::string_view name, uint16_t length, uint16_t param1,
                                uint16_t param2) {
    uint8_t h[17];
    h[0] = type;
    for (size_t i = 0; i < 10; ++i) h[1 + i] = i < name.size() ? uint8_t(name[i]) : ' ';
    ferrule::put_le16(h + 11, length);
    ferrule::put_le16(h + 13, param1);
    ferrule::put_le16(h + 15, param2);
    return tap_block(0x00, h);
}

std::vector<uint8_t> tap_program(std::string_view name, std::span<const uint8_t> basic, uint16_t autostart) {
    // Parameter 2 is where the variables start: right after a program saved
    // without any.
    auto out = tap_header(0, name, uint16_t(basic.size()), autostart, uint16_t(basic.size()));
    // The size casts for the header could wrap, but this call throws above 65533 bytes, so such a
    // header is never returned.
    const auto data = tap_block(0xFF, basic);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> tap_code(std::string_view name, std::span<const uint8_t> code, uint16_t start) {
    auto out = tap_header(3, name, uint16_t(code.size()), start, 0x8000);
    const auto data = tap_block(0xFF, code);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> basic_line(uint16_t number, std::span<const uint8_t> body) {
    std::vector<uint8_t> out(4 + body.size() + 1);
    out[0] = uint8_t(number >> 8);
    out[1] = uint8_t(number);
    ferrule::put_le16(&out[2], uint16_t(body.size() + 1));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    out.back() = 0x0D;
    return out;
}

std::vector<uint8_t> basic_number(uint16_t n) {
    const std::string digits = std::to_string(n);
    std::vector<uint8_t> out(digits.begin(), digits.end());
    // The digits are what a listing shows; 0x0E introduces the binary form the ROM calculates
    // with. For 258 the six bytes are 0E 00 00 02 01 00.
    const uint8_t hidden[6] = {0x0E, 0x00, 0x00, uint8_t(n), uint8_t(n >> 8), 0x00};
    out.insert(out.end(), hidden, hidden + 6);
    return out;
}

}  // namespace testkit
