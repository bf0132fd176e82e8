// CPCEMU DSK and Extended DSK images. Both keep the sector headers the
// controller saw (IDs that need not match the physical position, odd sizes),
// its ST1/ST2 bytes per sector, deleted-data marks and, in Extended DSK,
// several stored copies of a weak sector.
//
// File layout: a 256-byte disc information block, then per track a 256-byte
// track information block followed by its sector data. In DSK every track
// has the size recorded at 0x32; in Extended DSK the table at 0x34 gives
// each track's size in units of 256 bytes (0: the track is absent) and each
// sector entry its own stored length.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ferrule/le.h>

#include "drv.h"

extern "C" const DRV_CLASS dc_dsk;
extern "C" const DRV_CLASS dc_edsk;

namespace {

using ferrule::le16;
using ferrule::put_le16;

constexpr size_t BLOCK = 256;          // disc and track information blocks
constexpr unsigned MAX_ENTRIES = 29;   // sector entries that fit in a track block
constexpr unsigned TABLE_ENTRIES = 204;
constexpr size_t DISC_TRACKS = 0x30, DISC_SIDES = 0x31, DISC_TRACKSIZE = 0x32, DISC_TABLE = 0x34;
constexpr size_t TRK_CYL = 0x10, TRK_SIDE = 0x11, TRK_RATE = 0x12, TRK_MODE = 0x13, TRK_SIZE = 0x14,
                 TRK_COUNT = 0x15, TRK_GAP = 0x16, TRK_FILLER = 0x17, TRK_ENTRIES = 0x18;
// Sector entry: C H R N ST1 ST2 and the stored length (Extended DSK).
constexpr size_t ENT_C = 0, ENT_H = 1, ENT_R = 2, ENT_N = 3, ENT_ST1 = 4, ENT_ST2 = 5, ENT_LEN = 6;
constexpr uint8_t ST2_CONTROL_MARK = 0x40;  // deleted-data address mark
constexpr uint8_t ST2_DATA_CRC = 0x20;      // CRC error in the data field
constexpr unsigned char ST3_READY = 0x20, ST3_WRITE_PROTECT = 0x40;

constexpr char DSK_SIGNATURE[] = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
constexpr char EDSK_SIGNATURE[] = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
constexpr size_t SIGNATURE_LEN = 34;
constexpr char CREATOR[] = "(PLINTH)";
constexpr char TRACK_SIGNATURE[] = "Track-Info\r\n";
constexpr const char *OPTION_NAMES[4] = {"ST0", "ST1", "ST2", "ST3"};

struct DskDriver {
    DSK_DRIVER base;
    std::FILE *fp;
    int32_t readonly;
    int32_t secid_pos;       // entry the last sector-ID read returned; -1 after a miss
    uint8_t disc[BLOCK];     // authoritative while open, written after each format
    uint8_t track[BLOCK];    // last track block loaded; track[0] == 0 when none
    uint8_t status[4];       // ST0..ST3 of the last sector read
    int32_t override_st[4];  // ST0..ST3 for the next write; -1 for none
};

DskDriver *self_of(DSK_DRIVER *d) {
    if (!d || (d->dr_class != &dc_dsk && d->dr_class != &dc_edsk)) return nullptr;
    return reinterpret_cast<DskDriver *>(d);
}

bool extended(const DskDriver *d) { return d->base.dr_class == &dc_edsk; }
unsigned tracks_of(const DskDriver *d) { return d->disc[DISC_TRACKS]; }
unsigned sides_of(const DskDriver *d) { return d->disc[DISC_SIDES]; }

// Only the low three bits of a size code count; larger codes turn up only in
// damaged files and would otherwise shift past any sensible size.
uint32_t code_size(uint8_t n) { return 128u << (n & 7); }

uint64_t track_index(unsigned sides, dsk_pcyl_t c, dsk_phead_t h) {
    return sides > 1 ? uint64_t(c) * 2 + h : uint64_t(c) + h;
}

// Offset of track `index` in the file laid out by `disc`, or -1 when the
// Extended DSK table has no entry for it.
int64_t track_offset(bool ext, const uint8_t *disc, uint64_t index) {
    if (!ext) return int64_t(BLOCK + index * le16(disc + DISC_TRACKSIZE));
    if (index >= TABLE_ENTRIES) return -1;
    int64_t off = BLOCK;
    for (uint64_t i = 0; i < index; ++i) off += int64_t(disc[DISC_TABLE + i]) * 256;
    return off;
}

void clear_status(DskDriver *d) { std::memset(d->status, 0, sizeof d->status); }
void clear_overrides(DskDriver *d) { std::fill(std::begin(d->override_st), std::end(d->override_st), -1); }

const uint8_t *entry(const DskDriver *d, unsigned i) { return d->track + TRK_ENTRIES + 8 * i; }
uint8_t *entry(DskDriver *d, unsigned i) { return d->track + TRK_ENTRIES + 8 * i; }
unsigned entry_count(const DskDriver *d) { return d->track[TRK_COUNT]; }

// The first entry of the loaded track with sector number `r`; it carries the
// status bytes of that sector number.
uint8_t *first_entry(DskDriver *d, dsk_psect_t r) {
    for (unsigned i = 0; i < entry_count(d); ++i)
        if (entry(d, i)[ENT_R] == r) return entry(d, i);
    return nullptr;
}

// Loads the track block of (c, h) and checks it suits the geometry's data
// rate and recording mode: the geometry probe steps through rates and FM on
// the DSKE_NO_ADDRESS_MARK this gives.
dsk_err_t load_track(DskDriver *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, int64_t *track_at) {
    d->track[0] = 0;
    if (!d->fp || c > tracks_of(d) || h > sides_of(d)) return DSKE_SEEK_FAIL;
    const uint64_t index = track_index(sides_of(d), c, h);
    if (extended(d) && index < TABLE_ENTRIES && d->disc[DISC_TABLE + index] == 0) return DSKE_NO_ADDRESS_MARK;
    const int64_t off = track_offset(extended(d), d->disc, index);
    if (off < 0) return DSKE_SEEK_FAIL;
    if (fseeko(d->fp, off_t(off), SEEK_SET) || std::fread(d->track, 1, BLOCK, d->fp) != BLOCK ||
        std::memcmp(d->track, TRACK_SIGNATURE, 10) != 0) {
        d->track[0] = 0;
        return DSKE_NO_ADDRESS_MARK;
    }
    const unsigned n = entry_count(d);
    if (n > MAX_ENTRIES) {  // the entries would run past the block
        d->track[0] = 0;
        return DSKE_BAD_FORMAT;
    }
    // Images from older tools leave rate and mode 0; guess them from the
    // sector layout as the controller would have needed it.
    const uint32_t size = code_size(d->track[TRK_SIZE]);
    unsigned rate = d->track[TRK_RATE], mode = d->track[TRK_MODE];
    if (rate == 0) rate = ((size == 1024 && n > 6) || (size == 512 && n > 14)) ? 2 : 1;
    if (mode == 0) mode = (size == 256 && n == 10) ? 1 : 2;
    bool rate_ok = false;
    switch (rate) {
        case 1: rate_ok = g->dg_datarate == RATE_SD || g->dg_datarate == RATE_DD; break;
        case 2: rate_ok = g->dg_datarate == RATE_HD; break;
        case 3: rate_ok = g->dg_datarate == RATE_ED; break;
        default: break;
    }
    const bool mode_ok = (mode == 1 && g->dg_fm) || (mode == 2 && !g->dg_fm);
    if (!rate_ok || !mode_ok) return DSKE_NO_ADDRESS_MARK;
    *track_at = off;
    return DSKE_OK;
}

struct Found {
    unsigned entry;
    int64_t offset;   // from the start of the sector data
    uint32_t stored;  // bytes the file holds for this sector
};

// Finds sector `r` on the loaded track. Just after a sector-ID read the
// entry it returned is preferred, so that of several sectors sharing a
// number (a common protection) the one under the head is read.
bool find_sector(const DskDriver *d, dsk_psect_t r, Found *f) {
    const int64_t n = entry_count(d);
    const int64_t p = d->secid_pos;
    const bool at_head = p >= 0 && p < n && entry(d, unsigned(p))[ENT_R] == r;
    if (!extended(d)) {
        const uint32_t size = code_size(d->track[TRK_SIZE]);
        for (int64_t i = at_head ? p : 0; i < n; ++i)
            if (entry(d, unsigned(i))[ENT_R] == r) {
                *f = Found{unsigned(i), i * size, size};
                return true;
            }
        return false;
    }
    int64_t offset = 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t *e = entry(d, unsigned(i));
        if ((!at_head || i == p) && e[ENT_R] == r) {
            *f = Found{unsigned(i), offset, le16(e + ENT_LEN)};
            return true;
        }
        offset += le16(e + ENT_LEN);
    }
    return false;
}

