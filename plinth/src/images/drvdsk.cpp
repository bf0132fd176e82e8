// CPCEMU DSK and Extended DSK images. Both keep the sector headers the
// controller saw (IDs that need not match the physical position, odd sizes),
// its ST1/ST2 bytes per sector, deleted-data marks and, in Extended DSK,
// several stored copies of a weak sector and the gap bytes some dumps keep.
//
// File layout: a 256-byte disc information block, then per track a track
// information block followed by its sector data. In DSK every track has the
// size recorded at 0x32; in Extended DSK the table at 0x34 gives each track's
// size in units of 256 bytes (0: the track is absent) and each sector entry
// its own stored length. The track block is 256 bytes unless its sector list
// runs past 0x100 (protection tracks of 30 to 255 small sectors): then the
// data start at the next 256-byte boundary after the list.
//
// Some imaging tools append a block after the last track ("Offset-Info",
// the position of each sector on the track). It is no part of any track: a
// format that adds a track moves it on, and dsk_pimage_record/set carry it
// over to a copy.
//
// No read or write ever leaves the track the table (or the DSK track size)
// gives: a sector list that claims more than that is a data error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <ferrule/le.h>

#include "core/drv.h"
#include "drvdsk.h"
#include "core/fileio.h"

extern "C" const DRV_CLASS dc_dsk;
extern "C" const DRV_CLASS dc_edsk;

