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

// The sector-ID walk: every ID of the first `tracks` cylinders read back by
// ID and by number at each rate and mode, one sector per track rewritten with
// status overrides, then formats past the end and on the other side.
inline void walk_ids(DSK_PDRIVER d, unsigned tracks, unsigned sides) {
    std::vector<unsigned char> buf(16384);
    for (dsk_rate_t rate : {RATE_SD, RATE_HD, RATE_ED})
        for (int fm = 0; fm < 2; ++fm) {
            DSK_GEOMETRY g{};
            dsk_std_format(&g, FMT_180K, nullptr, nullptr);
            g.dg_datarate = rate;
            g.dg_fm = fm;
            g.dg_noskip = fm;  // both ways of meeting deleted data
            for (dsk_pcyl_t c = 0; c <= std::min(tracks, 84u); ++c)
                for (dsk_phead_t h = 0; h <= std::min(sides, 2u); ++h)
                    for (int k = 0; k < 30; ++k) {
                        DSK_FORMAT id;
                        if (dsk_psecid(d, &g, c, h, &id) != DSKE_OK) break;
                        const size_t len = std::min<size_t>(id.fmt_secsize, buf.size());
                        int deleted = k & 1;
                        dsk_xread(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, len, &deleted);
                        dsk_pread(d, &g, buf.data(), c, h, id.fmt_sector);
                        if (k == 2) {
                            dsk_option_set(d, "ST1", 0x20);
                            dsk_option_set(d, "ST2", 0x20);
                            dsk_xwrite(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, len, 1);
                        }
                    }
        }
    DSK_GEOMETRY g{};
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    dsk_ptrack_autoformat(d, &g, tracks, 0, 0xE5);
    dsk_ptrack_autoformat(d, &g, 0, 1, 0xE5);
    int v;
    dsk_option_get(d, "ST2", &v);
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
        walk_ids(d, tracks, 1);
        dsk_close(&d);
    }
    return 0;
}

}  // namespace fmtfuzz
