/*
 * Reads finished images back for the tests, without using the program's own writing code.
 * raw_copy() flattens any image Plinth can open into sectors in logical order, and read_cpm()
 * rebuilds the files from those bytes through the CP/M directory alone. The FAT helpers follow
 * cluster chains in the same flat copy.
 */
#include "discread.h"

#include <plinth.h>

#include <stdlib.h>

#include <filesystem>

namespace dmtest {

TempDir::TempDir() {
    char tmpl[] = "/tmp/discmint-test-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

Bytes raw_copy(const std::string &image) {
    DSK_PDRIVER d = nullptr;
    Bytes raw;
    if (dsk_open(&d, image.c_str(), nullptr, nullptr)) return raw;
    DSK_GEOMETRY g;
    if (dsk_getgeom(d, &g) == DSKE_OK) {
        const unsigned n = g.dg_cylinders * g.dg_heads * g.dg_sectors;
        raw.resize(size_t(n) * g.dg_secsize);
        for (unsigned s = 0; s < n; ++s)
            if (dsk_lread(d, &g, &raw[size_t(s) * g.dg_secsize], s)) {
                // One bad sector empties the result, so callers never see a partial disc.
                raw.clear();
                break;
            }
    }
    dsk_close(&d);
    return raw;
}

CpmDisc read_cpm(const Bytes &raw, bool wide) {
    // 180k: one reserved track of 9 sectors, 1K blocks, 2 directory blocks;
    // 720k: two reserved tracks, 2K blocks, 4 directory blocks.
    const size_t data_start = (wide ? 18 : 9) * 512;
    CpmDisc disc;
    disc.block_size = wide ? 2048 : 1024;
    const size_t dir_len = size_t(wide ? 4 : 2) * size_t(disc.block_size);
    if (raw.size() < data_start + dir_len) return disc;
    disc.dir.assign(raw.begin() + long(data_start), raw.begin() + long(data_start + dir_len));
    std::map<std::string, std::map<int, int>> extents;  // name -> extent -> entry
    for (int i = 0; i < int(dir_len / 32); ++i) {
        const uint8_t *e = &disc.dir[size_t(i) * 32];
        // Only entries of user 0 count; labels, date stamps and erased entries have other values
        // here.
        if (e[0] != 0) continue;
        extents[std::string(e + 1, e + 12)][(e[14] & 0x3F) * 32 + (e[12] & 0x1F)] = i;
    }
    for (auto &[name, ext] : extents) {
        CpmFile f;
        int expect = 0;
        const uint8_t *last = nullptr;
        for (auto [x, i] : ext) {
            // A gap in the extent numbers ends the file at that point.
            if (x != expect++) break;
            const uint8_t *e = &disc.dir[size_t(i) * 32];
            f.entries.push_back(i);
            last = e;
            Bytes records;
            for (int k = 0; k < (wide ? 8 : 16); ++k) {
                const int b = wide ? e[16 + 2 * k] | e[17 + 2 * k] << 8 : e[16 + k];
                if (!b) continue;
                f.blocks.push_back(b);
                const size_t at = data_start + size_t(b) * size_t(disc.block_size);
                if (at + size_t(disc.block_size) <= raw.size())
                    records.insert(records.end(), raw.begin() + long(at), raw.begin() + long(at) + disc.block_size);
            }
            records.resize(size_t(e[15]) * 128);
            f.data.insert(f.data.end(), records.begin(), records.end());
        }
        // Byte 13 is the number of bytes used in the last record, with 0 meaning a full one. For
        // 49179 bytes there are 385 records: 49280 - 128 + 27.
        if (last && last[13] && f.data.size() >= 128) f.data.resize(f.data.size() - 128 + last[13]);
        disc.files[name] = std::move(f);
    }
    return disc;
}

int fat_entry(const Bytes &raw, int n) {
    const uint8_t *fat = &raw[512];
    const uint8_t *p = fat + n * 3 / 2;
    // Two 12-bit entries share three bytes. Entry 3 starts at byte 4 and takes its high nibble
    // plus all of byte 5.
    return (n & 1) ? (p[0] >> 4 | p[1] << 4) : (p[0] | (p[1] & 0x0F) << 8);
}

std::vector<int> fat_chain(const Bytes &raw, int first) {
    std::vector<int> chain;
    // The limit of 4096 stops a chain that loops.
    for (int c = first; c >= 2 && c < 0xFF0 && chain.size() < 4096; c = fat_entry(raw, c)) chain.push_back(c);
    return chain;
}

}  // namespace dmtest