struct Located {
    int64_t track_at;  // the track block
    int64_t data_at;   // the sector's first copy
    uint32_t real;     // 128 << N of the sector's entry
    uint32_t stored;
    unsigned copies;
    size_t length;     // bytes to transfer
};

// Finds a sector for a transfer and positions the file at its data. A size
// mismatch gives DSKE_DATA_ERROR with `loc` filled, as the controller reports
// a sector longer or shorter than asked for.
dsk_err_t locate(DskDriver *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_pcyl_t c_exp,
                 dsk_phead_t h_exp, dsk_psect_t r, size_t length, Located *loc) {
    int64_t track_at = 0;
    if (dsk_err_t err = load_track(d, g, c, h, &track_at); err != DSKE_OK) return err;
    Found f;
    if (!find_sector(d, r, &f)) return DSKE_NO_ADDRESS_MARK;
    const uint8_t *e = entry(d, f.entry);
    if (e[ENT_C] != c_exp || e[ENT_H] != h_exp) return DSKE_NO_ADDRESS_MARK;
    dsk_err_t err = DSKE_OK;
    const uint32_t real = code_size(e[ENT_N]);
    if (real < length) {
        length = real;
        err = DSKE_DATA_ERROR;
    } else if (real > length) {
        err = DSKE_DATA_ERROR;
    }
    // Only Extended DSK stores copies; a DSK slot larger than its sector is
    // just unused space.
    const unsigned copies = extended(d) && f.stored >= 2 * real ? f.stored / real : 1;
    *loc = Located{track_at, track_at + int64_t(BLOCK) + f.offset, real, f.stored, copies, length};
    if (fseeko(d->fp, off_t(loc->data_at), SEEK_SET)) return DSKE_SEEK_FAIL;
    return err;
}

