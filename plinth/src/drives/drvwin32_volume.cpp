// The Win32 floppy driver on the NT family: the drive's volume device
// (\\.\A:), locked for our use, read and written at byte offsets worked out
// from the geometry, with the system's disc requests for format, geometry
// and media checks.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <ferrule/le.h>

#include "drvwin.h"

namespace {

using namespace plinth::win;

// Raw volume transfers want a buffer on a page boundary.
constexpr size_t kPage = 4096;

// The system's medium-type numbers the format request takes.
struct Medium {
    dsk_pcyl_t cylinders;
    dsk_phead_t heads;
    dsk_psect_t sectors;
    size_t secsize;
    uint32_t type;
};
constexpr Medium media[] = {
    {80, 2, 15, 512, 1},  // 5.25" 1.2M
    {80, 2, 18, 512, 2},  // 3.5" 1.44M
    {80, 2, 9, 512, 5},   // 3.5" 720K
    {40, 2, 9, 512, 6},   // 5.25" 360K
    {40, 2, 8, 1024, 8},  // 5.25" 320K in 1024-byte sectors
    {40, 2, 8, 512, 7},   // 5.25" 320K
    {40, 1, 9, 512, 9},   // 5.25" 180K
    {40, 1, 8, 512, 10},  // 5.25" 160K
};

W32FLOPPY_DSK_DRIVER *self_of(DSK_DRIVER *d) { return plinth::as<W32FLOPPY_DSK_DRIVER>(d, dc_w32volume); }

bool control(Handle h, uint32_t code, const void *in = nullptr, uint32_t inlen = 0, void *out = nullptr,
             uint32_t outlen = 0) {
    uint32_t got = 0;
    return api().device_io_control(h, code, in, inlen, out, outlen, &got);
}

// The floppy errors have their own codes; the rest the library has no
// code for, so they are named on the error stream.
dsk_err_t translate(uint32_t error) {
    switch (error) {
        case 0: return DSKE_OK;
        case W_ERROR_INVALID_FUNCTION: return DSKE_BAD_PARAMETER;
        case W_ERROR_FILE_NOT_FOUND:
        case W_ERROR_PATH_NOT_FOUND: return DSKE_NOT_READY;
        default: break;
    }
    if (const dsk_err_t err = floppy_error(error); err != DSKE_UNKNOWN) return err;
    char text[256];
    api().error_text(error, text, sizeof text);
    std::fprintf(stderr, "PLINTH bug: Not translating error case: %s\n", text);
    return DSKE_NO_DATA;
}

// A sector-sized block on a page boundary.
class PageBuffer {
  public:
    bool take(size_t n) {
        try {
            store_.assign(n + kPage, 0);
        } catch (const std::bad_alloc &) { return false; }
        const auto at = reinterpret_cast<uintptr_t>(store_.data());
        data_ = store_.data() + ((kPage - at % kPage) % kPage);
        return true;
    }
    uint8_t *data() { return data_; }

  private:
    std::vector<uint8_t> store_;
    uint8_t *data_ = nullptr;
};

// Moves to the sector's byte offset; sectors are laid out cylinder by
// cylinder, head by head, as the system sees the disc.
dsk_err_t position(W32FLOPPY_DSK_DRIVER *w, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head,
                   dsk_psect_t sector) {
    const int64_t index =
        (int64_t(cylinder) * g->dg_heads + head) * g->dg_sectors + int64_t(sector) - int64_t(g->dg_secbase);
    if (index < 0 || !api().set_file_pointer(w->w32_device, index * int64_t(g->dg_secsize)))
        return DSKE_NO_ADDRESS_MARK;
    return DSKE_OK;
}

dsk_err_t volume_close(DSK_DRIVER *d) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w) return DSKE_BAD_POINTER;
    if (w->w32_device == INVALID_HANDLE) return DSKE_OK;
    // The next user of the drive finds the file system mounted afresh.
    control(w->w32_device, W_FSCTL_DISMOUNT_VOLUME);
    control(w->w32_device, W_FSCTL_UNLOCK_VOLUME);
    const bool ok = api().close_handle(w->w32_device);
    w->w32_device = INVALID_HANDLE;
    return ok ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t volume_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_psect_t sector) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !buf) return DSKE_BAD_POINTER;
    dsk_err_t err = position(w, g, cylinder, head, sector);
    if (err) return err;
    PageBuffer page;
    if (!page.take(g->dg_secsize)) return DSKE_NO_MEMORY;
    uint32_t got = 0;
    if (!api().read_file(w->w32_device, page.data(), uint32_t(g->dg_secsize), &got))
        return translate(api().last_error());
    if (got > g->dg_secsize) got = uint32_t(g->dg_secsize);
    std::memcpy(buf, page.data(), got);
    std::memset(static_cast<uint8_t *>(buf) + got, 0, g->dg_secsize - got);
    return DSKE_OK;
}

