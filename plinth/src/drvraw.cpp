// Raw images: the sectors of a disc one after another with no header,
// cylinder by cylinder, head by head within a cylinder. Sidedness does not
// enter the layout.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drv.h"
#include "fileio.h"

extern "C" const DRV_CLASS dc_raw;

namespace {

struct RawDriver {
    DSK_DRIVER base;
    int fd;  // -1 when closed; positioned I/O, so no seek state to keep
    int32_t readonly;
    uint64_t filesize;  // grows as the driver writes past the end
    // The bytes of the last window read, so that reading a disc sector by
    // sector costs one host read per few dozen tracks. Writes and formats
    // within it change it too; one that reaches past its end empties it.
    unsigned char *cache;
    size_t cache_cap, cache_len;
    int64_t cache_start;
};

// A window is this long, or one track where that is longer. Tracks longer
// than the largest window are read sector by sector.
constexpr uint64_t WINDOW = 128u << 10;
constexpr uint64_t MAX_CACHED_TRACK = 1u << 20;

RawDriver *self_of(DSK_DRIVER *d) { return plinth::as<RawDriver>(d, dc_raw); }

int64_t track_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    return (int64_t(c) * g->dg_heads + h) * g->dg_sectors * int64_t(g->dg_secsize);
}

int64_t sector_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    return track_offset(g, c, h) + (int64_t(s) - g->dg_secbase) * g->dg_secsize;
}

using plinth::fill_at;
using plinth::read_at;
using plinth::write_at;

bool in_cache(const RawDriver *r, int64_t offset, size_t len) {
    return r->cache_len && offset >= r->cache_start && uint64_t(offset - r->cache_start) + len <= r->cache_len;
}

// Reads a window that holds the `size` bytes at `offset`, in the track that
// starts at `track_start` and is `track` bytes long. Windows lie on whole
// multiples of their size, so that a disc read in any order (head 1
// backwards, say) reads each part of the file about once; a sector across
// such a line, or a track longer than a window, gets a window of its own
// from the start of its track.
void load_window(RawDriver *r, int64_t offset, uint64_t size, int64_t track_start, uint64_t track) {
    r->cache_len = 0;
    if (track == 0 || track > MAX_CACHED_TRACK) return;
    const uint64_t len = std::max(track, WINDOW);
    int64_t start = offset / int64_t(WINDOW) * int64_t(WINDOW);
    if (track > WINDOW || uint64_t(offset - start) + size > WINDOW) start = track_start;
    if (r->cache_cap < len) {
        auto *grown = static_cast<unsigned char *>(std::realloc(r->cache, size_t(len)));
        if (!grown) return;
        r->cache = grown;
        r->cache_cap = size_t(len);
    }
    r->cache_start = start;
    r->cache_len = read_at(r->fd, r->cache, size_t(len), start);
}

// Keeps the window true to the file after `len` bytes at `offset` were
// written: from `data`, or all `fill` when it is null.
void update_window(RawDriver *r, int64_t offset, uint64_t len, const void *data, unsigned char fill) {
    if (!r->cache_len) return;
    const int64_t end = r->cache_start + int64_t(r->cache_len);
    if (offset >= end || offset + int64_t(len) <= r->cache_start) return;
    if (!in_cache(r, offset, size_t(len))) {
        r->cache_len = 0;
        return;
    }
    unsigned char *at = r->cache + (offset - r->cache_start);
    if (data)
        std::memcpy(at, data, size_t(len));
    else
        std::memset(at, fill, size_t(len));
}

// Pads the file with 0xE5, the filler of a freshly formatted CP/M disc, up to
// `offset`, so that a gap a write leaves reads back as formatted space.
dsk_err_t extend_to(RawDriver *r, int64_t offset) {
    if (offset < 0) return DSKE_SYSTEM;
    if (r->filesize < uint64_t(offset)) {
        if (!fill_at(r->fd, 0xE5, uint64_t(offset) - r->filesize, int64_t(r->filesize))) return DSKE_SYSTEM;
        r->filesize = uint64_t(offset);
    }
    return DSKE_OK;
}

dsk_err_t raw_open(DSK_DRIVER *d, const char *name) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    plinth::ImageFile file;
    if (dsk_err_t err = plinth::open_image(d, name, &file); err != DSKE_OK) return err;
    r->fd = file.fd;
    r->readonly = file.readonly;
    r->filesize = file.size;
    return DSKE_OK;
}

