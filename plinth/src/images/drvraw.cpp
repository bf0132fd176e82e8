// Raw images: the sectors of a disc one after another with no header,
// cylinder by cylinder, head by head within a cylinder. Sidedness does not
// enter the layout.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/drv.h"
#include "core/fileio.h"

extern "C" const DRV_CLASS dc_raw;

namespace {

struct RawDriver {
    DSK_DRIVER base;
    int fd;  // -1 when closed; positioned I/O, so no seek state to keep
    int32_t readonly;
    uint64_t filesize;  // grows as the driver writes past the end
    // A window on the file, so that reading a disc sector by sector costs one
    // host read per few dozen tracks. Writes through the handle land in it
    // too. In a file the handle created they land only there, when it holds
    // their place or ends there, until it moves or the handle closes, so
    // that writing a new image costs one host write per window; an image
    // opened for use (an emulator's disc) takes every write at once. The
    // window always holds what the file holds once its changes are written.
    unsigned char *cache;
    size_t cache_cap, cache_len;
    int64_t cache_start;
    size_t dirty_from, dirty_to;  // the changed part of the window; empty when equal
    bool gather;                  // writes may wait in the window
    uint64_t ceiling;             // bytes past which no write grows the file; 0: kMaxDiscBytes
};

// The option that raises (or lowers) the ceiling, in megabytes.
constexpr char kOptMaxSize[] = "RAW:MAXSIZE";

// A window is this long, or one track where that is longer. Tracks longer
// than the largest window are read sector by sector.
constexpr uint64_t kWindow = plinth::kFileWindow;
constexpr uint64_t kMaxCachedTrack = 1u << 20;

RawDriver *self_of(DSK_DRIVER *d) { return plinth::as<RawDriver>(d, dc_raw); }

// Offsets of the layout, or -1 when they do not fit in 63 bits: a client's
// geometry may name cylinder 2^32 - 1 of 2^32 - 1 heads.
int64_t layout_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, uint64_t s) {
    uint64_t v;
    if (__builtin_mul_overflow(uint64_t(c), uint64_t(g->dg_heads), &v) || __builtin_add_overflow(v, h, &v) ||
        __builtin_mul_overflow(v, uint64_t(g->dg_sectors), &v) || __builtin_add_overflow(v, s, &v) ||
        __builtin_mul_overflow(v, uint64_t(g->dg_secsize), &v) || v > uint64_t(INT64_MAX))
        return -1;
    return int64_t(v);
}

int64_t track_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) { return layout_offset(g, c, h, 0); }

// A sector numbered below the base lies before its track: -1, as for an
// offset too large to hold.
int64_t sector_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    if (s < g->dg_secbase) return -1;
    return layout_offset(g, c, h, uint64_t(s) - g->dg_secbase);
}

using plinth::fill_at;
using plinth::read_at;
using plinth::write_at;

bool in_cache(const RawDriver *r, int64_t offset, size_t len) {
    return r->cache_len && offset >= r->cache_start && uint64_t(offset - r->cache_start) + len <= r->cache_len;
}

bool has_room(RawDriver *r, size_t len) {
    if (r->cache_cap >= len) return true;
    auto *grown = plinth::new_window(len);
    if (!grown) return false;
    if (r->cache_len) std::memcpy(grown, r->cache, r->cache_len);
    plinth::delete_window(r->cache);
    r->cache = grown;
    r->cache_cap = len;
    return true;
}

// Writes the window's changes to the file; false when the host refuses, and
// they stay in the window to be tried again.
bool flush(RawDriver *r) {
    if (r->dirty_from == r->dirty_to) return true;
    const size_t n = r->dirty_to - r->dirty_from;
    if (write_at(r->fd, r->cache + r->dirty_from, n, uint64_t(r->cache_start) + r->dirty_from) != n) return false;
    r->dirty_from = r->dirty_to = 0;
    return true;
}

// Empties the window, once its changes are in the file; false when they
// could not be written, and the window stays.
bool drop_window(RawDriver *r) {
    if (!flush(r)) return false;
    r->cache_len = 0;
    return true;
}