namespace {

using ferrule::le16;
using ferrule::put_le16;

constexpr size_t kBlock = 256;                   // disc information block; the track block's unit
constexpr unsigned kMaxEntries = 255;            // the count byte's limit
constexpr unsigned kFormatEntries = 29;          // what fits the 256-byte block a plain format writes
constexpr size_t kMaxTrack = 65536;              // a DSK track size or an Extended DSK table entry can say no more
constexpr size_t kWindow = plinth::kFileWindow;  // read at a time; holds any track
constexpr uint8_t kNoEntry = 0xFF;               // entries are numbered 0 to 254
static_assert(kWindow >= kMaxTrack && kMaxEntries <= kNoEntry);
constexpr unsigned kTableEntries = 204;
constexpr size_t kDiscTracks = 0x30, kDiscSides = 0x31, kDiscTracksize = 0x32, kDiscTable = 0x34;
constexpr size_t kTrkCyl = 0x10, kTrkSide = 0x11, kTrkRate = 0x12, kTrkMode = 0x13, kTrkSize = 0x14, kTrkCount = 0x15,
                 kTrkGap = 0x16, kTrkFiller = 0x17, kTrkEntries = 0x18;
// Sector entry: C H R N ST1 ST2 and the stored length (Extended DSK).
constexpr size_t kEntC = 0, kEntH = 1, kEntR = 2, kEntN = 3, kEntSt1 = 4, kEntSt2 = 5, kEntLen = 6;
constexpr uint8_t ST2_CONTROL_MARK = 0x40;  // deleted-data address mark
constexpr uint8_t ST2_DATA_CRC = 0x20;      // CRC error in the data field
constexpr unsigned char ST3_READY = 0x20, ST3_WRITE_PROTECT = 0x40;

constexpr char kDskSignature[] = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
constexpr char kEdskSignature[] = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
constexpr size_t kSignatureLen = 34;
constexpr char kCreator[] = "(PLINTH)";
constexpr char kTrackSignature[] = "Track-Info\r\n";
constexpr const char *kOptionNames[4] = {"ST0", "ST1", "ST2", "ST3"};

struct DskDriver {
    DSK_DRIVER base;
    int fd;
    bool have_file;
    int32_t readonly;
    int32_t secid_pos;       // entry the last sector-ID read returned; -1 after a miss
    uint8_t disc[kBlock];    // authoritative while open, written after each format
    uint8_t status[4];       // ST0..ST3 of the last sector read
    int32_t override_st[4];  // ST0..ST3 for the next write; -1 for none
    // File bytes read in one go, so that reading a disc track by track costs
    // one host read per few dozen tracks. Every write through the handle
    // lands in it too (or empties it when the write failed), so it stays
    // true to the file.
    uint8_t *window;  // kWindow bytes and the slack once allocated
    int64_t window_at;
    size_t window_len;  // 0: empty
    // The track read last, block and data, as it lies in the window: kept
    // while the handle stays on that track and dropped by every write and
    // format; null when none.
    const uint8_t *track;
    dsk_pcyl_t track_c;
    dsk_phead_t track_h;
    int64_t track_at;     // file offset of the block
    uint32_t track_len;   // bytes the image gives the track, block included
    uint32_t track_have;  // bytes of it the file holds
    uint32_t block_len;   // bytes of the block (256, more for a long list)
    uint8_t rate, mode;   // as recorded, or guessed where the block leaves them unknown
    uint8_t suited;       // what suits() answers, bit 2 * dg_datarate + (dg_fm ? 1 : 0)
    // Extended DSK: where each track starts, from the table in `disc`; kept
    // with it, as reading a disc asks for every track in turn.
    uint32_t ext_at[kTableEntries];
    uint8_t first_with[256];  // the first entry of each sector number; kNoEntry for none
    // The entry of each sector number that only one entry has, when that
    // sector reads whole at its place (see `plain`); kNoEntry for any other.
    // A sector read finds nearly every sector of a disc here.
    uint8_t only[256];
    uint32_t data_off[kMaxEntries];  // each sector's data, from track_at (at most the track's length)
    // The size of a sector that reads whole at its place: its header gives
    // the track's own cylinder and head, one whole copy lies in the track and
    // in the file, and it has no deleted-data mark or CRC error. 0 for any
    // other, which a read takes the long way.
    uint32_t plain[kMaxEntries];
};

DskDriver *self_of(DSK_DRIVER *d) {
    if (!d || (d->dr_class != &dc_dsk && d->dr_class != &dc_edsk)) return nullptr;
    return reinterpret_cast<DskDriver *>(d);
}

bool extended(const DskDriver *d) { return d->base.dr_class == &dc_edsk; }
unsigned tracks_of(const DskDriver *d) { return d->disc[kDiscTracks]; }
unsigned sides_of(const DskDriver *d) { return d->disc[kDiscSides]; }

// Size codes up to 8 (32K headers on protection tracks that really hold
// about 6K) are taken as they stand; anything larger turns up only in damaged
// files and counts as 8.
uint32_t code_size(uint8_t n) { return 128u << std::min<uint8_t>(n, 8); }

size_t block_len_for(unsigned entries) {
    return std::max(kBlock, (kTrkEntries + 8 * entries + kBlock - 1) / kBlock * kBlock);
}

uint64_t track_index(unsigned sides, dsk_pcyl_t c, dsk_phead_t h) {
    return sides > 1 ? uint64_t(c) * 2 + h : uint64_t(c) + h;
}

// Offset of track `index` in the file laid out by `disc`, or -1 when the
// Extended DSK table has no entry for it.
int64_t track_offset(bool ext, const uint8_t *disc, uint64_t index) {
    if (!ext) return int64_t(kBlock + index * le16(disc + kDiscTracksize));
    if (index >= kTableEntries) return -1;
    int64_t off = kBlock;
    for (uint64_t i = 0; i < index; ++i) off += int64_t(disc[kDiscTable + i]) * 256;
    return off;
}

void index_tracks(DskDriver *d) {
    uint32_t at = kBlock;
    for (unsigned i = 0; i < kTableEntries; ++i) {
        d->ext_at[i] = at;
        at += uint32_t(d->disc[kDiscTable + i]) * 256;
    }
}

// Where the tracks end: the bytes some imaging tools append (an
// "Offset-Info" block) start there. In Extended DSK every entry of the table
// counts, even past the header's track count: its bytes are a track's, never
// a trailer to move.
uint64_t tracks_end(bool ext, const uint8_t *disc) {
    if (!ext) return kBlock + uint64_t(disc[kDiscTracks]) * disc[kDiscSides] * le16(disc + kDiscTracksize);
    uint64_t end = kBlock;
    for (unsigned i = 0; i < kTableEntries; ++i) end += uint64_t(disc[kDiscTable + i]) * 256;
    return end;
}

// -1 when the host cannot say.
int64_t file_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

void clear_status(DskDriver *d) { std::memset(d->status, 0, sizeof d->status); }
void clear_overrides(DskDriver *d) { std::fill(std::begin(d->override_st), std::end(d->override_st), -1); }
void drop_track(DskDriver *d) { d->track = nullptr; }

const uint8_t *entry(const DskDriver *d, unsigned i) { return d->track + kTrkEntries + 8 * i; }
unsigned entry_count(const DskDriver *d) { return d->track[kTrkCount]; }

// The stored length entry i of the loaded track gives (DSK: the track's
// slot), and the part of it inside the track.
uint32_t claimed_by(const DskDriver *d, unsigned i) {
    return extended(d) ? le16(entry(d, i) + kEntLen) : code_size(d->track[kTrkSize]);
}
uint32_t in_track(const DskDriver *d, unsigned i) { return std::min(claimed_by(d, i), d->track_len - d->data_off[i]); }

using plinth::read_at;

bool write_at(int fd, const void *buf, size_t n, int64_t at) { return plinth::write_at(fd, buf, n, uint64_t(at)) == n; }

// Writes n bytes at `at` and keeps the window true to the file: the bytes
// land in it where they overlap it, and a failed write empties it, as what
// reached the file is not known.
bool put(DskDriver *d, const void *buf, size_t n, int64_t at) {
    const bool ok = write_at(d->fd, buf, n, at);
    if (!ok) {
        d->window_len = 0;
    } else if (d->window_len) {
        const int64_t from = std::max(at, d->window_at);
        const int64_t to = std::min(at + int64_t(n), d->window_at + int64_t(d->window_len));
        if (from < to)
            std::memcpy(d->window + (from - d->window_at), static_cast<const uint8_t *>(buf) + (from - at),
                        size_t(to - from));
    }
    return ok;
}

// Makes the window hold the n bytes at `at` as far as the file has them;
// false without memory for it. The new window runs on from there, or, for a
// place before the old window, ends there: reading a disc forwards or
// backwards reads each part of the file once.
bool window_on(DskDriver *d, int64_t at, size_t n) {
    if (d->window_len && at >= d->window_at && uint64_t(at - d->window_at) + n <= d->window_len) return true;
    if (!d->window) {
        d->window = plinth::new_window(kWindow + plinth::kWindowSlack);
        if (!d->window) return false;
    }
    const int64_t end = d->window_at + int64_t(d->window_len);
    if (d->window_len && at >= d->window_at && at < end) {
        // A track the window cuts off: its start (less than a track, so it
        // fits the slack) moves to the front and a whole window is read on
        // from where the old one ended, so that each byte of a disc read in
        // order is read from the file once.
        const size_t keep = size_t(end - at);
        static_assert(kMaxTrack <= plinth::kWindowSlack);
        std::memmove(d->window, d->window + (at - d->window_at), keep);
        d->window_at = at;
        d->window_len = keep + read_at(d->fd, d->window + keep, kWindow, uint64_t(end));
        return true;
    }
    int64_t start = at;
    if (d->window_len && at < d->window_at) start = std::max<int64_t>(0, at + int64_t(n) - int64_t(kWindow));
    d->window_at = start;
    d->window_len = read_at(d->fd, d->window, kWindow, start);
    return true;
}

// A head the image has: on a one-sided image head 1 has no tracks (it must
// not read as the next cylinder).
bool head_present(const DskDriver *d, dsk_phead_t h) { return h < sides_of(d); }

// The data rate and recording mode the track block records, with junk read
// as unknown: older writers left bytes 0x12 and 0x13 unused, filled with the
// format filler (0xE5 on a +3 disc).
unsigned rate_of(const uint8_t *trk) { return trk[kTrkRate] > 3 ? 0 : trk[kTrkRate]; }
unsigned mode_of(const uint8_t *trk) { return trk[kTrkMode] > 2 ? 0 : trk[kTrkMode]; }

// The geometries a track of data rate `rate` and recording mode `mode`
// (as the track block numbers them) can be read with, as suits() tests them.
uint8_t suited_by(unsigned rate, unsigned mode) {
    auto bit = [](dsk_rate_t r, bool fm) { return uint8_t(1u << (2 * unsigned(r) + fm)); };
    uint8_t rates = 0;
    switch (rate) {
        case 1: rates = bit(RATE_SD, false) | bit(RATE_DD, false); break;
        case 2: rates = bit(RATE_HD, false); break;
        case 3: rates = bit(RATE_ED, false); break;
        default: break;
    }
    if (mode == 1) return uint8_t(rates << 1);  // FM: the odd bits
    return mode == 2 ? rates : 0;
}

// Works out, for the sector list of the track just found (n entries, the
// data from offset `at`, `len` bytes in all of which the file holds
// `have`), where each sector's data lie, which entry comes first for each
// sector number, and which sectors read whole at their place. A disc read
// comes through here once a track, so the entry's eight bytes are taken in
// one load, the format is a template argument, and the test runs without
// branches: nearly every entry passes it.
template <bool kExtended>
void index_entries(DskDriver *d, dsk_pcyl_t c, dsk_phead_t h, unsigned n, uint32_t at, uint32_t len, uint32_t have,
                   uint32_t slot) {
    // 32 bits hold every offset here: a track is at most 64K long, and 255
    // entries of at most 64K each run to under 2^24. A header names a
    // cylinder and head below 256; any other position matches none.
    const uint64_t here = c < 256 && h < 256 ? uint64_t(c) | uint64_t(h) << 8 : 0x10000;
    // Locals, not fields: the byte stores into first_with and only would
    // otherwise make the compiler fetch every field again on each entry.
    const uint8_t *e = entry(d, 0);
    uint8_t *first_with = d->first_with, *only = d->only;
    uint32_t *data_off = d->data_off, *plain_size = d->plain;
    std::memset(first_with, kNoEntry, sizeof d->first_with);
    std::memset(only, kNoEntry, sizeof d->only);
    for (unsigned i = 0; i < n; ++i, e += 8) {
        const uint64_t v = ferrule::le64(e);  // C H R N ST1 ST2 and the stored length
        const unsigned r = unsigned(v >> 16) & 0xFF, size_code = unsigned(v >> 24) & 0xFF;
        const unsigned st2 = unsigned(v >> 40) & 0xFF;
        const uint32_t claimed = kExtended ? uint32_t(v >> 48) : slot;
        const uint32_t data = std::min(at, len);
        at += claimed;
        const uint32_t real = 128u << std::min(size_code, 8u);
        // Read whole at its place: its header names this track; its claimed
        // length lies inside the track and holds the sector once (Extended
        // DSK stores weak copies one after another), all of it in the file;
        // no deleted-data mark or CRC error.
        const bool plain = ((v & 0xFFFF) == here) & (data + claimed <= len) & (claimed >= real) &
                           (data + real <= have) & (!kExtended | (claimed < 2 * real)) &
                           !(st2 & (ST2_CONTROL_MARK | ST2_DATA_CRC));
        data_off[i] = data;
        plain_size[i] = plain ? real : 0;
        const uint8_t first = first_with[r];
        first_with[r] = first == kNoEntry ? uint8_t(i) : first;
        // A number two sectors share is the full search's to decide.
        only[r] = first == kNoEntry && plain ? uint8_t(i) : kNoEntry;
    }
}

// Finds track (c, h) in the window, reading the window unless it holds the
// track already, and works out where each sector's data lie inside it and
// which entry comes first for each sector number.
dsk_err_t find_block(DskDriver *d, dsk_pcyl_t c, dsk_phead_t h) {
    if (!d->have_file || c > tracks_of(d) || h > sides_of(d)) {
        drop_track(d);
        return DSKE_SEEK_FAIL;
    }
    if (c >= tracks_of(d) || !head_present(d, h)) {
        drop_track(d);
        return DSKE_NO_ADDRESS_MARK;
    }
    const uint64_t index = track_index(sides_of(d), c, h);
    drop_track(d);
    if (extended(d) && (index >= kTableEntries || d->disc[kDiscTable + index] == 0)) return DSKE_NO_ADDRESS_MARK;
    const int64_t off = extended(d) ? d->ext_at[index] : track_offset(false, d->disc, index);
    const uint32_t len = extended(d) ? uint32_t(d->disc[kDiscTable + index]) * 256 : le16(d->disc + kDiscTracksize);
    if (off < 0) return DSKE_SEEK_FAIL;
    const size_t want = std::max<size_t>(len, kBlock);
    if (!window_on(d, off, want)) return DSKE_NO_MEMORY;
    const uint64_t end = uint64_t(d->window_at) + d->window_len;
    const size_t have = uint64_t(off) < end ? size_t(std::min<uint64_t>(want, end - uint64_t(off))) : 0;
    d->track = d->window + (off - d->window_at);
    if (have < kBlock || std::memcmp(d->track, kTrackSignature, 10) != 0) {
        drop_track(d);
        return DSKE_NO_ADDRESS_MARK;
    }
    const unsigned n = entry_count(d);
    const size_t blen = block_len_for(n);
    if (blen > len) {  // the sector list runs out of its own track
        drop_track(d);
        return DSKE_BAD_FORMAT;
    }
    if (have < blen) {
        drop_track(d);
        return DSKE_NO_ADDRESS_MARK;
    }
    const uint32_t slot = code_size(d->track[kTrkSize]);
    const uint32_t track_have = uint32_t(std::min<size_t>(have, len));
    if (extended(d))
        index_entries<true>(d, c, h, n, uint32_t(blen), len, track_have, slot);
    else
        index_entries<false>(d, c, h, n, uint32_t(blen), len, track_have, slot);
    // Images from older tools leave rate and mode unknown; guess them from
    // the sector layout as the controller would have needed it.
    unsigned rate = rate_of(d->track), mode = mode_of(d->track);
    if (rate == 0) rate = ((slot == 1024 && n > 6) || (slot == 512 && n > 14)) ? 2 : 1;
    if (mode == 0) mode = (slot == 256 && n == 10) ? 1 : 2;
    d->rate = uint8_t(rate);
    d->mode = uint8_t(mode);
    d->suited = suited_by(rate, mode);
    d->track_c = c;
    d->track_h = h;
    d->track_at = off;
    d->track_len = len;
    d->track_have = uint32_t(track_have);
    d->block_len = uint32_t(blen);
    return DSKE_OK;
}

// Copies up to n bytes at `at` in the loaded track; fewer where the file
// ends inside the track.
size_t from_track(const DskDriver *d, void *buf, size_t n, uint64_t at) {
    const size_t got = at < d->track_have ? size_t(std::min<uint64_t>(n, d->track_have - at)) : 0;
    if (got) std::memcpy(buf, d->track + at, got);
    return got;
}

// Track (c, h) loaded, as find_block gives it. A track stays held only
// while nothing that could move it or refuse it (a format, a write, a close)
// has happened, so it needs no checks again: reading a disc sector by sector
// comes through here.
inline dsk_err_t load_block(DskDriver *d, dsk_pcyl_t c, dsk_phead_t h) {
    if (d->track && d->track_c == c && d->track_h == h) return DSKE_OK;
    return find_block(d, c, h);
}

// Checks the loaded track suits the geometry's data rate and recording mode:
// the geometry probe steps through rates and FM on the DSKE_NO_ADDRESS_MARK
// this gives. A sector read asks once a sector, so the answers are worked
// out with the track (suited_by).
bool suits(const DskDriver *d, const DSK_GEOMETRY *g) {
    const unsigned rate = unsigned(g->dg_datarate);  // any integer from a C caller
    return rate <= RATE_ED && (d->suited >> (2 * rate + (g->dg_fm ? 1 : 0))) & 1;
}

dsk_err_t load_track(DskDriver *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    if (dsk_err_t err = load_block(d, c, h); err != DSKE_OK) return err;
    return suits(d, g) ? DSKE_OK : DSKE_NO_ADDRESS_MARK;
}

// Finds sector `r` on the loaded track. Of several sectors sharing a number
// (a common protection: a short sector 01 ahead of the real one), the one
// of the size asked for is taken, as the controller matches the size code
// too; `size` 0 asks for none. Just after a sector-ID read the entry it
// returned is preferred, so that the one under the head is read; failing a
// sector of the size, the first with the number is.
bool find_sector(const DskDriver *d, dsk_psect_t r, size_t size, unsigned *found) {
    const int64_t n = entry_count(d);
    const int64_t p = d->secid_pos;
    auto sized = [&](int64_t i) { return size == 0 || code_size(entry(d, unsigned(i))[kEntN]) == size; };
    const bool at_head = p >= 0 && p < n && entry(d, unsigned(p))[kEntR] == r;
    if (at_head && sized(p)) {
        *found = unsigned(p);
        return true;
    }
    if (r >= std::size(d->first_with) || d->first_with[r] == kNoEntry) return false;
    for (int64_t i = d->first_with[r]; i < n; ++i)
        if (entry(d, unsigned(i))[kEntR] == r && sized(i)) {
            *found = unsigned(i);
            return true;
        }
    *found = at_head ? unsigned(p) : d->first_with[r];
    return true;
}

struct Located {
    unsigned entry;   // the entry whose data are transferred; it carries their status
    int64_t data_at;  // the sector's first copy
    uint32_t real;    // 128 << N of the sector's entry
    uint32_t stored;  // bytes stored for it inside the track
    bool fits;        // the whole stored length lies inside the track
    unsigned copies;
    size_t length;  // bytes to transfer
};

// Finds a sector for a transfer. A size mismatch gives DSKE_DATA_ERROR with
// `loc` filled, as the controller reports a sector longer or shorter than
// asked for.
dsk_err_t locate(DskDriver *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_pcyl_t c_exp, dsk_phead_t h_exp,
                 dsk_psect_t r, size_t length, Located *loc) {
    if (dsk_err_t err = load_track(d, g, c, h); err != DSKE_OK) return err;
    unsigned i;
    if (!find_sector(d, r, length, &i)) return DSKE_NO_ADDRESS_MARK;
    const uint8_t *e = entry(d, i);
    if (e[kEntC] != c_exp || e[kEntH] != h_exp) return DSKE_NO_ADDRESS_MARK;
    dsk_err_t err = DSKE_OK;
    const uint32_t real = code_size(e[kEntN]);
    if (real < length) {
        length = real;
        err = DSKE_DATA_ERROR;
    } else if (real > length) {
        err = DSKE_DATA_ERROR;
    }
    // Only Extended DSK stores copies; a DSK slot larger than its sector is
    // just unused space.
    const uint32_t stored = in_track(d, i);
    const unsigned copies = extended(d) && stored >= 2 * real ? stored / real : 1;
    *loc = Located{i, d->track_at + d->data_off[i], real, stored, stored == claimed_by(d, i), copies, length};
    return err;
}

dsk_err_t dskimg_open_as(DSK_DRIVER *self, const char *name, const char *signature) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    plinth::ImageFile file;
    if (dsk_err_t err = plinth::open_image(self, name, &file); err != DSKE_OK) return err;
    if (plinth::image_head(file, d->disc, kBlock) != kBlock || std::memcmp(d->disc, signature, 8) != 0) {
        plinth::close_image(self, &file);
        return DSKE_REJECTED;
    }
    d->fd = file.fd;
    d->readonly = file.readonly;
    d->have_file = true;
    // The file's start, read at open, is the first window.
    const size_t head = file.head.size();
    if (unsigned char *window = plinth::take_window(self, &file)) {
        d->window = window;
        d->window_at = 0;
        d->window_len = head;
    }
    index_tracks(d);
    drop_track(d);
    d->secid_pos = 0;
    clear_status(d);
    clear_overrides(d);
    return DSKE_OK;
}

