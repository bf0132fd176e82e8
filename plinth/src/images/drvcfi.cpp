// CFI images: the raw data of each track, one compressed record per track in
// the order cylinder by cylinder, head by head, with no header and no sector
// IDs. A record is a 16-bit length and blocks: a run (bit 15 set: a count and
// a byte) or a literal (a length and that many bytes). The whole file is held
// in memory and written anew on close after a change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ferrule/le.h>

#include "memimage.h"

extern "C" const DRV_CLASS dc_cfi;

namespace {

// A track longer than this cannot be stored: its record would outgrow the
// 16-bit length even with no run in it.
constexpr size_t kMaxTrack = 65520;
constexpr size_t kMaxLiteral = 0x7FFF, kMaxRun = 0x7FFF;
// Runs shorter than this cost more as a block than inside a literal.
constexpr size_t kMinRun = 6;

struct Image : plinth::MemImage {
    std::vector<std::vector<uint8_t>> tracks;  // by cylinder * heads + head; empty: no data
};

using CfiDriver = plinth::MemDriver<Image>;

CfiDriver *self_of(DSK_DRIVER *d) { return plinth::as<CfiDriver>(d, dc_cfi); }

// One record's blocks into a track; DSKE_REJECTED for a malformed block,
// DSKE_NO_MEMORY for a track that would take the disc past `room` bytes.
dsk_err_t decode(const uint8_t *p, size_t len, std::vector<uint8_t> &track, uint64_t room) {
    track.clear();
    for (size_t pos = 0; pos < len;) {
        if (len - pos < 2) return DSKE_REJECTED;
        const uint16_t w = ferrule::le16(p + pos);
        pos += 2;
        size_t count;
        if (w & 0x8000) {
            if (len - pos < 1) return DSKE_REJECTED;
            count = w & 0x7FFF;
        } else {
            count = w;
            if (count == 0 || count > len - pos) return DSKE_REJECTED;
        }
        if (track.size() + count > kMaxTrack) return DSKE_REJECTED;
        if (track.size() + count > room) return DSKE_NO_MEMORY;
        if (w & 0x8000)
            track.insert(track.end(), count, p[pos++]);
        else {
            track.insert(track.end(), p + pos, p + pos + count);
            pos += count;
        }
    }
    return DSKE_OK;
}

// Run blocks let a file of 1.5 MB claim 12 GB of tracks: the disc is counted
// as it is decoded and refused at the ceiling, before it is held.
dsk_err_t load(Image &img, const std::vector<uint8_t> &file) {
    uint64_t held = 0;
    for (size_t pos = 0; file.size() - pos >= 2;) {
        const uint16_t n = ferrule::le16(file.data() + pos);
        pos += 2;
        if (n <= 2 || file.size() - pos < n) return DSKE_REJECTED;
        std::vector<uint8_t> track;
        const uint64_t overhead = sizeof track;
        if (held + overhead > plinth::kMaxDiscBytes) return DSKE_NO_MEMORY;
        if (dsk_err_t err = decode(file.data() + pos, n, track, plinth::kMaxDiscBytes - held - overhead);
            err != DSKE_OK)
            return err;
        held += overhead + track.size();
        pos += n;
        img.tracks.push_back(std::move(track));
    }
    return DSKE_OK;
}

// Nothing marks a CFI file: any file is taken, and its records decide.
dsk_err_t cfi_open(DSK_DRIVER *d, const char *name) {
    return plinth::mem_open<Image>(
        d, dc_cfi, name, "Loading CFI file into memory", [](const plinth::ImageFile &) { return true; }, load);
}

dsk_err_t cfi_creat(DSK_DRIVER *d, const char *name) { return plinth::mem_creat<Image>(d, dc_cfi, name); }

void put_literal(std::vector<uint8_t> &out, const uint8_t *p, size_t len) {
    while (len > 0) {
        const size_t n = std::min(len, kMaxLiteral);
        const uint8_t w[2] = {uint8_t(n), uint8_t(n >> 8)};
        out.insert(out.end(), w, w + 2);
        out.insert(out.end(), p, p + n);
        p += n;
        len -= n;
    }
}

// A track's record. Runs of at least kMinRun equal bytes become run blocks,
// everything between them literal blocks. A track without data is kept in
// its place by a run of no bytes, so the tracks after it stay where they are.
void put_record(std::vector<uint8_t> &out, const std::vector<uint8_t> &t) {
    std::vector<uint8_t> blocks;
    size_t literal = 0;  // start of the pending literal
    for (size_t i = 0; i < t.size();) {
        size_t run = 1;
        while (i + run < t.size() && run < kMaxRun && t[i + run] == t[i]) ++run;
        if (run < kMinRun) {
            ++i;
            continue;
        }
        put_literal(blocks, t.data() + literal, i - literal);
        const uint8_t block[3] = {uint8_t(run), uint8_t(run >> 8 | 0x80), t[i]};
        blocks.insert(blocks.end(), block, block + 3);
        i += run;
        literal = i;
    }
    put_literal(blocks, t.data() + literal, t.size() - literal);
    if (blocks.empty()) blocks = {0x00, 0x80, 0xE5};
    const uint8_t n[2] = {uint8_t(blocks.size()), uint8_t(blocks.size() >> 8)};
    out.insert(out.end(), n, n + 2);
    out.insert(out.end(), blocks.begin(), blocks.end());
}

dsk_err_t cfi_close(DSK_DRIVER *d) {
    CfiDriver *c = self_of(d);
    if (!c) return DSKE_BAD_POINTER;
    std::unique_ptr<Image> img{c->image};
    c->image = nullptr;
    if (!img || !img->changed) return DSKE_OK;
    // Tracks past the last one with data have no record.
    size_t used = img->tracks.size();
    while (used > 0 && img->tracks[used - 1].empty()) --used;
    std::vector<uint8_t> file;
    for (size_t i = 0; i < used; ++i) put_record(file, img->tracks[i]);
    return plinth::write_back(*img, "Compressing CFI file", file);
}

dsk_err_t image_of(DSK_DRIVER *d, const void *g, const void *arg, Image *&img) {
    return plinth::loaded(d, dc_cfi, g, arg, img);
}

// The sector's bytes within its track. A head beyond the geometry's, or a
// sector before dg_secbase, would land on another track's or sector's data.
dsk_err_t locate(Image &img, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, uint8_t *&at) {
    if (h >= g->dg_heads || s < g->dg_secbase) return DSKE_NO_ADDRESS_MARK;
    const uint64_t index = uint64_t(c) * g->dg_heads + h;
    if (index >= img.tracks.size()) return DSKE_NO_ADDRESS_MARK;
    std::vector<uint8_t> &track = img.tracks[size_t(index)];
    const uint64_t end = (uint64_t(s) - g->dg_secbase + 1) * g->dg_secsize;
    if (track.empty() || end > track.size()) return DSKE_NO_ADDRESS_MARK;
    at = track.data() + (end - g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t cfi_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Image *img;
    uint8_t *at;
    if (dsk_err_t err = image_of(d, g, buf, img); err != DSKE_OK) return err;
    if (dsk_err_t err = locate(*img, g, c, h, s, at); err != DSKE_OK) return err;
    std::memcpy(buf, at, g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t cfi_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Image *img;
    uint8_t *at;
    if (dsk_err_t err = image_of(d, g, buf, img); err != DSKE_OK) return err;
    if (img->readonly) return DSKE_READ_ONLY;
    if (dsk_err_t err = locate(*img, g, c, h, s, at); err != DSKE_OK) return err;
    std::memcpy(at, buf, g->dg_secsize);
    img->changed = true;
    return DSKE_OK;
}

// The file keeps only data: the track becomes dg_sectors sectors of filler
// and the headers are not used.
dsk_err_t cfi_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *format,
                     unsigned char filler) {
    Image *img;
    if (dsk_err_t err = image_of(d, g, format, img); err != DSKE_OK) return err;
    if (img->readonly) return DSKE_READ_ONLY;
    if (h >= g->dg_heads) return DSKE_SEEK_FAIL;
    const uint64_t size = uint64_t(g->dg_sectors) * g->dg_secsize;
    if (size > kMaxTrack) return DSKE_BAD_PARAMETER;
    const uint64_t index = uint64_t(c) * g->dg_heads + h;
    // A 16-bit cylinder on two heads is as far as any disc goes; this bounds
    // the table a stray cylinder number can make us allocate.
    if (index > 0x1FFFF) return DSKE_SEEK_FAIL;
    if (index >= img->tracks.size()) img->tracks.resize(size_t(index) + 1);
    img->tracks[size_t(index)].assign(size_t(size), filler);
    img->changed = true;
    return DSKE_OK;
}

dsk_err_t cfi_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    Image *img;
    if (dsk_err_t err = image_of(d, g, g, img); err != DSKE_OK) return err;
    if (c >= g->dg_cylinders || h >= g->dg_heads) return DSKE_SEEK_FAIL;
    return uint64_t(c) * g->dg_heads + h < img->tracks.size() ? DSKE_OK : DSKE_SEEK_FAIL;
}

dsk_err_t cfi_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    return plinth::mem_status<Image>(d, dc_cfi, g, result);
}

}  // namespace

extern "C" const DRV_CLASS dc_cfi = {
    .dc_selfsize = sizeof(CfiDriver),
    .dc_drvname = "cfi",
    .dc_description = "CFI file driver",
    .dc_open = cfi_open,
    .dc_creat = cfi_creat,
    .dc_close = cfi_close,
    .dc_read = cfi_read,
    .dc_write = cfi_write,
    .dc_format = cfi_format,
    .dc_getgeom = nullptr,
    .dc_secid = nullptr,
    .dc_xseek = cfi_xseek,
    .dc_status = cfi_status,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