// Reads a window that holds the `size` bytes at `offset`, in the track that
// starts at `track_start` and is `track` bytes long. Windows lie on whole
// multiples of their size, so that a disc read in any order (head 1
// backwards, say) reads each part of the file about once; a sector across
// such a line, or a track longer than a window, gets a window of its own
// from the start of its track. False when the old window had to stay.
bool load_window(RawDriver *r, int64_t offset, uint64_t size, int64_t track_start, uint64_t track) {
    if (!drop_window(r)) return false;
    if (track == 0 || track > kMaxCachedTrack) return true;
    const uint64_t len = std::max(track, kWindow);
    int64_t start = offset / int64_t(kWindow) * int64_t(kWindow);
    if (track > kWindow || uint64_t(offset - start) + size > kWindow) start = track_start;
    if (!has_room(r, size_t(len))) return true;
    r->cache_start = start;
    r->cache_len = read_at(r->fd, r->cache, size_t(len), uint64_t(start));
    return true;
}

// Puts `len` bytes at `offset` (from `data`, or all `fill` when it is null)
// into the window, where the window holds that place or ends there with
// room to run on; an empty window starts there. False when the window
// cannot take them.
bool into_window(RawDriver *r, int64_t offset, uint64_t len, const void *data, unsigned char fill) {
    if (!r->cache_len) {
        if (len > kMaxCachedTrack || !has_room(r, size_t(std::max(len, kWindow)))) return false;
        r->cache_start = offset;
    }
    if (offset < r->cache_start || uint64_t(offset - r->cache_start) > r->cache_len ||
        uint64_t(offset - r->cache_start) + len > r->cache_cap)
        return false;
    const size_t at = size_t(offset - r->cache_start), end = at + size_t(len);
    if (data)
        std::memcpy(r->cache + at, data, size_t(len));
    else
        std::memset(r->cache + at, fill, size_t(len));
    r->cache_len = std::max(r->cache_len, end);
    if (r->dirty_from == r->dirty_to) {
        r->dirty_from = at;
        r->dirty_to = end;
    } else {
        r->dirty_from = std::min(r->dirty_from, at);
        r->dirty_to = std::max(r->dirty_to, end);
    }
    return true;
}

// Writes `len` bytes at `offset`, from `data` or all `fill`: into the window
// where a gathering handle's window takes them (moving it there when it
// can), else to the file, with the window kept true to it. False when the
// host refuses.
bool put(RawDriver *r, int64_t offset, uint64_t len, const void *data, unsigned char fill) {
    if (r->gather) {
        if (into_window(r, offset, len, data, fill)) return true;
        if (drop_window(r) && into_window(r, offset, len, data, fill)) return true;
    }
    const bool ok = data ? write_at(r->fd, data, size_t(len), uint64_t(offset)) == len
                         : fill_at(r->fd, fill, len, uint64_t(offset));
    const int64_t end = r->cache_start + int64_t(r->cache_len);
    if (!r->cache_len || offset >= end || offset + int64_t(len) <= r->cache_start) return ok;
    const bool changed = r->dirty_from != r->dirty_to;
    if (!ok && !changed) {
        r->cache_len = 0;  // what the failed write left in the file is not known: read it afresh
        return ok;
    }
    const int64_t from = std::max(offset, r->cache_start), to = std::min(offset + int64_t(len), end);
    unsigned char *at = r->cache + (from - r->cache_start);
    if (data)
        std::memcpy(at, static_cast<const unsigned char *>(data) + (from - offset), size_t(to - from));
    else
        std::memset(at, fill, size_t(to - from));
    // A window that could not move keeps changes the file does not have yet:
    // these bytes count among them, so that the file gets them whatever
    // became of this write.
    if (changed) {
        r->dirty_from = std::min(r->dirty_from, size_t(from - r->cache_start));
        r->dirty_to = std::max(r->dirty_to, size_t(to - r->cache_start));
    }
    return ok;
}

// Whether the file may grow to `end` bytes for a write or format in
// geometry `g`: no further than the disc the geometry describes, and never
// past the ceiling. A remote client's write to cylinder 60000 must not fill
// the server's disc.
dsk_err_t may_grow(const RawDriver *r, const DSK_GEOMETRY *g, uint64_t end) {
    if (end <= r->filesize) return DSKE_OK;
    const int64_t disc = layout_offset(g, g->dg_cylinders, 0, 0);
    if (disc < 0 || end > uint64_t(disc)) return DSKE_BAD_PARAMETER;
    if (end > (r->ceiling ? r->ceiling : plinth::kMaxDiscBytes)) return DSKE_NO_MEMORY;
    return DSKE_OK;
}

// Pads the file with 0xE5, the filler of a freshly formatted CP/M disc, up to
// `offset`, so that a gap a write leaves reads back as formatted space.
dsk_err_t extend_to(RawDriver *r, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return DSKE_SYSTEM;
    }
    if (r->filesize < uint64_t(offset)) {
        if (!put(r, int64_t(r->filesize), uint64_t(offset) - r->filesize, nullptr, 0xE5)) return DSKE_SYSTEM;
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
    // The file's start, read at open, is the first window.
    const size_t head = file.head.size();
    if (unsigned char *window = plinth::take_window(d, &file)) {
        r->cache = window;
        r->cache_cap = kWindow;
        r->cache_start = 0;
        r->cache_len = head;
    }
    return DSKE_OK;
}