dsk_err_t dskimg_creat_as(DSK_DRIVER *self, const char *name, const char *signature) {
    DskDriver *d = self_of(self);
    if (!d || !name) return DSKE_BAD_POINTER;
    const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return DSKE_SYSTEM;
    d->readonly = 0;
    std::memset(d->disc, 0, kBlock);
    std::memcpy(d->disc, signature, kSignatureLen);
    std::memcpy(d->disc + kSignatureLen, kCreator, sizeof kCreator - 1);
    if (!write_at(fd, d->disc, kBlock, 0)) {
        ::close(fd);
        return DSKE_SYSTEM;
    }
    d->fd = fd;
    d->have_file = true;
    index_tracks(d);
    drop_track(d);
    d->secid_pos = 0;
    clear_status(d);
    clear_overrides(d);
    return DSKE_OK;
}

dsk_err_t dskimg_open_dsk(DSK_DRIVER *self, const char *name) { return dskimg_open_as(self, name, kDskSignature); }
dsk_err_t dskimg_open_edsk(DSK_DRIVER *self, const char *name) { return dskimg_open_as(self, name, kEdskSignature); }
dsk_err_t dskimg_creat_dsk(DSK_DRIVER *self, const char *name) { return dskimg_creat_as(self, name, kDskSignature); }
dsk_err_t dskimg_creat_edsk(DSK_DRIVER *self, const char *name) { return dskimg_creat_as(self, name, kEdskSignature); }

