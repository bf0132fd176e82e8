#include "discspec.h"

#include <algorithm>
#include <array>

#include <tape/tape.h>

namespace reeler {
namespace {

// Disc types of a specification beyond 0 (single-sided) and 3 (any other):
// the CPC's system and data formats, whose sectors number from 0x41 and 0xC1.
constexpr uint8_t kTypeCpcSystem = 1, kTypeCpcData = 2;

}  // namespace

bool spec_from_boot_sector(const uint8_t *sector, size_t size, SpecCommand &x) {
    // The library's tests look as far as 512 bytes into a boot sector; a
    // smaller sector is looked at with zeros after it.
    std::array<uint8_t, 512> boot{};
    std::copy_n(sector, std::min(size, boot.size()), boot.begin());
    DSK_GEOMETRY probe{};
    if (dg_spec2geom(&probe, boot.data()) != DSKE_OK) return false;
    x[0] = 'X';
    const uint8_t *spec = boot.data();
    if (boot[0] == 0xE5) {
        // A +3 disc formatted without a specification: +3DOS takes it for its
        // own 180K format.
        spec = plus3_spec_180k;
    } else if (boot[0] == 0xE9 || boot[0] == 0xEA) {
        // A PCW boot sector jumps over its code; the specification the library
        // accepted stands at 128.
        spec = boot.data() + 128;
    }
    std::copy(spec, spec + 10, x.begin() + 1);
    return true;
}

SpecCommand spec_from_geometry(const DSK_GEOMETRY &g) {
    const bool wide = g.dg_cylinders > 42;
    SpecCommand x{};
    x[0] = 'X';
    x[1] = (g.dg_heads > 1 || wide) ? 3 : 0;
    if (g.dg_heads == 1 && !wide) {
        if (g.dg_secbase == 0x41) x[1] = kTypeCpcSystem;
        if (g.dg_secbase == 0xC1) x[1] = kTypeCpcData;
    }
    x[2] = g.dg_heads == 1 ? 0 : g.dg_sidedness == SIDES_ALT ? 1 : 2;
    if (wide) x[2] |= 0x80;
    x[3] = uint8_t(g.dg_cylinders);
    x[4] = uint8_t(g.dg_sectors);
    x[5] = dsk_get_psh(g.dg_secsize);
    x[6] = 1;  // reserved tracks
    x[7] = 4;  // block shift
    x[8] = 2;  // directory blocks
    x[9] = g.dg_rwgap;
    x[10] = g.dg_fmtgap;
    return x;
}

}  // namespace reeler