dsk_err_t volume_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_psect_t sector) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !buf) return DSKE_BAD_POINTER;
    if (w->w32_readonly) return DSKE_READ_ONLY;
    dsk_err_t err = position(w, g, cylinder, head, sector);
    if (err) return err;
    PageBuffer page;
    if (!page.take(g->dg_secsize)) return DSKE_NO_MEMORY;
    std::memcpy(page.data(), buf, g->dg_secsize);
    uint32_t put = 0;
    const bool ok = api().write_file(w->w32_device, page.data(), uint32_t(g->dg_secsize), &put);
    if (ok && put >= g->dg_secsize) return DSKE_OK;
    // A short write that the system calls a success has no error number;
    // the sector is not on the disc all the same.
    err = translate(ok ? 0 : api().last_error());
    return err ? err : DSKE_NO_DATA;
}

// The system writes IDs of its own: sectors 1 upwards on the track's own
// cylinder and head. Headers asking for anything else (a CPC disc's sectors
// from 0xC1, say) would be quietly ignored, so they are refused.
bool system_layout(const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_FORMAT *headers) {
    std::vector<bool> seen(g->dg_sectors + 1, false);
    for (size_t i = 0; i < g->dg_sectors; ++i) {
        const DSK_FORMAT &f = headers[i];
        if (f.fmt_cylinder != cylinder || f.fmt_head != head || f.fmt_secsize != g->dg_secsize || f.fmt_sector < 1 ||
            f.fmt_sector > g->dg_sectors || seen[f.fmt_sector])
            return false;
        seen[f.fmt_sector] = true;
    }
    return true;
}

dsk_err_t volume_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head,
                        const DSK_FORMAT *headers, unsigned char) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !headers) return DSKE_BAD_POINTER;
    if (w->w32_readonly) return DSKE_READ_ONLY;
    // The system lays the track out itself, for the media it knows only.
    const Medium *medium = nullptr;
    for (const Medium &m : media)
        if (m.cylinders == g->dg_cylinders && m.heads == g->dg_heads && m.sectors == g->dg_sectors &&
            m.secsize == g->dg_secsize)
            medium = &m;
    if (!medium || !system_layout(g, cylinder, head, headers)) return DSKE_BAD_FORMAT;
    uint8_t params[kFormatParametersBytes];
    ferrule::put_le32(params + 0, medium->type);
    ferrule::put_le32(params + 4, cylinder);
    ferrule::put_le32(params + 8, cylinder);
    ferrule::put_le32(params + 12, head);
    ferrule::put_le32(params + 16, head);
    return control(w->w32_device, W_IOCTL_DISK_FORMAT_TRACKS, params, sizeof params) ? DSKE_OK : DSKE_SEEK_FAIL;
}

// The rate and gaps the controller would use for a disc of that many sectors.
void gaps_for(DSK_GEOMETRY *g) {
    g->dg_datarate = g->dg_sectors < 12 ? RATE_SD : RATE_HD;
    switch (g->dg_sectors) {
        case 8: g->dg_rwgap = 42, g->dg_fmtgap = 80; break;
        case 10: g->dg_rwgap = 12, g->dg_fmtgap = 23; break;
        case 15:
        case 18: g->dg_rwgap = 27, g->dg_fmtgap = 80; break;
        default: g->dg_rwgap = 42, g->dg_fmtgap = 82; break;
    }
}