dsk_err_t raw_creat(DSK_DRIVER *d, const char *name) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    r->fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (r->fd < 0) return DSKE_SYSTEM;
    r->readonly = 0;
    r->filesize = 0;
    return DSKE_OK;
}

dsk_err_t raw_close(DSK_DRIVER *d) {
    RawDriver *r = self_of(d);
    if (!r) return DSKE_BAD_POINTER;
    std::free(r->cache);
    r->cache = nullptr;
    r->cache_cap = r->cache_len = 0;
    if (r->fd < 0) return DSKE_OK;
    const int rc = ::close(r->fd);
    r->fd = -1;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

// A read the window does not hold: a new window, or the file itself.
[[gnu::noinline]] dsk_err_t read_past_window(RawDriver *r, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c,
                                             dsk_phead_t h, int64_t offset) {
    if (offset < 0) return DSKE_SYSTEM;
    load_window(r, offset, g->dg_secsize, track_offset(g, c, h), uint64_t(g->dg_sectors) * g->dg_secsize);
    if (in_cache(r, offset, g->dg_secsize)) {
        std::memcpy(buf, r->cache + (offset - r->cache_start), g->dg_secsize);
        return DSKE_OK;
    }
    // A sector outside its track's span (a number past dg_sectors) or a track
    // too long to keep.
    if (read_at(r->fd, buf, g->dg_secsize, offset) < g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
    return DSKE_OK;
}

dsk_err_t raw_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    RawDriver *r = self_of(d);
    if (!r || !g || !buf) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    const int64_t offset = sector_offset(g, c, h, s);
    if (offset < 0 || !in_cache(r, offset, g->dg_secsize)) return read_past_window(r, g, buf, c, h, offset);
    std::memcpy(buf, r->cache + (offset - r->cache_start), g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t raw_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                    dsk_psect_t s) {
    RawDriver *r = self_of(d);
    if (!r || !g || !buf) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    if (r->readonly) return DSKE_READ_ONLY;
    const int64_t offset = sector_offset(g, c, h, s);
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) {
        r->cache_len = 0;
        return err;
    }
    const size_t done = write_at(r->fd, buf, g->dg_secsize, offset);
    // What a failed write left in the file is not known: read it afresh.
    if (done < g->dg_secsize) r->cache_len = 0;
    update_window(r, offset, g->dg_secsize, buf, 0);
    if (done < g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
    r->filesize = std::max<uint64_t>(r->filesize, uint64_t(offset) + g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t raw_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *,
                     unsigned char filler) {
    RawDriver *r = self_of(d);
    if (!r || !g) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    if (r->readonly) return DSKE_READ_ONLY;
    const uint64_t length = uint64_t(g->dg_sectors) * g->dg_secsize;
    const int64_t offset = track_offset(g, c, h);
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) {
        r->cache_len = 0;
        return err;
    }
    r->filesize = std::max<uint64_t>(r->filesize, uint64_t(offset) + length);
    // The header list is not used: a raw image cannot record sector IDs.
    if (!fill_at(r->fd, filler, length, offset)) {
        r->cache_len = 0;
        return DSKE_SYSTEM;
    }
    update_window(r, offset, length, nullptr, filler);
    return DSKE_OK;
}

dsk_err_t raw_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    RawDriver *r = self_of(d);
    if (!r || !g) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    if (c >= g->dg_cylinders || h >= g->dg_heads) return DSKE_SEEK_FAIL;
    if (::lseek(r->fd, off_t(track_offset(g, c, h)), SEEK_SET) < 0) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t raw_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    RawDriver *r = self_of(d);
    if (!r || !g || !result) return DSKE_BAD_POINTER;
    if (r->fd < 0) *result &= ~0x20;  // not ready
    if (r->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

}  // namespace

uint64_t plinth::known_image_size(const DSK_DRIVER *self) {
    if (!self || self->dr_class != &dc_raw) return 0;
    return reinterpret_cast<const RawDriver *>(self)->filesize;
}

extern "C" const DRV_CLASS dc_raw = {
    .dc_selfsize = sizeof(RawDriver),
    .dc_drvname = "raw",
    .dc_description = "Raw file driver",
    .dc_open = raw_open,
    .dc_creat = raw_creat,
    .dc_close = raw_close,
    .dc_read = raw_read,
    .dc_write = raw_write,
    .dc_format = raw_format,
    .dc_getgeom = nullptr,
    .dc_secid = nullptr,
    .dc_xseek = raw_xseek,
    .dc_status = raw_status,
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