dsk_err_t dskimg_open_as(DSK_DRIVER *self, const char *name, const char *signature) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    if (plinth::not_an_image_file(name)) return DSKE_REJECTED;
    d->fp = std::fopen(name, "r+b");
    if (!d->fp) {
        d->readonly = 1;
        d->fp = std::fopen(name, "rb");
    }
    if (!d->fp) return DSKE_REJECTED;
    if (std::fread(d->disc, 1, BLOCK, d->fp) != BLOCK || std::memcmp(d->disc, signature, 8) != 0) {
        std::fclose(d->fp);
        d->fp = nullptr;
        return DSKE_REJECTED;
    }
    d->track[0] = 0;
    d->secid_pos = 0;
    clear_status(d);
    clear_overrides(d);
    return DSKE_OK;
}

dsk_err_t dskimg_creat_as(DSK_DRIVER *self, const char *name, const char *signature) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    d->fp = std::fopen(name, "w+b");
    if (!d->fp) return DSKE_SYSTEM;
    d->readonly = 0;
    std::memset(d->disc, 0, BLOCK);
    std::memcpy(d->disc, signature, SIGNATURE_LEN);
    std::memcpy(d->disc + SIGNATURE_LEN, CREATOR, sizeof CREATOR - 1);
    if (std::fwrite(d->disc, 1, BLOCK, d->fp) != BLOCK || std::fflush(d->fp)) {
        std::fclose(d->fp);
        d->fp = nullptr;
        return DSKE_SYSTEM;
    }
    d->track[0] = 0;
    d->secid_pos = 0;
    clear_status(d);
    clear_overrides(d);
    return DSKE_OK;
}