// A +3 disc specification for a disc whose second side follows the first,
// or one of the last bytes such boot sectors are known to end with, means
// the sides are used one after the other rather than in turn.
bool sides_in_sequence(const uint8_t *boot) {
    if ((boot[0] == 0 || boot[0] == 3) && (boot[1] & 3) == 2) return true;
    return boot[511] == 0x48 || boot[511] == 0x90 || boot[511] == 0x0C;
}

dsk_err_t volume_getgeom(DSK_DRIVER *d, DSK_GEOMETRY *g) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g) return DSKE_BAD_POINTER;
    uint8_t dg[kDiskGeometryBytes] = {};
    if (!control(w->w32_device, W_IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, dg, sizeof dg))
        return translate(api().last_error());
    DSK_GEOMETRY out{};
    out.dg_sidedness = SIDES_ALT;
    out.dg_cylinders = ferrule::le32(dg + 0);  // the low half of a 64-bit count
    out.dg_heads = ferrule::le32(dg + 12);
    out.dg_sectors = ferrule::le32(dg + 16);
    out.dg_secbase = 1;
    out.dg_secsize = ferrule::le32(dg + 20);
    gaps_for(&out);
    out.dg_fm = 0;
    out.dg_nomulti = 0;
    if (out.dg_secsize == 512) {
        uint8_t boot[512];
        if (volume_read(d, &out, boot, 0, 0, 1) == DSKE_OK && sides_in_sequence(boot)) out.dg_sidedness = SIDES_OUTBACK;
    }
    *g = out;
    return DSKE_OK;
}

dsk_err_t volume_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !result) return DSKE_BAD_POINTER;
    constexpr unsigned char kReady = 0x20, kWriteProtect = 0x40;
    if (control(w->w32_device, W_IOCTL_DISK_CHECK_VERIFY))
        *result |= kReady;
    else
        *result &= uint8_t(~kReady);
    if (w->w32_readonly) *result |= kWriteProtect;
    return DSKE_OK;
}

}  // namespace

namespace plinth::w32floppy {

dsk_err_t volume_open(DSK_DRIVER *d, const char *name) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !name) return DSKE_BAD_POINTER;
    char device[16];
    std::snprintf(device, sizeof device, "\\\\.\\%.2s", name);
    w->w32_device = api().create_file(device, W_GENERIC_READ | W_GENERIC_WRITE, W_FILE_SHARE_READ | W_FILE_SHARE_WRITE,
                                      W_OPEN_EXISTING, 0);
    if (w->w32_device == INVALID_HANDLE) {
        w->w32_readonly = 1;
        w->w32_device =
            api().create_file(device, W_GENERIC_READ, W_FILE_SHARE_READ | W_FILE_SHARE_WRITE, W_OPEN_EXISTING, 0);
        if (w->w32_device == INVALID_HANDLE) return DSKE_REJECTED;
    }
    // Nobody else may use the file system while we write under it.
    if (!control(w->w32_device, W_FSCTL_LOCK_VOLUME)) {
        api().close_handle(w->w32_device);
        w->w32_device = INVALID_HANDLE;
        return DSKE_ACCESS_DENIED;
    }
    return DSKE_OK;
}

}  // namespace plinth::w32floppy

extern "C" const DRV_CLASS dc_w32volume = {
    .dc_selfsize = sizeof(W32FLOPPY_DSK_DRIVER),
    .dc_drvname = "floppy",
    .dc_description = plinth::w32floppy::kDescription,
    .dc_open = plinth::w32floppy::volume_open,
    .dc_creat = plinth::w32floppy::volume_open,
    .dc_close = volume_close,
    .dc_read = volume_read,
    .dc_write = volume_write,
    .dc_format = volume_format,
    .dc_getgeom = volume_getgeom,
    .dc_secid = nullptr,
    .dc_xseek = nullptr,
    .dc_status = volume_status,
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
