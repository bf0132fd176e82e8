// Drive letters on 32-bit Windows: the "floppy" class. Its open picks the
// way to the drive for that handle: a 16-bit floppy server, when one is
// running, owns the drives and serves them over its mailslot; otherwise the
// NT family reaches them through the volume device and the 95 family through
// VWIN32's DOS and BIOS calls.
#include <cctype>
#include <cstring>

#include "drvwin.h"

namespace {

using namespace plinth::w32floppy;

// The top bit of the host's version number marks the Windows 95 family.
constexpr uint32_t kVersion95Family = 0x80000000;

dsk_err_t open_as(DSK_DRIVER *d, const DRV_CLASS &way, dsk_err_t (*open)(DSK_DRIVER *, const char *),
                  const char *name) {
    d->dr_class = &way;
    const dsk_err_t err = open(d, name);
    if (err) d->dr_class = &dc_w32floppy;
    return err;
}

dsk_err_t w32_open(DSK_DRIVER *d, const char *name) {
    if (!plinth::as<W32FLOPPY_DSK_DRIVER>(d, dc_w32floppy) || !name) return DSKE_BAD_POINTER;
    if (std::strlen(name) != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
        return DSKE_REJECTED;
    // Without a floppy server there is nothing to fail: the system's own
    // ways are tried.
    if (open_as(d, dc_w32server, server_open, name) == DSKE_OK) return DSKE_OK;
    if (plinth::win::api().version() & kVersion95Family) return open_as(d, dc_w32vwin, vwin_open, name);
    return open_as(d, dc_w32volume, volume_open, name);
}

}  // namespace

extern "C" const DRV_CLASS dc_w32floppy = {
    .dc_selfsize = sizeof(W32FLOPPY_DSK_DRIVER),
    .dc_drvname = "floppy",
    .dc_description = kDescription,
    .dc_open = w32_open,
    .dc_creat = w32_open,
    .dc_close = nullptr,
    .dc_read = nullptr,
    .dc_write = nullptr,
    .dc_format = nullptr,
    .dc_getgeom = nullptr,
    .dc_secid = nullptr,
    .dc_xseek = nullptr,
    .dc_status = nullptr,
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
