// Shared by the fuzz targets of the secondary image formats: the bytes as an
// image of one class, every sector of its geometry read, then the sector-ID
// walk with its writes and formats, and a close that writes back.
#pragma once
#include <algorithm>
#include <vector>

#include "images_fuzz.h"

namespace fmtfuzz {

// Every sector the geometry addresses, up to a bound that keeps a run fast.
inline void read_every_sector(DSK_PDRIVER d, const DSK_GEOMETRY &g) {
    if (g.dg_secsize == 0 || g.dg_secsize > 16384) return;
    std::vector<unsigned char> buf(g.dg_secsize);
    unsigned budget = 20000;
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h)
            for (dsk_psect_t s = 0; s < g.dg_sectors && budget; ++s, --budget)
                dsk_pread(d, &g, buf.data(), c, h, g.dg_secbase + s);
}

// `tracks` bounds the walk, and with it how far a format may grow the file.
inline int image_input(const char *type, const std::vector<uint8_t> &bytes, unsigned tracks = 41) {
    const std::string path = imgfuzz::write_input(type, bytes.data(), bytes.size());
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), type, nullptr) == DSKE_OK) {
        DSK_GEOMETRY g{};
        if (dsk_getgeom(d, &g) == DSKE_OK) read_every_sector(d, g);
        dsk_std_format(&g, FMT_720K, nullptr, nullptr);
        read_every_sector(d, g);
        imgfuzz::walk_ids(d, tracks, 1);
        dsk_close(&d);
    }
    return 0;
}

}  // namespace fmtfuzz
