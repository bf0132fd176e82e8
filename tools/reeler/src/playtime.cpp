/*
 * Walks the tape block by block, each a two-byte little-endian length and that many bytes, and
 * adds up T-states in integers. Dividing by the clock gives seconds, which are rounded only when
 * made into text.
 */
#include "playtime.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <ferrule/le.h>

namespace reeler {

namespace {

// The ROM saver's pulses, in T-states.
constexpr uint64_t kClock = 3500000;
constexpr uint64_t kPilot = 2168, kSync = 667 + 735, kZeroBit = 2 * 855, kOneBit = 2 * 1710;
constexpr uint64_t kHeaderPilots = 8063, kDataPilots = 3223;  // flag below 80h, or not
constexpr uint64_t kPause = kClock;

}  // namespace

uint64_t tap_playing_tstates(std::span<const uint8_t> tap) {
    uint64_t t = 0;
    for (size_t pos = 0; pos + 2 < tap.size();) {
        const size_t n = ferrule::le16(&tap[pos]);
        if (n == 0) {  // nothing to play, not even a pilot
            pos += 2;
            continue;
        }
        // A length that runs past the end of the data is cut to the bytes there are; the loop's
        // condition leaves at least one, so block[0] exists.
        const auto block = tap.subspan(pos + 2, std::min(n, tap.size() - pos - 2));
        t += (block[0] < 0x80 ? kHeaderPilots : kDataPilots) * kPilot + kSync + kPause;
        for (const uint8_t b : block) {
            const unsigned ones = unsigned(std::popcount(b));
            t += ones * kOneBit + (8 - ones) * kZeroBit;
        }
        pos += 2 + n;
    }
    return t;
}

double tap_playing_seconds(std::span<const uint8_t> tap) { return double(tap_playing_tstates(tap)) / kClock; }

std::string playing_time_text(double seconds) {
    // Rounded before it is split, so 59.6 gives "1 min 0 s" and not "60 s".
    const auto s = static_cast<unsigned long>(std::lround(seconds));
    if (s < 60) return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

}  // namespace reeler