dsk_err_t dskimg_open_dsk(DSK_DRIVER *self, const char *name) { return dskimg_open_as(self, name, DSK_SIGNATURE); }
dsk_err_t dskimg_open_edsk(DSK_DRIVER *self, const char *name) { return dskimg_open_as(self, name, EDSK_SIGNATURE); }
dsk_err_t dskimg_creat_dsk(DSK_DRIVER *self, const char *name) { return dskimg_creat_as(self, name, DSK_SIGNATURE); }
dsk_err_t dskimg_creat_edsk(DSK_DRIVER *self, const char *name) { return dskimg_creat_as(self, name, EDSK_SIGNATURE); }

dsk_err_t dskimg_close_image(DSK_DRIVER *self) {
    DskDriver *d = self_of(self);
    if (!d) return DSKE_BAD_POINTER;
    if (!d->fp) return DSKE_OK;
    const int rc = std::fclose(d->fp);
    d->fp = nullptr;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

dsk_err_t dskimg_xread_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h,
                           dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length,
                           int *deleted) {
    DskDriver *d = self_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    const bool want_deleted = deleted && *deleted;
    bool skipped = false;
    for (;;) {
        Located loc;
        dsk_err_t err = locate(d, g, c, h, c_exp, h_exp, sector, length, &loc);
        if (err == DSKE_NO_ADDRESS_MARK) {
            d->secid_pos = -1;
            if (skipped) {
                // A read that skipped deleted data ran off the track: carry on
                // over the other side, as a multi-track read does.
                if (!g->dg_nomulti && h == 0 && sides_of(d) != 0) {
                    h = 1;
                    sector = g->dg_secbase;
                    continue;
                }
                return DSKE_NO_DATA;
            }
        }
        if (err != DSKE_OK && err != DSKE_DATA_ERROR) return err;
        const uint8_t *first = first_entry(d, sector);
        if (!first) return DSKE_NO_DATA;
        if (deleted) *deleted = 0;
        if (bool(first[ENT_ST2] & ST2_CONTROL_MARK) != want_deleted) {
            if (!g->dg_noskip) {
                ++sector;
                skipped = true;
                continue;
            }
            if (deleted) *deleted = 1;
        }
        // A sector stored shorter than its size (a protection trick, or a
        // sector the imaging tool could not read) gives what is stored and a
        // data error, never the bytes of the sector after it.
        size_t n = loc.length;
        if (n > loc.stored) {
            n = loc.stored;
            err = DSKE_DATA_ERROR;
        }
        // Weak sectors read differently each time: pick one stored copy.
        if (loc.copies > 1) {
            const int64_t at = loc.data_at + int64_t(std::rand() % int(loc.copies)) * loc.real;
            if (fseeko(d->fp, off_t(at), SEEK_SET)) return DSKE_SEEK_FAIL;
        }
        if (std::fread(buf, 1, n, d->fp) != n) err = DSKE_DATA_ERROR;
        if (first[ENT_ST2] & ST2_DATA_CRC) err = DSKE_DATA_ERROR;
        d->status[0] = 0;
        d->status[1] = first[ENT_ST1];
        d->status[2] = first[ENT_ST2];
        d->status[3] = 0;
        return err;
    }
}

dsk_err_t dskimg_read_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h,
                          dsk_psect_t sector) {
    if (!g) return DSKE_BAD_POINTER;
    return dskimg_xread_sector(self, g, buf, c, h, c, h, sector, g->dg_secsize, nullptr);
}

