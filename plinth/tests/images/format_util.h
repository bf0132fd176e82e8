// Helpers for the format tests: an open disc that closes itself, and the
// geometry a driver reports.
#pragma once
#include <gtest/gtest.h>

#include "image_util.h"

namespace fmttest {

using imgtest::Bytes;

// Copying is off because two copies would close the same handle. The destructor also runs when a
// failed ASSERT leaves a test early, but it drops the close's result.
struct Disc {
    DSK_PDRIVER d = nullptr;
    Disc() = default;
    Disc(const Disc &) = delete;
    Disc &operator=(const Disc &) = delete;
    ~Disc() {
        if (d) dsk_close(&d);
    }
};

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
inline DSK_GEOMETRY geom_of(DSK_PDRIVER d) {
    DSK_GEOMETRY g{};
    EXPECT_EQ(dsk_getgeom(d, &g), DSKE_OK);
    return g;
}

// True for an empty range, so check the size first.
inline bool all_are(const uint8_t *p, size_t n, uint8_t v) {
    return std::all_of(p, p + n, [v](uint8_t b) { return b == v; });
}

inline void append(Bytes &out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
inline void append(Bytes &out, const Bytes &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline void append16(Bytes &out, uint16_t v) { append(out, {uint8_t(v), uint8_t(v >> 8)}); }
// Low half first: 0x12345678 becomes 78 56 34 12.
inline void append32(Bytes &out, uint32_t v) {
    append16(out, uint16_t(v));
    append16(out, uint16_t(v >> 16));
}

}  // namespace fmttest