dsk_err_t dskimg_close_image(DSK_DRIVER *self) {
    DskDriver *d = self_of(self);
    if (!d) return DSKE_BAD_POINTER;
    drop_track(d);
    plinth::delete_window(d->window);
    d->window = nullptr;
    d->window_len = 0;
    if (!d->have_file) return DSKE_OK;
    d->have_file = false;
    return ::close(d->fd) ? DSKE_SYSTEM : DSKE_OK;
}

[[gnu::noinline]] dsk_err_t read_located(DskDriver *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h,
                                         dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length,
                                         int *deleted) {
    const bool want_deleted = deleted && *deleted;
    bool skipped = false;
    for (;;) {
        Located loc{};
        dsk_err_t err = locate(d, g, c, h, c_exp, h_exp, sector, length, &loc);
        if (err == DSKE_NO_ADDRESS_MARK) {
            d->secid_pos = -1;
            if (skipped) {
                // A read that skipped deleted data ran off the track: carry on
                // over the other side, as a multi-track read does, where the
                // image has one.
                if (!g->dg_nomulti && h == 0 && sides_of(d) > 1) {
                    h = 1;
                    sector = g->dg_secbase;
                    continue;
                }
                return DSKE_NO_DATA;
            }
        }
        if (err != DSKE_OK && err != DSKE_DATA_ERROR) return err;
        const uint8_t *e = entry(d, loc.entry);
        if (deleted) *deleted = 0;
        if (bool(e[kEntSt2] & ST2_CONTROL_MARK) != want_deleted) {
            if (!g->dg_noskip) {
                ++sector;
                skipped = true;
                continue;
            }
            if (deleted) *deleted = 1;
        }
        // A sector stored shorter than its size (a protection trick, a sector
        // the imaging tool could not read, or an entry claiming more than its
        // track holds) gives what is stored and a data error, never the bytes
        // of the sector or track after it.
        size_t n = loc.length;
        if (n > loc.stored) {
            n = loc.stored;
            err = DSKE_DATA_ERROR;
        }
        if (!loc.fits) err = DSKE_DATA_ERROR;
        // Weak sectors read differently each time: pick one stored copy.
        uint64_t at = uint64_t(loc.data_at - d->track_at);
        if (loc.copies > 1) at += uint64_t(std::rand() % int(loc.copies)) * loc.real;
        if (from_track(d, buf, n, at) != n) err = DSKE_DATA_ERROR;
        if (e[kEntSt2] & ST2_DATA_CRC) err = DSKE_DATA_ERROR;
        d->status[0] = 0;
        d->status[1] = e[kEntSt1];
        d->status[2] = e[kEntSt2];
        d->status[3] = 0;
        return err;
    }
}

