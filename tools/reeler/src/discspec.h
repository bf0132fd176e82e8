// The X command: the disc specification the +3 sets its drive up with.
#pragma once
#include <array>
#include <cstdint>

#include <plinth.h>

namespace reeler {

// 'X' and the ten bytes of a +3 disc specification.
using SpecCommand = std::array<uint8_t, 11>;

// The specification a +3 disc carries in its boot sector, when the sector
// holds one the library accepts: the built-in 180K one for a boot sector of
// 0xE5 filler (a +3 disc formatted without one). False otherwise.
bool spec_from_boot_sector(const uint8_t *sector, size_t size, SpecCommand &x);

// A specification made up from the geometry, for a disc whose boot sector
// holds none.
SpecCommand spec_from_geometry(const DSK_GEOMETRY &g);

}  // namespace reeler
