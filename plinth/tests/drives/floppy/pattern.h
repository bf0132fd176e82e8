// The bytes the test images start with and the bytes the guest writes, known
// to both sides so each can check the other's work.
#pragma once
#include <cstddef>
#include <cstdint>

namespace floppytest {

// Every byte differs between neighbouring sectors, tracks and sides, so a
// sector read from the wrong place never matches.
inline uint8_t image_byte(unsigned cyl, unsigned head, unsigned sec, size_t offset) {
    return uint8_t(cyl * 7 + head * 13 + sec * 17 + offset);
}

inline uint8_t written_byte(unsigned cyl, unsigned head, unsigned sec, size_t offset) {
    return uint8_t(0xA5 ^ (cyl + head * 3 + sec * 5 + offset * 11));
}

// The track each guest run formats and rewrites: the last cylinder's second
// side; and the filler it formats with.
constexpr uint8_t kFormatFiller = 0xF6;

}  // namespace floppytest