dsk_err_t raw_creat(DSK_DRIVER *d, const char *name) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    r->fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (r->fd < 0) return DSKE_SYSTEM;
    r->readonly = 0;
    r->filesize = 0;
    r->gather = true;
    return DSKE_OK;
}

// The window's changes go to the file first: a failure to write them is
// the close's.
dsk_err_t raw_close(DSK_DRIVER *d) {
    RawDriver *r = self_of(d);
    if (!r) return DSKE_BAD_POINTER;
    const bool written = r->fd < 0 || flush(r);
    plinth::delete_window(r->cache);
    r->cache = nullptr;
    r->cache_cap = r->cache_len = r->dirty_from = r->dirty_to = 0;
    if (r->fd < 0) return DSKE_OK;
    const int rc = ::close(r->fd);
    r->fd = -1;
    return rc || !written ? DSKE_SYSTEM : DSKE_OK;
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
    // A sector outside its track's span (a number past dg_sectors), a track
    // too long to keep, or a window that could not move, as its changes
    // could not be written: none of them lie here.
    if (read_at(r->fd, buf, g->dg_secsize, uint64_t(offset)) < g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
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

dsk_err_t raw_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    RawDriver *r = self_of(d);
    if (!r || !g || !buf) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    if (r->readonly) return DSKE_READ_ONLY;
    const int64_t offset = sector_offset(g, c, h, s);
    if (offset < 0 && s >= g->dg_secbase) return DSKE_NO_MEMORY;  // past 2^63 bytes, so past any ceiling
    if (offset >= 0)
        if (dsk_err_t err = may_grow(r, g, uint64_t(offset) + g->dg_secsize); err != DSKE_OK) return err;
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) return err;
    if (!put(r, offset, g->dg_secsize, buf, 0)) return DSKE_NO_ADDRESS_MARK;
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
    if (offset < 0) return DSKE_NO_MEMORY;
    if (dsk_err_t err = may_grow(r, g, uint64_t(offset) + length); err != DSKE_OK) return err;
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) return err;
    r->filesize = std::max<uint64_t>(r->filesize, uint64_t(offset) + length);
    // The header list is not used: a raw image cannot record sector IDs.
    if (!put(r, offset, length, nullptr, filler)) return DSKE_SYSTEM;
    return DSKE_OK;
}

dsk_err_t raw_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    RawDriver *r = self_of(d);
    if (!r || !g) return DSKE_BAD_POINTER;
    if (r->fd < 0) return DSKE_NOT_READY;
    if (c >= g->dg_cylinders || h >= g->dg_heads) return DSKE_SEEK_FAIL;
    const int64_t offset = track_offset(g, c, h);
    if (offset < 0 || ::lseek(r->fd, off_t(offset), SEEK_SET) < 0) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t raw_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    RawDriver *r = self_of(d);
    if (!r || !g || !result) return DSKE_BAD_POINTER;
    if (r->fd < 0) *result &= ~0x20;   // not ready
    if (r->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

dsk_err_t raw_option_enum(DSK_DRIVER *d, int index, char **name) {
    if (!self_of(d) || !name) return DSKE_BAD_POINTER;
    *name = index == 0 ? const_cast<char *>(kOptMaxSize) : nullptr;
    return index == 0 ? DSKE_OK : DSKE_NO_OPTION;
}

dsk_err_t raw_option_set(DSK_DRIVER *d, const char *name, int value) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    if (std::strcmp(name, kOptMaxSize) != 0) return DSKE_NO_OPTION;
    if (value <= 0) return DSKE_BAD_OPTION_VALUE;
    r->ceiling = uint64_t(value) << 20;
    return DSKE_OK;
}

dsk_err_t raw_option_get(DSK_DRIVER *d, const char *name, int *value) {
    RawDriver *r = self_of(d);
    if (!r || !name || !value) return DSKE_BAD_POINTER;
    if (std::strcmp(name, kOptMaxSize) != 0) return DSKE_NO_OPTION;
    *value = int((r->ceiling ? r->ceiling : plinth::kMaxDiscBytes) >> 20);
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
    .dc_option_enum = raw_option_enum,
    .dc_option_set = raw_option_set,
    .dc_option_get = raw_option_get,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
