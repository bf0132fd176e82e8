// NanoWasp images of Microbee floppies: 400 kilobytes with no header, all 40
// cylinders of head 0, then all 40 of head 1. Each track is 10 sectors of 512
// bytes stored in the emulator's skewed order.
#include <algorithm>

#include "inplace.h"

// Serves a headerless 400-kilobyte floppy image in place, turning cylinder, head and sector into a
// file offset through a fixed skew table. Reads and writes go through inplace_ready, then
// sector_offset, then the transfer; formatting fills a whole track and so needs no skew. The
// layout is constant, and the caller's geometry affects only the transfer size and the limits for
// seeking.
extern "C" const DRV_CLASS dc_nwasp;

namespace {

using plinth::InPlaceDriver;

constexpr unsigned kCylinders = 40, kHeads = 2, kSectors = 10;
// A track is 10 * 512 = 5120 bytes and a side 40 * 5120 = 204800, so the two sides total 409600
// bytes.
constexpr uint64_t kSecsize = 512, kTracksize = kSectors * kSecsize, kSidesize = kCylinders * kTracksize;
constexpr DSK_GEOMETRY kGeometry = {SIDES_ALT, kCylinders, kHeads, kSectors, 1, kSecsize, RATE_DD, 0x0C, 0x17, 0, 0, 0};

// The place in the track of sectors 1 to 10.
constexpr unsigned skew[kSectors] = {1, 4, 7, 0, 3, 6, 9, 2, 5, 8};

InPlaceDriver *self_of(DSK_DRIVER *d) { return plinth::as<InPlaceDriver>(d, dc_nwasp); }

// Heads are not interleaved: cylinder 2 of head 1 starts at 204800 + 2 * 5120 = 215040, after the
// whole of head 0.
uint64_t track_offset(dsk_pcyl_t c, dsk_phead_t h) { return h * kSidesize + c * kTracksize; }

bool on_disc(dsk_pcyl_t c, dsk_phead_t h) { return c < kCylinders && h < kHeads; }

// Sector numbers outside 1 to 10 have no place in the skew table, and a
// transfer larger than a sector would run into its neighbour.
dsk_err_t sector_offset(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, uint64_t &offset) {
    // The test for s below 1 also protects the table lookup, where s - 1 would otherwise wrap
    // round for sector 0.
    if (!on_disc(c, h) || s < 1 || s > kSectors) return DSKE_NO_ADDRESS_MARK;
    if (g->dg_secsize > kSecsize) return DSKE_BAD_PARAMETER;
    // Sector 5 has place 3, so on cylinder 2 of head 1 it starts at 215040 + 3 * 512 = 216576. The
    // offset is set only on success.
    offset = track_offset(c, h) + skew[s - 1] * kSecsize;
    return DSKE_OK;
}

dsk_err_t nwasp_open(DSK_DRIVER *d, const char *name) {
    InPlaceDriver *n = self_of(d);
    if (!n || !name) return DSKE_BAD_POINTER;
    // With no header there is nothing to recognise, so the check accepts whatever file it is
    // given.
    return plinth::inplace_open(n, name, [](const plinth::ImageFile &) { return true; });
}

dsk_err_t nwasp_creat(DSK_DRIVER *d, const char *name) {
    InPlaceDriver *n = self_of(d);
    if (!n || !name) return DSKE_BAD_POINTER;
    // The image has no header, so nothing is added after the file is created.
    return plinth::inplace_creat(n, name);
}

dsk_err_t nwasp_close(DSK_DRIVER *d) { return plinth::inplace_close(self_of(d)); }

dsk_err_t nwasp_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    InPlaceDriver *n = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(n, g, buf, false); err != DSKE_OK) return err;
    uint64_t offset;
    if (dsk_err_t err = sector_offset(g, c, h, s, offset); err != DSKE_OK) return err;
    // A sector that the file does not hold in full is reported as missing, with no filler put in
    // its place. The buffer may already hold the part that was read.
    if (plinth::read_at(n->fd, buf, g->dg_secsize, offset) != g->dg_secsize) return DSKE_NO_ADDRESS_MARK;
    return DSKE_OK;
}

dsk_err_t nwasp_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                      dsk_psect_t s) {
    InPlaceDriver *n = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(n, g, buf, true); err != DSKE_OK) return err;
    uint64_t offset;
    // The address is settled before anything is written, so a bad sector number or size leaves the
    // file as it was.
    if (dsk_err_t err = sector_offset(g, c, h, s, offset); err != DSKE_OK) return err;
    return plinth::inplace_write(n, buf, g->dg_secsize, offset, g->dg_secsize);
}

// The file keeps no sector headers: the track takes the fixed layout.
dsk_err_t nwasp_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *format,
                       unsigned char filler) {
    InPlaceDriver *n = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(n, g, format, true); err != DSKE_OK) return err;
    if (!on_disc(c, h)) return DSKE_SEEK_FAIL;
    // The ten sectors of a track lie together whatever their order, so a single 5120-byte fill
    // reaches them all.
    return plinth::inplace_fill(n, filler, kTracksize, track_offset(c, h));
}

dsk_err_t nwasp_getgeom(DSK_DRIVER *d, DSK_GEOMETRY *g) {
    if (!self_of(d) || !g) return DSKE_BAD_POINTER;
    *g = kGeometry;
    return DSKE_OK;
}

dsk_err_t nwasp_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    InPlaceDriver *n = self_of(d);
    if (!n || !g) return DSKE_BAD_POINTER;
    if (n->fd < 0) return DSKE_NOT_READY;
    // Both limits apply. A geometry of 35 cylinders refuses cylinder 35 although the disc has 40,
    // and one of 80 still cannot go past cylinder 39.
    if (c >= g->dg_cylinders || h >= g->dg_heads || !on_disc(c, h)) return DSKE_SEEK_FAIL;
    return DSKE_OK;
}

dsk_err_t nwasp_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    return plinth::inplace_status(self_of(d), g, result);
}

}  // namespace

// dc_selfsize must match the type that self_of returns, since the handle's state is used as an
// InPlaceDriver throughout. The null entries are calls this driver leaves out, among them
// dc_secid, as the image stores no sector headers.
extern "C" const DRV_CLASS dc_nwasp = {
    .dc_selfsize = sizeof(InPlaceDriver),
    .dc_drvname = "nanowasp",
    .dc_description = "NanoWasp image file driver",
    .dc_open = nwasp_open,
    .dc_creat = nwasp_creat,
    .dc_close = nwasp_close,
    .dc_read = nwasp_read,
    .dc_write = nwasp_write,
    .dc_format = nwasp_format,
    .dc_getgeom = nwasp_getgeom,
    .dc_secid = nullptr,
    .dc_xseek = nwasp_xseek,
    .dc_status = nwasp_status,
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
