// Raw images: the sectors of a disc one after another with no header,
// cylinder by cylinder, head by head within a cylinder. Sidedness does not
// enter the layout.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drv.h"

extern "C" const DRV_CLASS dc_raw;

namespace {

struct RawDriver {
    DSK_DRIVER base;
    std::FILE *fp;
    int32_t readonly;
    uint64_t filesize;  // grows as the driver writes past the end
};

RawDriver *self_of(DSK_DRIVER *d) { return plinth::as<RawDriver>(d, dc_raw); }

int64_t track_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    return (int64_t(c) * g->dg_heads + h) * g->dg_sectors * int64_t(g->dg_secsize);
}

int64_t sector_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    return track_offset(g, c, h) + (int64_t(s) - g->dg_secbase) * g->dg_secsize;
}

// Pads the file with 0xE5, the filler of a freshly formatted CP/M disc, up to
// `offset`, then positions the stream there.
dsk_err_t extend_to(RawDriver *r, int64_t offset) {
    if (offset < 0) return DSKE_SYSTEM;
    if (r->filesize < uint64_t(offset)) {
        if (fseeko(r->fp, off_t(r->filesize), SEEK_SET)) return DSKE_SYSTEM;
        unsigned char pad[4096];
        std::memset(pad, 0xE5, sizeof pad);
        while (r->filesize < uint64_t(offset)) {
            const size_t n = size_t(std::min<uint64_t>(sizeof pad, uint64_t(offset) - r->filesize));
            const size_t done = std::fwrite(pad, 1, n, r->fp);
            r->filesize += done;
            if (done != n) return DSKE_SYSTEM;
        }
    }
    if (fseeko(r->fp, off_t(offset), SEEK_SET)) return DSKE_SYSTEM;
    return DSKE_OK;
}

dsk_err_t raw_open(DSK_DRIVER *d, const char *name) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    r->fp = std::fopen(name, "r+b");
    if (!r->fp) {
        r->readonly = 1;
        r->fp = std::fopen(name, "rb");
    }
    if (!r->fp) return DSKE_REJECTED;
    if (fseeko(r->fp, 0, SEEK_END)) {
        std::fclose(r->fp);
        r->fp = nullptr;
        return DSKE_SYSTEM;
    }
    r->filesize = uint64_t(ftello(r->fp));
    return DSKE_OK;
}

dsk_err_t raw_creat(DSK_DRIVER *d, const char *name) {
    RawDriver *r = self_of(d);
    if (!r || !name) return DSKE_BAD_POINTER;
    r->fp = std::fopen(name, "w+b");
    if (!r->fp) return DSKE_SYSTEM;
    r->readonly = 0;
    r->filesize = 0;
    return DSKE_OK;
}

dsk_err_t raw_close(DSK_DRIVER *d) {
    RawDriver *r = self_of(d);
    if (!r) return DSKE_BAD_POINTER;
    if (!r->fp) return DSKE_OK;
    const int rc = std::fclose(r->fp);
    r->fp = nullptr;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

dsk_err_t raw_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    RawDriver *r = self_of(d);
    if (!r || !g || !buf) return DSKE_BAD_POINTER;
    if (!r->fp) return DSKE_NOT_READY;
    const int64_t offset = sector_offset(g, c, h, s);
    if (offset < 0 || fseeko(r->fp, off_t(offset), SEEK_SET)) return DSKE_SYSTEM;
    if (std::fread(buf, 1, g->dg_secsize, r->fp) < g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
    return DSKE_OK;
}

dsk_err_t raw_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                    dsk_psect_t s) {
    RawDriver *r = self_of(d);
    if (!r || !g || !buf) return DSKE_BAD_POINTER;
    if (!r->fp) return DSKE_NOT_READY;
    if (r->readonly) return DSKE_READ_ONLY;
    const int64_t offset = sector_offset(g, c, h, s);
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) return err;
    if (std::fwrite(buf, 1, g->dg_secsize, r->fp) < g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
    r->filesize = std::max<uint64_t>(r->filesize, uint64_t(offset) + g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t raw_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *,
                     unsigned char filler) {
    RawDriver *r = self_of(d);
    if (!r || !g) return DSKE_BAD_POINTER;
    if (!r->fp) return DSKE_NOT_READY;
    if (r->readonly) return DSKE_READ_ONLY;
    const uint64_t length = uint64_t(g->dg_sectors) * g->dg_secsize;
    const int64_t offset = track_offset(g, c, h);
    if (dsk_err_t err = extend_to(r, offset); err != DSKE_OK) return err;
    r->filesize = std::max<uint64_t>(r->filesize, uint64_t(offset) + length);
    // The header list is not used: a raw image cannot record sector IDs.
    unsigned char fill[4096];
    std::memset(fill, filler, sizeof fill);
    for (uint64_t left = length; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(sizeof fill, left));
        if (std::fwrite(fill, 1, n, r->fp) != n) return DSKE_SYSTEM;
        left -= n;
    }
    return DSKE_OK;
}

dsk_err_t raw_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    RawDriver *r = self_of(d);
    if (!r || !g) return DSKE_BAD_POINTER;
    if (!r->fp) return DSKE_NOT_READY;
    if (c >= g->dg_cylinders || h >= g->dg_heads) return DSKE_SEEK_FAIL;
    if (fseeko(r->fp, off_t(track_offset(g, c, h)), SEEK_SET)) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t raw_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    RawDriver *r = self_of(d);
    if (!r || !g || !result) return DSKE_BAD_POINTER;
    if (!r->fp) *result &= ~0x20;  // not ready
    if (r->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

}  // namespace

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
