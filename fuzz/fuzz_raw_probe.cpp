// Arbitrary bytes as a raw image: the geometry probe, the four boot-sector
// tests on the first 512 bytes, then sector reads with what was probed, and
// a write whose bytes every later read through the handle must show. A
// probed geometry is always one a disc can have.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

const std::string &image_path() {
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fuzz_raw_probe." + std::to_string(::getpid()) + ".img";
    }();
    return path;
}

void read_some(DSK_PDRIVER dsk, const DSK_GEOMETRY &g) {
    // Sector sizes a boot sector can claim run to gigabytes; a real disc's stop at 16K.
    if (g.dg_secsize == 0 || g.dg_secsize > 16384) return;
    std::vector<unsigned char> buf(g.dg_secsize);
    const uint64_t total = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    for (uint64_t s = 0; s < std::min<uint64_t>(total, 32); ++s) dsk_lread(dsk, &g, buf.data(), dsk_lsect_t(s));
    if (total > 0) dsk_lread(dsk, &g, buf.data(), dsk_lsect_t(std::min<uint64_t>(total - 1, UINT32_MAX)));
    std::vector<unsigned char> track(size_t(g.dg_secsize) * std::min<dsk_psect_t>(g.dg_sectors, 64));
    if (g.dg_sectors <= 64) dsk_ltread(dsk, &g, track.data(), 0);
}

bool sane(const DSK_GEOMETRY &g, size_t file) {
    bool size_ok = false;
    for (uint32_t s = 128; s <= 8192; s <<= 1) size_ok |= g.dg_secsize == s;
    const uint64_t bytes = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors * g.dg_secsize;
    return size_ok && g.dg_cylinders && g.dg_heads && g.dg_sectors && bytes / 128 <= file;
}

// A sector written, then read back with its neighbours, through the handle.
void write_and_check(DSK_PDRIVER dsk, const DSK_GEOMETRY &g, size_t file) {
    const uint64_t total = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    if (total < 3 || uint64_t(g.dg_secsize) * 3 > file) return;
    std::vector<unsigned char> mine(g.dg_secsize, 0xA5), before(g.dg_secsize), after(g.dg_secsize), back(g.dg_secsize);
    if (dsk_lread(dsk, &g, before.data(), 0) != DSKE_OK || dsk_lread(dsk, &g, after.data(), 2) != DSKE_OK) return;
    if (dsk_lwrite(dsk, &g, mine.data(), 1) != DSKE_OK) return;
    if (dsk_lread(dsk, &g, back.data(), 1) != DSKE_OK || back != mine) std::abort();
    if (dsk_lread(dsk, &g, back.data(), 0) != DSKE_OK || back != before) std::abort();
    if (dsk_lread(dsk, &g, back.data(), 2) != DSKE_OK || back != after) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> boot(512, 0);
    std::copy_n(data, std::min<size_t>(size, 512), boot.begin());
    for (auto test : {dg_bpb2geom, dg_spec2geom, dg_label2geom, dg_typebyte2geom}) {
        DSK_GEOMETRY g{};
        test(&g, boot.data());
    }

    FILE *f = std::fopen(image_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    DSK_PDRIVER dsk = nullptr;
    if (dsk_open(&dsk, image_path().c_str(), "raw", nullptr) == DSKE_OK) {
        DSK_GEOMETRY g{};
        if (dsk_getgeom(dsk, &g) == DSKE_OK) {
            if (!sane(g, size)) std::abort();
            read_some(dsk, g);
            write_and_check(dsk, g, size);
        }
        dsk_close(&dsk);
    }
    std::remove(image_path().c_str());
    return 0;
}
