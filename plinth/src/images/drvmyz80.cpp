// MYZ80 hard-disc images: a 256-byte header of 0xE5, then 64 cylinders of 128
// sectors of 1024 bytes, one head. The emulator grows the file as it writes,
// so what lies past the end of a short file reads as never-written space.
#include <algorithm>
#include <cstring>

#include "inplace.h"

// Serves a MYZ80 hard-disc image as 64 cylinders of 128 sectors, working directly on the file
// through the shared in-place helpers. The class table at the end routes calls to the functions
// here. Each finds its state with self_of, which needs the table declared this early. Reads and
// writes then pass inplace_ready, check_address and the offset sum in that order, while format
// checks the cylinder and head itself.
extern "C" const DRV_CLASS dc_myz80;

namespace {

using plinth::InPlaceDriver;

constexpr uint64_t kHeader = 256;
constexpr unsigned kCylinders = 64, kSectors = 128;
// A cylinder is 128 * 1024 = 131072 bytes, so 64 of them make the 8388608 bytes that follow the
// header.
constexpr uint64_t kSecsize = 1024, kCylsize = kSectors * kSecsize;
constexpr DSK_GEOMETRY kGeometry = {SIDES_ALT, kCylinders, 1, kSectors, 0, kSecsize, RATE_ED, 0x2A, 0x52, 0, 0, 0};

InPlaceDriver *self_of(DSK_DRIVER *d) { return plinth::as<InPlaceDriver>(d, dc_myz80); }

// Cylinder 2 starts at 256 + 2 * 131072 = 262400, and its sector 3 lies 3072 bytes further on, at
// 265472.
uint64_t cylinder_offset(dsk_pcyl_t c) { return kHeader + uint64_t(c) * kCylsize; }

// Addresses beyond the 8-megabyte disc are refused rather than let into the
// next cylinder or past the image's end, and a transfer stays in its sector.
dsk_err_t check_address(const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    // Sectors count from 0, so 127 is the last; 128 would land on sector 0 of the next cylinder.
    if (c >= kCylinders || h != 0 || s >= kSectors) return DSKE_NO_ADDRESS_MARK;
    // A smaller size passes and moves only the front part of the 1024-byte sector.
    if (g->dg_secsize > kSecsize) return DSKE_BAD_PARAMETER;
    return DSKE_OK;
}

dsk_err_t myz80_open(DSK_DRIVER *d, const char *name) {
    InPlaceDriver *m = self_of(d);
    if (!m || !name) return DSKE_BAD_POINTER;
    return plinth::inplace_open(m, name, [](const plinth::ImageFile &file) {
        unsigned char header[kHeader];
        // The length test comes first, so the bytes are compared only once all 256 have been
        // filled in.
        return plinth::image_head(file, header, kHeader) == kHeader &&
               std::all_of(header, header + kHeader, [](unsigned char b) { return b == 0xE5; });
    });
}

dsk_err_t myz80_creat(DSK_DRIVER *d, const char *name) {
    InPlaceDriver *m = self_of(d);
    if (!m || !name) return DSKE_BAD_POINTER;
    if (dsk_err_t err = plinth::inplace_creat(m, name); err != DSKE_OK) return err;
    // The header must exist from the start, because myz80_open turns away a file shorter than 256
    // bytes. If extending fails, the image is closed again and the caller gets DSKE_SYSTEM
    // whatever the helper returned.
    if (plinth::inplace_extend(m, kHeader) != DSKE_OK) {
        plinth::inplace_close(m);
        return DSKE_SYSTEM;
    }
    return DSKE_OK;
}

dsk_err_t myz80_close(DSK_DRIVER *d) { return plinth::inplace_close(self_of(d)); }

dsk_err_t myz80_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    InPlaceDriver *m = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(m, g, buf, false); err != DSKE_OK) return err;
    if (dsk_err_t err = check_address(g, c, h, s); err != DSKE_OK) return err;
    const size_t got = plinth::read_at(m->fd, buf, g->dg_secsize, cylinder_offset(c) + s * kSecsize);
    // A short count is not an error here. If 512 of 1024 bytes were read, the other 512 become
    // 0xE5; a sector wholly past the end comes back as all 0xE5.
    std::memset(static_cast<unsigned char *>(buf) + got, 0xE5, g->dg_secsize - got);
    return DSKE_OK;
}

dsk_err_t myz80_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                      dsk_psect_t s) {
    InPlaceDriver *m = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(m, g, buf, true); err != DSKE_OK) return err;
    if (dsk_err_t err = check_address(g, c, h, s); err != DSKE_OK) return err;
    return plinth::inplace_write(m, buf, g->dg_secsize, cylinder_offset(c) + s * kSecsize, kSecsize);
}

// A hard disc has no sector headers: formatting fills the cylinder.
dsk_err_t myz80_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *format,
                       unsigned char filler) {
    InPlaceDriver *m = self_of(d);
    if (dsk_err_t err = plinth::inplace_ready(m, g, format, true); err != DSKE_OK) return err;
    if (c >= kCylinders || h != 0) return DSKE_SEEK_FAIL;
    // One fill covers all 131072 bytes of the cylinder; the sector list in format has no effect on
    // the layout.
    return plinth::inplace_fill(m, filler, kCylsize, cylinder_offset(c));
}

dsk_err_t myz80_getgeom(DSK_DRIVER *d, DSK_GEOMETRY *g) {
    if (!self_of(d) || !g) return DSKE_BAD_POINTER;
    *g = kGeometry;
    return DSKE_OK;
}

dsk_err_t myz80_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    if (!self_of(d) || !g) return DSKE_BAD_POINTER;
    // The limits are the fixed disc's, not those in g, which is only tested for null.
    return c >= kCylinders || h != 0 ? DSKE_SEEK_FAIL : DSKE_OK;
}

dsk_err_t myz80_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    return plinth::inplace_status(self_of(d), g, result);
}

}  // namespace

// The extern matters: a const object at namespace scope is otherwise local to its source file in
// C++. Null entries mark the calls this driver does not implement.
extern "C" const DRV_CLASS dc_myz80 = {
    .dc_selfsize = sizeof(InPlaceDriver),
    .dc_drvname = "myz80",
    .dc_description = "MYZ80 hard drive driver",
    .dc_open = myz80_open,
    .dc_creat = myz80_creat,
    .dc_close = myz80_close,
    .dc_read = myz80_read,
    .dc_write = myz80_write,
    .dc_format = myz80_format,
    .dc_getgeom = myz80_getgeom,
    .dc_secid = nullptr,
    .dc_xseek = myz80_xseek,
    .dc_status = myz80_status,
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