dsk_err_t dskimg_xread_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h,
                              dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length, int *deleted) {
    DskDriver *d = self_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    return read_located(d, g, buf, c, h, c_exp, h_exp, sector, length, deleted);
}

// Sector `r` of the track the handle holds, when its number is the only
// one of its kind there and it reads whole at its place at the size asked
// for, as nearly every sector of a whole-disc read does: then the full
// search (find_sector, which prefers the entry of a sector-ID read) could
// find no other. False when that search must decide.
bool plain_sector(const DskDriver *d, const DSK_GEOMETRY *g, dsk_psect_t r, unsigned *found) {
    if (r >= std::size(d->only) || !suits(d, g)) return false;
    *found = d->only[r];
    return *found != kNoEntry && d->plain[*found] == g->dg_secsize;
}

dsk_err_t read_plain(DskDriver *d, const DSK_GEOMETRY *g, void *buf, unsigned i) {
    const uint8_t *e = entry(d, i);
    d->status[0] = 0;
    d->status[1] = e[kEntSt1];
    d->status[2] = e[kEntSt2];
    d->status[3] = 0;
    std::memcpy(buf, d->track + d->data_off[i], g->dg_secsize);
    return DSKE_OK;
}

// A sector read the short way of dskimg_read_sector could not take: on a
// track not loaded yet, which is loaded here so that its first sector can
// still go the short way, or one the full read must decide.
[[gnu::noinline]] dsk_err_t read_sector_long(DskDriver *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c,
                                             dsk_phead_t h, dsk_psect_t sector) {
    unsigned i;
    if ((d->track && d->track_c == c && d->track_h == h) || find_block(d, c, h) == DSKE_OK)
        if (plain_sector(d, g, sector, &i)) return read_plain(d, g, buf, i);
    return read_located(d, g, buf, c, h, c, h, sector, g->dg_secsize, nullptr);
}

dsk_err_t dskimg_read_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h,
                             dsk_psect_t sector) {
    DskDriver *d = self_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    unsigned i;
    if (d->track && d->track_c == c && d->track_h == h && plain_sector(d, g, sector, &i))
        return read_plain(d, g, buf, i);
    return read_sector_long(d, g, buf, c, h, sector);
}

dsk_err_t write_located(DskDriver *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                        dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length, int deleted) {
    if (d->readonly) return DSKE_READ_ONLY;
    Located loc{};
    const dsk_err_t err = locate(d, g, c, h, c_exp, h_exp, sector, length, &loc);
    if (err != DSKE_OK && err != DSKE_DATA_ERROR) return err;  // a size mismatch is fine for a write
    // An entry that claims more than its track holds would spill into the
    // next track: nothing is written.
    if (!loc.fits) return DSKE_DATA_ERROR;
    const size_t n = std::min<size_t>({length, loc.length, loc.stored});
    // The entry's place in the file, taken before the first write drops the
    // loaded track's place in the window.
    const int64_t entry_at = d->track_at + kTrkEntries + 8 * int64_t(loc.entry);
    uint8_t e[8];
    std::memcpy(e, entry(d, loc.entry), sizeof e);
    for (unsigned k = 0; k < loc.copies; ++k)
        if (!put(d, buf, n, loc.data_at + int64_t(k) * loc.real)) return DSKE_DATA_ERROR;
    const uint8_t st1 = e[kEntSt1], st2 = e[kEntSt2];
    if (d->override_st[1] != -1) e[kEntSt1] = uint8_t(d->override_st[1]);
    if (d->override_st[2] != -1) e[kEntSt2] = uint8_t(d->override_st[2]);
    if (deleted)
        e[kEntSt2] |= ST2_CONTROL_MARK;
    else
        e[kEntSt2] &= uint8_t(~ST2_CONTROL_MARK);
    if ((e[kEntSt1] != st1 || e[kEntSt2] != st2) && !put(d, e, sizeof e, entry_at)) return DSKE_DATA_ERROR;
    return DSKE_OK;
}

dsk_err_t dskimg_xwrite_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                               dsk_pcyl_t c_exp, dsk_phead_t h_exp, dsk_psect_t sector, size_t length, int deleted) {
    DskDriver *d = self_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    const dsk_err_t err = write_located(d, g, buf, c, h, c_exp, h_exp, sector, length, deleted);
    // Status overrides apply to one write only, whatever became of it.
    clear_overrides(d);
    clear_status(d);
    drop_track(d);
    return err;
}