dsk_err_t write_located(DskDriver *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                        dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length, int deleted) {
    if (d->readonly) return DSKE_READ_ONLY;
    Located loc;
    const dsk_err_t err = locate(d, g, c, h, c_exp, h_exp, sector, length, &loc);
    if (err != DSKE_OK && err != DSKE_DATA_ERROR) return err;  // a size mismatch is fine for a write
    const size_t n = std::min<size_t>({length, loc.length, loc.stored});
    for (unsigned k = 0; k < loc.copies; ++k) {
        if (fseeko(d->fp, off_t(loc.data_at + int64_t(k) * loc.real), SEEK_SET)) return DSKE_SEEK_FAIL;
        if (std::fwrite(buf, 1, n, d->fp) != n) return DSKE_DATA_ERROR;
    }
    uint8_t *first = first_entry(d, sector);
    if (!first) return std::fflush(d->fp) ? DSKE_DATA_ERROR : DSKE_OK;
    const uint8_t st1 = first[ENT_ST1], st2 = first[ENT_ST2];
    if (d->override_st[1] != -1) first[ENT_ST1] = uint8_t(d->override_st[1]);
    if (d->override_st[2] != -1) first[ENT_ST2] = uint8_t(d->override_st[2]);
    if (deleted)
        first[ENT_ST2] |= ST2_CONTROL_MARK;
    else
        first[ENT_ST2] &= uint8_t(~ST2_CONTROL_MARK);
    if (first[ENT_ST1] != st1 || first[ENT_ST2] != st2) {
        if (fseeko(d->fp, off_t(loc.track_at), SEEK_SET)) return DSKE_SEEK_FAIL;
        if (std::fwrite(d->track, 1, BLOCK, d->fp) != BLOCK) return DSKE_DATA_ERROR;
    }
    // Another handle on the same file (an emulated drive, a copier) sees the
    // sector at once.
    if (std::fflush(d->fp)) return DSKE_DATA_ERROR;
    return DSKE_OK;
}

dsk_err_t dskimg_xwrite_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c,
                            dsk_phead_t h, dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector,
                            size_t length, int deleted) {
    DskDriver *d = self_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    const dsk_err_t err = write_located(d, g, buf, c, h, c_exp, h_exp, sector, length, deleted);
    // Status overrides apply to one write only, whatever became of it.
    clear_overrides(d);
    clear_status(d);
    return err;
}

dsk_err_t dskimg_write_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c,
                           dsk_phead_t h, dsk_psect_t sector) {
    if (!g) return DSKE_BAD_POINTER;
    return dskimg_xwrite_sector(self, g, buf, c, h, c, h, sector, g->dg_secsize, 0);
}

uint8_t rate_byte(dsk_rate_t rate) {
    switch (rate) {
        case RATE_HD: return 2;
        case RATE_ED: return 3;
        default: return 1;
    }
}

