// Shared by the image fuzz targets: a scratch file per process and a walk
// that reads every sector an opened disc shows, then writes and formats.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plinth.h"

namespace imgfuzz {

// A private directory, also used as TMP for the compression layer's files.
inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/plinth-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        std::string made = ::mkdtemp(buf.data()) ? buf.data() : "/tmp";
        ::setenv("TMP", made.c_str(), 1);
        return made;
    }();
    return dir;
}

inline std::string write_input(const char *name, const uint8_t *data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Every sector a sector-ID walk finds on each track, at each data rate and
// recording mode, read as normal and as deleted data; then one write with
// status overrides and a format after the last track.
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
                        dsk_xread(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, len,
                                  &deleted);
                        dsk_pread(d, &g, buf.data(), c, h, id.fmt_sector);
                        if (k == 2) {
                            dsk_option_set(d, "ST1", 0x20);
                            dsk_option_set(d, "ST2", 0x20);
                            dsk_xwrite(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                                       len, 1);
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

// The probed geometry, and the first logical sectors read with it.
inline void read_logical(DSK_PDRIVER d) {
    DSK_GEOMETRY g{};
    if (dsk_getgeom(d, &g) != DSKE_OK || g.dg_secsize == 0 || g.dg_secsize > 16384) return;
    std::vector<unsigned char> buf(g.dg_secsize);
    const uint64_t total = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    for (uint64_t s = 0; s < std::min<uint64_t>(total, 32); ++s) dsk_lread(d, &g, buf.data(), dsk_lsect_t(s));
}

// An image of the given class whose first eight bytes carry its signature.
inline int image_input(const char *type, const char *signature, const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (!b.empty()) std::memcpy(b.data(), signature, std::min<size_t>(8, b.size()));
    const std::string path = write_input(type, b.data(), b.size());
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), type, nullptr) == DSKE_OK) {
        read_logical(d);
        walk_ids(d, b.size() > 0x31 ? b[0x30] : 0, b.size() > 0x31 ? b[0x31] : 0);
        dsk_close(&d);
    }
    return 0;
}

}  // namespace imgfuzz