dsk_err_t dskimg_write_sector(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                              dsk_psect_t sector) {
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

// A track to be written: its block fields, the sector entries, and the
// stored bytes of each sector one after another (null: all filler).
struct NewTrack {
    uint8_t rate, mode, size_code, gap, filler;
    std::span<const DSK_SECTOR_RECORD> sectors;
    const uint8_t *data;
    bool absent_below_ok;  // tracks below may stay absent (nothing moves)
};

// Writes one track. Every refusal leaves the disc block as it was, in memory
// and in the file: the new block is built on a copy and replaces the old one
// only once the track and the block are both written.
dsk_err_t write_track(DskDriver *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const NewTrack &t) {
    if (!d->have_file) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    // The track order has room for two heads only, and the track count is
    // one byte: anything beyond would land on another track's data.
    if (h > 1 || c > 254) return DSKE_BAD_PARAMETER;
    if (t.sectors.size() > kMaxEntries) return DSKE_OVERRUN;

    uint8_t disc[kBlock];
    std::memcpy(disc, d->disc, kBlock);
    const unsigned tracks = disc[kDiscTracks];
    unsigned sides = disc[kDiscSides];
    if (h != 0 && sides == 1) {
        if (tracks > 1) return DSKE_READ_ONLY;  // existing tracks would move
        sides = 2;
    }
    if (sides == 0) sides = 1;
    disc[kDiscSides] = uint8_t(sides);

    const uint64_t index = track_index(sides, c, h);
    const size_t blen = block_len_for(unsigned(t.sectors.size()));
    // In DSK every sector has a slot of the track's size; in Extended DSK
    // each its own stored length.
    const uint32_t slot = code_size(t.size_code);
    uint64_t data_len = 0;
    for (const DSK_SECTOR_RECORD &s : t.sectors) {
        if (extended(d) && s.ds_stored > 0xFFFF) return DSKE_BAD_PARAMETER;
        data_len += extended(d) ? s.ds_stored : slot;
    }
    const uint64_t needed = blen + data_len;
    bool existing = false;  // a track reformatted in place: what lies past the new data stays

    if (extended(d)) {
        if (index >= kTableEntries) return DSKE_BAD_PARAMETER;
        uint8_t *table = disc + kDiscTable;
        existing = table[index] != 0;
        if (table[index] != 0) {
            if (needed > uint64_t(table[index]) * 256) return DSKE_READ_ONLY;  // never grow a track
        } else {
            // A new track goes after every existing one, or the data of the
            // tracks after it would shift.
            if (!t.absent_below_ok && index != 0 && table[index - 1] == 0) return DSKE_READ_ONLY;
            for (uint64_t j = index + 1; j < kTableEntries; ++j)
                if (table[j] != 0) return DSKE_READ_ONLY;
            const uint64_t units = (needed + 255) / 256;
            if (units > 255) return DSKE_BAD_PARAMETER;
            table[index] = uint8_t(units);
        }
    } else {
        uint32_t tsize = le16(disc + kDiscTracksize);
        if ((tracks == 0 || (tracks == 1 && sides == 1)) && tsize < needed) {
            if (needed > 0xFFFF) return DSKE_BAD_PARAMETER;
            tsize = uint32_t(needed);
            put_le16(disc + kDiscTracksize, uint16_t(tsize));
        }
        if (tsize < needed) return DSKE_READ_ONLY;
        existing = index < uint64_t(tracks) * sides;
    }
    const int64_t offset = track_offset(extended(d), disc, index);
    if (c >= tracks) disc[kDiscTracks] = uint8_t(c + 1);
    // Bytes after the last track (some imaging tools append a block there)
    // move on past a track added at the end instead of being overwritten.
    const uint64_t old_end = tracks_end(extended(d), d->disc), new_end = tracks_end(extended(d), disc);
    std::vector<uint8_t> trailer;
    if (new_end > old_end) {
        const int64_t size = file_size(d->fd);
        if (size < 0) return DSKE_SYSTEM;
        try {
            trailer.resize(size > int64_t(old_end) ? size_t(size - int64_t(old_end)) : 0);
        } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
        if (read_at(d->fd, trailer.data(), trailer.size(), old_end) != trailer.size()) return DSKE_SYSTEM;
    }
    // A new track is written whole, so that the file holds every byte the
    // table gives it; the space after the data is zero.
    const size_t track_len = existing      ? size_t(needed)
                             : extended(d) ? size_t(disc[kDiscTable + index]) * 256
                                           : le16(disc + kDiscTracksize);

    std::vector<uint8_t> out;
    try {
        out.assign(track_len, 0);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    std::fill(out.begin() + long(blen), out.begin() + long(needed), t.filler);
    uint8_t *trk = out.data();
    std::memcpy(trk, kTrackSignature, sizeof kTrackSignature - 1);
    trk[kTrkCyl] = uint8_t(c);
    trk[kTrkSide] = uint8_t(h);
    trk[kTrkRate] = t.rate;
    trk[kTrkMode] = t.mode;
    trk[kTrkSize] = t.size_code;
    trk[kTrkCount] = uint8_t(t.sectors.size());
    trk[kTrkGap] = t.gap;
    trk[kTrkFiller] = t.filler;
    size_t at = blen, from = 0;
    for (size_t i = 0; i < t.sectors.size(); ++i) {
        const DSK_SECTOR_RECORD &s = t.sectors[i];
        uint8_t *e = trk + kTrkEntries + 8 * i;
        e[kEntC] = uint8_t(s.ds_cylinder);
        e[kEntH] = uint8_t(s.ds_head);
        e[kEntR] = uint8_t(s.ds_sector);
        e[kEntN] = s.ds_size_code;
        e[kEntSt1] = s.ds_st1;
        e[kEntSt2] = s.ds_st2;
        if (extended(d)) put_le16(e + kEntLen, uint16_t(s.ds_stored));
        const size_t room = extended(d) ? s.ds_stored : slot;
        if (t.data) std::memcpy(trk + at, t.data + from, std::min<size_t>(room, s.ds_stored));
        at += room;
        from += s.ds_stored;
    }

    drop_track(d);
    if (!trailer.empty()) {
        if (!put(d, trailer.data(), trailer.size(), int64_t(new_end))) return DSKE_SYSTEM;
        // A DSK track put past a gap: the gap held the trailer's first bytes.
        if (offset > int64_t(old_end)) {
            const std::vector<uint8_t> zeros(std::min<size_t>(size_t(offset - int64_t(old_end)), trailer.size()), 0);
            if (!put(d, zeros.data(), zeros.size(), int64_t(old_end))) return DSKE_SYSTEM;
        }
    }
    if (!put(d, out.data(), out.size(), offset)) return DSKE_READ_ONLY;
    if (!put(d, disc, kBlock, 0)) return DSKE_READ_ONLY;
    std::memcpy(d->disc, disc, kBlock);
    index_tracks(d);
    if (g) {
        if (g->dg_heads < sides_of(d)) g->dg_heads = sides_of(d);
        if (g->dg_cylinders < tracks_of(d)) g->dg_cylinders = tracks_of(d);
    }
    return DSKE_OK;
}

dsk_err_t dskimg_format_track(DSK_DRIVER *self, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *list,
                              unsigned char filler) {
    DskDriver *d = self_of(self);
    if (!d || !g || !list) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    // Longer sector lists are written only as stored tracks, copied from
    // images that have them (dsk_pformat_stored).
    if (g->dg_sectors > kFormatEntries) return DSKE_OVERRUN;
    std::vector<DSK_SECTOR_RECORD> recs(g->dg_sectors);
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i)
        recs[i] = DSK_SECTOR_RECORD{list[i].fmt_cylinder,
                                    list[i].fmt_head,
                                    list[i].fmt_sector,
                                    dsk_get_psh(list[i].fmt_secsize),
                                    0,
                                    0,
                                    list[i].fmt_secsize,
                                    1};
    const NewTrack t{rate_byte(g->dg_datarate),
                     uint8_t(g->dg_fm ? 1 : 2),
                     dsk_get_psh(g->dg_sectors ? list[0].fmt_secsize : g->dg_secsize),
                     g->dg_fmtgap,
                     filler,
                     recs,
                     nullptr,
                     false};
    return write_track(d, g, c, h, t);
}

dsk_err_t dskimg_secid(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *result) {
    DskDriver *d = self_of(self);
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    if (c >= tracks_of(d) || h >= sides_of(d)) return DSKE_NO_ADDRESS_MARK;
    if (dsk_err_t err = load_track(d, g, c, h); err != DSKE_OK) return err;
    const unsigned n = entry_count(d);
    if (n == 0) return DSKE_NO_ADDRESS_MARK;
    d->secid_pos = d->secid_pos == INT32_MAX ? 0 : d->secid_pos + 1;
    d->secid_pos %= int32_t(n);
    const uint8_t *e = entry(d, unsigned(d->secid_pos));
    *result = DSK_FORMAT{e[kEntC], e[kEntH], e[kEntR], code_size(e[kEntN])};
    clear_status(d);
    return DSKE_OK;
}

// A cylinder equal to the track count is accepted, so that a new track can
// be formatted after the last one; so is the second head of an image that a
// format may still make two-sided. A head the image cannot have fails, as
// reads and sector-ID reads of it do.
dsk_err_t dskimg_xseek(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    DskDriver *d = self_of(self);
    if (!d || !g) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    const bool new_side = h == sides_of(d) && h <= 1 && tracks_of(d) <= 1;
    if (c > tracks_of(d) || (!head_present(d, h) && !new_side)) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t dskimg_status(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    DskDriver *d = self_of(self);
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (!d->have_file) *result &= uint8_t(~ST3_READY);
    if (d->readonly) *result |= ST3_WRITE_PROTECT;
    return DSKE_OK;
}

int option_index(const char *name) {
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, kOptionNames[i]) == 0) return i;
    return -1;
}