// Formats one track. Every refusal leaves the disc block as it was, in memory
// and in the file: the new block is built on a copy and replaces the old one
// only once the track and the block are both written.
dsk_err_t dskimg_format_track(DSK_DRIVER *self, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h,
                           const DSK_FORMAT *list, unsigned char filler) {
    DskDriver *d = self_of(self);
    if (!d || !g || !list) return DSKE_BAD_POINTER;
    if (!d->fp) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    // The track order has room for two heads only, and the track count is
    // one byte: anything beyond would land on another track's data.
    if (h > 1 || c > 254) return DSKE_BAD_PARAMETER;

    uint8_t disc[BLOCK];
    std::memcpy(disc, d->disc, BLOCK);
    const unsigned tracks = disc[DISC_TRACKS];
    unsigned sides = disc[DISC_SIDES];
    if (h != 0 && sides == 1) {
        if (tracks > 1) return DSKE_READ_ONLY;  // existing tracks would move
        sides = 2;
    }
    if (sides == 0) sides = 1;
    disc[DISC_SIDES] = uint8_t(sides);

    const uint64_t index = track_index(sides, c, h);
    if (g->dg_sectors > MAX_ENTRIES) return DSKE_OVERRUN;
    uint64_t needed = BLOCK;
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i) needed += list[i].fmt_secsize;

    if (extended(d)) {
        if (index >= TABLE_ENTRIES) return DSKE_BAD_PARAMETER;
        uint8_t *table = disc + DISC_TABLE;
        if (table[index] != 0) {
            if (needed > uint64_t(table[index]) * 256) return DSKE_READ_ONLY;  // never grow a track
        } else {
            // Tracks are added in order; a new one before an existing track
            // would shift that track's data.
            if (index != 0 && table[index - 1] == 0) return DSKE_READ_ONLY;
            for (uint64_t j = index + 1; j < TABLE_ENTRIES; ++j)
                if (table[j] != 0) return DSKE_READ_ONLY;
            const uint64_t units = (needed + 255) / 256;
            if (units > 255) return DSKE_BAD_PARAMETER;
            table[index] = uint8_t(units);
        }
    } else {
        uint32_t tsize = le16(disc + DISC_TRACKSIZE);
        if ((tracks == 0 || (tracks == 1 && sides == 1)) && tsize < needed) {
            if (needed > 0xFFFF) return DSKE_BAD_PARAMETER;
            tsize = uint32_t(needed);
            put_le16(disc + DISC_TRACKSIZE, uint16_t(tsize));
        }
        if (tsize < needed) return DSKE_READ_ONLY;
    }
    const int64_t offset = track_offset(extended(d), disc, index);

    uint8_t trk[BLOCK] = {};
    std::memcpy(trk, TRACK_SIGNATURE, sizeof TRACK_SIGNATURE - 1);
    trk[TRK_CYL] = uint8_t(c);
    trk[TRK_SIDE] = uint8_t(h);
    trk[TRK_RATE] = rate_byte(g->dg_datarate);
    trk[TRK_MODE] = g->dg_fm ? 1 : 2;
    trk[TRK_SIZE] = dsk_get_psh(g->dg_sectors ? list[0].fmt_secsize : g->dg_secsize);
    trk[TRK_COUNT] = uint8_t(g->dg_sectors);
    trk[TRK_GAP] = g->dg_fmtgap;
    trk[TRK_FILLER] = filler;
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i) {
        uint8_t *e = trk + TRK_ENTRIES + 8 * i;
        e[ENT_C] = uint8_t(list[i].fmt_cylinder);
        e[ENT_H] = uint8_t(list[i].fmt_head);
        e[ENT_R] = uint8_t(list[i].fmt_sector);
        e[ENT_N] = dsk_get_psh(list[i].fmt_secsize);
        if (extended(d)) put_le16(e + ENT_LEN, uint16_t(list[i].fmt_secsize));
    }

    if (fseeko(d->fp, off_t(offset), SEEK_SET) || std::fwrite(trk, 1, BLOCK, d->fp) != BLOCK)
        return DSKE_READ_ONLY;
    uint8_t fill[4096];
    std::memset(fill, filler, sizeof fill);
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i)
        for (size_t left = list[i].fmt_secsize; left > 0;) {
            const size_t n = std::min(left, sizeof fill);
            if (std::fwrite(fill, 1, n, d->fp) != n) return DSKE_SYSTEM;
            left -= n;
        }

    if (c >= tracks) disc[DISC_TRACKS] = uint8_t(c + 1);
    if (fseeko(d->fp, 0, SEEK_SET) || std::fwrite(disc, 1, BLOCK, d->fp) != BLOCK || std::fflush(d->fp))
        return DSKE_READ_ONLY;
    std::memcpy(d->disc, disc, BLOCK);
    d->track[0] = 0;
    if (g->dg_heads < sides_of(d)) g->dg_heads = sides_of(d);
    if (g->dg_cylinders < tracks_of(d)) g->dg_cylinders = tracks_of(d);
    return DSKE_OK;
}