dsk_err_t dskimg_option_enum(DSK_DRIVER *self, int index, char **name) {
    if (!self_of(self) || !name) return DSKE_BAD_POINTER;
    if (index < 0 || index > 3) return DSKE_NO_OPTION;
    *name = const_cast<char *>(kOptionNames[index]);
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

// The stored track as a whole (the extension calls of plinth.h): no
// geometry, so no rate or mode check.
dsk_err_t load_stored(DskDriver *d, dsk_pcyl_t c, dsk_phead_t h) {
    if (!d->have_file) return DSKE_NOT_READY;
    if (c >= tracks_of(d) || !head_present(d, h)) return DSKE_SEEK_FAIL;
    return load_block(d, c, h);
}

// Offset and length of the track at `index` in file order; false when the
// header does not give it (past the counts, or absent from the table).
bool track_place(const DskDriver *d, uint64_t index, int64_t *off, uint64_t *len) {
    if (index >= uint64_t(tracks_of(d)) * sides_of(d)) return false;
    if (!extended(d)) {
        *off = track_offset(false, d->disc, index);
        *len = le16(d->disc + kDiscTracksize);
        return true;
    }
    if (index >= kTableEntries || d->disc[kDiscTable + index] == 0) return false;
    *off = d->ext_at[index];
    *len = uint64_t(d->disc[kDiscTable + index]) * 256;
    return true;
}

// The bytes of the disc header that say where the tracks lie, and the
// first eight, which the opener checks; the rest (the signature's tail, the
// creator, bytes no field uses) is free text as far as a reader goes. A DSK
// image without tracks may still take a track size: a copy then gets the
// same one, room and all.
bool lays_out(const DskDriver *d, size_t i) {
    if (i < 8 || i == kDiscTracks || i == kDiscSides) return true;
    if (extended(d)) return i >= kDiscTable;
    return (i == kDiscTracksize || i == kDiscTracksize + 1) && tracks_of(d) > 0;
}

}  // namespace

namespace plinth {

dsk_err_t dskimg_image_record(DSK_DRIVER *self, DSK_IMAGE_RECORD *rec, void *trailer, size_t size) {
    DskDriver *d = self_of(self);
    if (!d || !rec) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    const int64_t fsize = file_size(d->fd);
    if (fsize < 0) return DSKE_SYSTEM;
    *rec = DSK_IMAGE_RECORD{};
    rec->di_cylinders = tracks_of(d);
    rec->di_heads = sides_of(d);
    std::memcpy(rec->di_creator, d->disc + kSignatureLen, sizeof rec->di_creator);
    const uint64_t end = tracks_end(extended(d), d->disc);
    const uint64_t extra = uint64_t(fsize) > end ? uint64_t(fsize) - end : 0;
    rec->di_trailer = uint32_t(std::min<uint64_t>(extra, UINT32_MAX));
    if (trailer && size) {
        const size_t n = size_t(std::min<uint64_t>(size, rec->di_trailer));
        if (read_at(d->fd, trailer, n, end) != n) return DSKE_SYSTEM;
    }
    // Tracks lie in file order, so the file cuts at most one short and lacks
    // every one after it.
    const uint64_t count = uint64_t(tracks_of(d)) * sides_of(d);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t off;
        uint64_t len;
        if (!track_place(d, i, &off, &len) || uint64_t(off) + len <= uint64_t(fsize)) continue;
        if (rec->di_cut_size) {
            ++rec->di_missing;
            continue;
        }
        rec->di_cut_cylinder = dsk_pcyl_t(sides_of(d) > 1 ? i / 2 : i);
        rec->di_cut_head = dsk_phead_t(sides_of(d) > 1 ? i % 2 : 0);
        rec->di_cut_held = uint32_t(fsize > off ? uint64_t(fsize - off) : 0);
        rec->di_cut_size = uint32_t(len);
    }
    return DSKE_OK;
}

dsk_err_t dskimg_image_set(DSK_DRIVER *self, const DSK_IMAGE_RECORD *rec, const void *trailer) {
    DskDriver *d = self_of(self);
    if (!d || !rec || (rec->di_trailer && !trailer)) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    if (rec->di_heads > 2 || rec->di_cylinders > 255) return DSKE_BAD_PARAMETER;
    uint8_t disc[kBlock];
    std::memcpy(disc, d->disc, kBlock);
    const unsigned tracks = disc[kDiscTracks], sides = disc[kDiscSides];
    if (rec->di_heads > sides) {
        if (sides == 1 && tracks > 1) return DSKE_READ_ONLY;  // existing tracks would move
        disc[kDiscSides] = uint8_t(rec->di_heads);
    }
    if (rec->di_cylinders > tracks) {
        // A DSK track has its bytes in the file whether formatted or not.
        if (!extended(d)) return DSKE_BAD_PARAMETER;
        disc[kDiscTracks] = uint8_t(rec->di_cylinders);
    }
    if (extended(d) && uint64_t(disc[kDiscTracks]) * disc[kDiscSides] > kTableEntries) return DSKE_BAD_PARAMETER;
    std::memcpy(disc + kSignatureLen, rec->di_creator, sizeof rec->di_creator);
    // Raising the counts of Extended DSK adds absent tracks only: the end
    // stays where it was.
    const uint64_t end = tracks_end(extended(d), disc);
    drop_track(d);
    if (rec->di_trailer && !put(d, trailer, rec->di_trailer, int64_t(end))) return DSKE_SYSTEM;
    if (::ftruncate(d->fd, off_t(end + rec->di_trailer)) != 0) return DSKE_SYSTEM;
    d->window_len = 0;  // it may hold bytes cut off
    if (!put(d, disc, kBlock, 0)) return DSKE_SYSTEM;
    std::memcpy(d->disc, disc, kBlock);
    index_tracks(d);
    return DSKE_OK;
}

dsk_err_t dskimg_image_header(DSK_DRIVER *self, unsigned char *header) {
    DskDriver *d = self_of(self);
    if (!d || !header) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    std::memcpy(header, d->disc, kBlock);
    return DSKE_OK;
}

dsk_err_t dskimg_image_header_set(DSK_DRIVER *self, const unsigned char *header) {
    DskDriver *d = self_of(self);
    if (!d || !header) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    uint8_t disc[kBlock];
    for (size_t i = 0; i < kBlock; ++i) disc[i] = lays_out(d, i) ? d->disc[i] : header[i];
    if (!put(d, disc, kBlock, 0)) return DSKE_SYSTEM;
    std::memcpy(d->disc, disc, kBlock);
    return DSKE_OK;
}

dsk_err_t dskimg_track_bytes(DSK_DRIVER *self, dsk_pcyl_t c, dsk_phead_t h, void *buf, size_t size, size_t *length) {
    DskDriver *d = self_of(self);
    if (!d || (!buf && size) || !length) return DSKE_BAD_POINTER;
    *length = 0;
    if (!d->have_file) return DSKE_NOT_READY;
    if (c >= tracks_of(d) || !head_present(d, h)) return DSKE_SEEK_FAIL;
    int64_t off;
    uint64_t len;
    if (!track_place(d, track_index(sides_of(d), c, h), &off, &len)) return DSKE_NO_ADDRESS_MARK;
    const int64_t fsize = file_size(d->fd);
    if (fsize < 0) return DSKE_SYSTEM;
    const uint64_t held = fsize > off ? std::min<uint64_t>(len, uint64_t(fsize - off)) : 0;
    *length = size_t(held);
    const size_t n = size_t(std::min<uint64_t>(size, held));
    if (n && read_at(d->fd, buf, n, uint64_t(off)) != n) return DSKE_SYSTEM;
    return held < len ? DSKE_DATA_ERROR : DSKE_OK;
}

dsk_err_t dskimg_track_bytes_set(DSK_DRIVER *self, dsk_pcyl_t c, dsk_phead_t h, const void *buf, size_t length) {
    DskDriver *d = self_of(self);
    if (!d || (!buf && length)) return DSKE_BAD_POINTER;
    if (!d->have_file) return DSKE_NOT_READY;
    if (d->readonly) return DSKE_READ_ONLY;
    if (c >= tracks_of(d) || !head_present(d, h)) return DSKE_SEEK_FAIL;
    int64_t off;
    uint64_t len;
    if (!track_place(d, track_index(sides_of(d), c, h), &off, &len)) return DSKE_NO_ADDRESS_MARK;
    if (length > len) return DSKE_BAD_PARAMETER;
    drop_track(d);
    return put(d, buf, length, off) ? DSKE_OK : DSKE_SYSTEM;
}

bool dskimg_handle(DSK_DRIVER *self) { return self_of(self) != nullptr; }

dsk_err_t dskimg_track_record(DSK_DRIVER *self, dsk_pcyl_t c, dsk_phead_t h, DSK_TRACK_RECORD *track,
                              DSK_SECTOR_RECORD **sectors) {
    DskDriver *d = self_of(self);
    if (!d || !track || !sectors) return DSKE_BAD_POINTER;
    *sectors = nullptr;
    if (dsk_err_t err = load_stored(d, c, h); err != DSKE_OK) {
        // A track the header gives whose bytes the file ends before.
        int64_t off;
        uint64_t len;
        if (err == DSKE_NO_ADDRESS_MARK && track_place(d, track_index(sides_of(d), c, h), &off, &len) &&
            uint64_t(file_size(d->fd)) < uint64_t(off) + len)
            return DSKE_DATA_ERROR;
        return err;
    }
    const unsigned n = entry_count(d);
    *track =
        DSK_TRACK_RECORD{d->track[kTrkCyl],  d->track[kTrkSide], uint8_t(rate_of(d->track)), uint8_t(mode_of(d->track)),
                         d->track[kTrkSize], d->track[kTrkGap],  d->track[kTrkFiller],       n};
    if (n == 0) return DSKE_OK;
    auto *out = static_cast<DSK_SECTOR_RECORD *>(std::calloc(n, sizeof(DSK_SECTOR_RECORD)));
    if (!out) return DSKE_NO_MEMORY;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *e = entry(d, i);
        const uint32_t real = code_size(e[kEntN]), stored = in_track(d, i);
        out[i] =
            DSK_SECTOR_RECORD{e[kEntC],   e[kEntH],   e[kEntR], e[kEntN],
                              e[kEntSt1], e[kEntSt2], stored,   extended(d) && stored >= 2 * real ? stored / real : 1u};
    }
    *sectors = out;
    return DSKE_OK;
}

dsk_err_t dskimg_read_stored(DSK_DRIVER *self, dsk_pcyl_t c, dsk_phead_t h, unsigned index, void *buf, size_t size,
                             size_t *length) {
    DskDriver *d = self_of(self);
    if (!d || (!buf && size) || !length) return DSKE_BAD_POINTER;
    *length = 0;
    if (dsk_err_t err = load_stored(d, c, h); err != DSKE_OK) return err;
    if (index >= entry_count(d)) return DSKE_NO_ADDRESS_MARK;
    const size_t n = std::min<size_t>(size, in_track(d, index));
    *length = from_track(d, buf, n, d->data_off[index]);
    return *length == n ? DSKE_OK : DSKE_DATA_ERROR;
}

dsk_err_t dskimg_format_stored(DSK_DRIVER *self, dsk_pcyl_t c, dsk_phead_t h, const DSK_TRACK_RECORD *track,
                               const DSK_SECTOR_RECORD *sectors, const void *data) {
    DskDriver *d = self_of(self);
    if (!d || !track || (track->dt_sectors && !sectors)) return DSKE_BAD_POINTER;
    if (track->dt_sectors > kMaxEntries) return DSKE_OVERRUN;
    // A protection track may store no byte at all: then there are no data.
    for (uint32_t i = 0; i < track->dt_sectors && !data; ++i)
        if (sectors[i].ds_stored) return DSKE_BAD_POINTER;
    const NewTrack t{track->dt_rate,
                     track->dt_mode,
                     track->dt_size_code,
                     track->dt_gap,
                     track->dt_filler,
                     std::span(sectors, track->dt_sectors),
                     static_cast<const uint8_t *>(data),
                     true};
    return write_track(d, nullptr, c, h, t);
}

}  // namespace plinth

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