dsk_err_t dskimg_secid(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *result) {
    DskDriver *d = self_of(self);
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (!d->fp) return DSKE_NOT_READY;
    if (c >= tracks_of(d) || h >= sides_of(d)) return DSKE_NO_ADDRESS_MARK;
    int64_t track_at = 0;
    if (dsk_err_t err = load_track(d, g, c, h, &track_at); err != DSKE_OK) return err;
    const unsigned n = entry_count(d);
    if (n == 0) return DSKE_NO_ADDRESS_MARK;
    d->secid_pos = d->secid_pos == INT32_MAX ? 0 : d->secid_pos + 1;
    const uint8_t *e = entry(d, unsigned(d->secid_pos) % n);
    *result = DSK_FORMAT{e[ENT_C], e[ENT_H], e[ENT_R], code_size(e[ENT_N])};
    clear_status(d);
    return DSKE_OK;
}

// A cylinder equal to the track count is accepted, so that a new track can
// be formatted after the last one.
dsk_err_t dskimg_xseek(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    DskDriver *d = self_of(self);
    if (!d || !g) return DSKE_BAD_POINTER;
    if (!d->fp) return DSKE_NOT_READY;
    if (c > tracks_of(d) || h > sides_of(d)) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t dskimg_status(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    DskDriver *d = self_of(self);
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (!d->fp) *result &= uint8_t(~ST3_READY);
    if (d->readonly) *result |= ST3_WRITE_PROTECT;
    return DSKE_OK;
}

int option_index(const char *name) {
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, OPTION_NAMES[i]) == 0) return i;
    return -1;
}

dsk_err_t dskimg_option_enum(DSK_DRIVER *self, int index, char **name) {
    if (!self_of(self) || !name) return DSKE_BAD_POINTER;
    if (index < 0 || index > 3) return DSKE_NO_OPTION;
    *name = const_cast<char *>(OPTION_NAMES[index]);
    return DSKE_OK;
}

// ST1 and ST2 set here go into the sector entry of the next write, so that a
// copier can reproduce the controller status of the original disc.
dsk_err_t dskimg_option_set(DSK_DRIVER *self, const char *name, int value) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    const int i = option_index(name);
    if (i < 0) return DSKE_NO_OPTION;
    d->override_st[i] = value;
    return DSKE_OK;
}

dsk_err_t dskimg_option_get(DSK_DRIVER *self, const char *name, int *value) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    const int i = option_index(name);
    if (i < 0) return DSKE_NO_OPTION;
    if (value) *value = d->status[i];
    return DSKE_OK;
}

}  // namespace

extern "C" const DRV_CLASS dc_dsk = {
    .dc_selfsize = sizeof(DskDriver),
    .dc_drvname = "dsk",
    .dc_description = "CPCEMU .DSK driver",
    .dc_open = dskimg_open_dsk,
    .dc_creat = dskimg_creat_dsk,
    .dc_close = dskimg_close_image,
    .dc_read = dskimg_read_sector,
    .dc_write = dskimg_write_sector,
    .dc_format = dskimg_format_track,
    .dc_getgeom = nullptr,
    .dc_secid = dskimg_secid,
    .dc_xseek = dskimg_xseek,
    .dc_status = dskimg_status,
    .dc_xread = dskimg_xread_sector,
    .dc_xwrite = dskimg_xwrite_sector,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = dskimg_option_enum,
    .dc_option_set = dskimg_option_set,
    .dc_option_get = dskimg_option_get,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};

extern "C" const DRV_CLASS dc_edsk = {
    .dc_selfsize = sizeof(DskDriver),
    .dc_drvname = "edsk",
    .dc_description = "Extended .DSK driver",
    .dc_open = dskimg_open_edsk,
    .dc_creat = dskimg_creat_edsk,
    .dc_close = dskimg_close_image,
    .dc_read = dskimg_read_sector,
    .dc_write = dskimg_write_sector,
    .dc_format = dskimg_format_track,
    .dc_getgeom = nullptr,
    .dc_secid = dskimg_secid,
    .dc_xseek = dskimg_xseek,
    .dc_status = dskimg_status,
    .dc_xread = dskimg_xread_sector,
    .dc_xwrite = dskimg_xwrite_sector,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = dskimg_option_enum,
    .dc_option_set = dskimg_option_set,
    .dc_option_get = dskimg_option_get,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
