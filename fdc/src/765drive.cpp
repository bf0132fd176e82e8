// The drive model: dispatch through a drive's operation table with a fixed
// answer for empty slots, the generic drive (no medium at all) and the 9256
// proxy, which sits in a unit slot on behalf of another drive.
#include <cstdio>
#include <cstdlib>

#include "765i.h"

// Routes each drive operation through the function table in the drive record, so callers never
// need to know which kind of drive they hold. A null drive or an empty slot gives a fixed answer
// instead of a call: not ready for the transfers and seeks, 0 for the status queries. Records
// start in fd_inew with an empty table, and a derived kind then installs its own. The proxy kind
// re-enters the same dispatchers with the drive it stands for. The rest is the ready, status and
// range logic shared by image drives, plus null-tolerant field access.
extern "C" const FLOPPY_DRIVE_VTABLE dummy_vtbl = {};

namespace {

constexpr int kNotReady = FDERR_NOT_READY;

// The table's address is the kind tag, not fd_type, so fd_settype cannot turn a drive into a proxy
// or stop it being one. The cast relies on the common record lying at the start of the larger one.
NC9_FLOPPY_DRIVE *as_nc9(FDRV_PTR fd) {
    if (!fd || fd->fd_vtable != &d9256_vtbl) return nullptr;
    return reinterpret_cast<NC9_FLOPPY_DRIVE *>(fd);
}

// The proxy moves the other drive's head, not its own: the machine sees the
// other drive through this unit.
fd_err_t n9256_seek_cylinder(FDRV_PTR fd, int cylinder) {
    NC9_FLOPPY_DRIVE *p = as_nc9(fd);
    if (!p || !p->nc9_fdd) return FDERR_NOT_READY;
    // Goes back through the dispatcher, so an empty seek slot in the other drive also answers not
    // ready. The proxy's own fd_cylinder is left alone.
    return static_cast<fd_err_t>(fd_seek_cylinder(p->nc9_fdd, cylinder));
}

fdc_byte n9256_drive_status(FDRV_PTR fd) {
    NC9_FLOPPY_DRIVE *p = as_nc9(fd);
    if (!p || !p->nc9_fdd) return FD_ST3_READY;
    // Ready is forced on whatever the other drive reports; its remaining lines pass through
    // unchanged.
    return static_cast<fdc_byte>(fd_drive_status(p->nc9_fdd) | FD_ST3_READY);
}

}  // namespace

// With the transfer slots empty, reads, writes and formatting on a proxy answer not ready.
// fd_isready likewise gives 0, although the status byte shows the ready line.
extern "C" const FLOPPY_DRIVE_VTABLE d9256_vtbl = {
    .fdv_seek_cylinder = n9256_seek_cylinder,
    .fdv_read_id = nullptr,
    .fdv_read_sector = nullptr,
    .fdv_read_track = nullptr,
    .fdv_write_sector = nullptr,
    .fdv_format_track = nullptr,
    .fdv_drive_status = n9256_drive_status,
    .fdv_isready = nullptr,
    .fdv_eject = nullptr,
    .fdv_set_datarate = nullptr,
    .fdv_reset = nullptr,
    .fdv_destroy = nullptr,
    .fdv_changed = nullptr,
    .fdv_read_sector_n = nullptr,
    .fdv_write_sector_n = nullptr,
};

// ------------------------------------------------------------- dispatch

extern "C" int fd_seek_cylinder(FDRV_PTR fd, int cylinder) {
    // Only fd itself is tested for null, here and in the other dispatchers: fd_vtable must always
    // point to a table, which fd_inew ensures from the start.
    if (!fd || !fd->fd_vtable->fdv_seek_cylinder) return kNotReady;
    return fd->fd_vtable->fdv_seek_cylinder(fd, cylinder);
}

extern "C" int fd_read_id(FDRV_PTR fd, int head, int sector, fdc_byte *buf) {
    if (!fd || !fd->fd_vtable->fdv_read_id) return kNotReady;
    return fd->fd_vtable->fdv_read_id(fd, head, sector, buf);
}

extern "C" int fd_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                              int *deleted, int skip_deleted, int mfm, int multi) {
    if (!fd || !fd->fd_vtable->fdv_read_sector) return kNotReady;
    return fd->fd_vtable->fdv_read_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm,
                                          multi);
}

extern "C" int fd_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte *buf, int *len) {
    if (!fd || !fd->fd_vtable->fdv_read_track) return kNotReady;
    return fd->fd_vtable->fdv_read_track(fd, xcylinder, xhead, head, buf, len);
}

extern "C" int fd_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                               int deleted, int skip_deleted, int mfm, int multi) {
    if (!fd || !fd->fd_vtable->fdv_write_sector) return kNotReady;
    return fd->fd_vtable->fdv_write_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm,
                                           multi);
}

// A kind without the N slots is matched on C, H and R only.
extern "C" int fd_read_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf,
                                int len, int *deleted, int skip_deleted, int mfm, int multi) {
    if (fd && fd->fd_vtable->fdv_read_sector_n)
        return fd->fd_vtable->fdv_read_sector_n(fd, xcylinder, xhead, head, sector, n, buf, len, deleted, skip_deleted,
                                                mfm, multi);
    // The size code n is dropped here. A null fd also arrives here and gets its not-ready answer
    // from fd_read_sector.
    return fd_read_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
}

extern "C" int fd_write_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf,
                                 int len, int deleted, int skip_deleted, int mfm, int multi) {
    if (fd && fd->fd_vtable->fdv_write_sector_n)
        return fd->fd_vtable->fdv_write_sector_n(fd, xcylinder, xhead, head, sector, n, buf, len, deleted, skip_deleted,
                                                 mfm, multi);
    return fd_write_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
}

extern "C" int fd_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler) {
    if (!fd || !fd->fd_vtable->fdv_format_track) return kNotReady;
    return fd->fd_vtable->fdv_format_track(fd, head, sectors, track, filler);
}

extern "C" fdc_byte fd_drive_status(FDRV_PTR fd) {
    if (!fd || !fd->fd_vtable->fdv_drive_status) return 0;
    return fd->fd_vtable->fdv_drive_status(fd);
}

extern "C" fdc_byte fd_isready(FDRV_PTR fd) {
    if (!fd || !fd->fd_vtable->fdv_isready) return 0;
    return static_cast<fdc_byte>(fd->fd_vtable->fdv_isready(fd));
}

extern "C" int fd_changed(FDRV_PTR fd) {
    if (!fd) return 0;
    // Without a hook, the answer is the flag that fd_eject sets.
    if (!fd->fd_vtable->fdv_changed) return fd->fd_changed;
    return fd->fd_vtable->fdv_changed(fd);
}

extern "C" void fd_eject(FDRV_PTR fd) {
    if (!fd) return;
    if (fd->fd_vtable->fdv_eject) fd->fd_vtable->fdv_eject(fd);
    // Set after the hook and whether or not there is one, so every eject of a real drive counts as
    // a change.
    fd->fd_changed = 1;
}

extern "C" void fd_reset(FDRV_PTR fd) {
    // Unlike fd_eject, this leaves fd_changed alone, even where a kind's reset hook empties the
    // drive as the DSK one does.
    if (fd && fd->fd_vtable->fdv_reset) fd->fd_vtable->fdv_reset(fd);
}

extern "C" void fd_set_datarate(FDRV_PTR fd, fdc_byte rate) {
    if (fd && fd->fd_vtable->fdv_set_datarate) fd->fd_vtable->fdv_set_datarate(fd, rate);
}

// ------------------------------------------------- construction and destruction

// calloc rather than new: a derived kind is a plain C record whose size only
// its own module knows, and every field starts at zero.
extern "C" FDRV_PTR fd_inew(size_t size) {
    // A smaller block could not hold the common fields, and the table pointer is written into it
    // just below.
    if (size < sizeof(FLOPPY_DRIVE)) return nullptr;
    auto *fd = static_cast<FDRV_PTR>(std::calloc(1, size));
    if (!fd) return nullptr;
    fd->fd_vtable = &dummy_vtbl;
    return fd;
}

extern "C" FDRV_PTR fd_new(void) { return fd_inew(sizeof(FLOPPY_DRIVE)); }

extern "C" FDRV_PTR fd_newnc9(FDRV_PTR fd) {
    FDRV_PTR self = fd_inew(sizeof(NC9_FLOPPY_DRIVE));
    if (!self) return nullptr;
    // Must come before the as_nc9 call below, which returns null until this table is in place.
    self->fd_vtable = &d9256_vtbl;
    self->fd_type = FD_TYPE_PROXY;
    as_nc9(self)->nc9_fdd = fd;
    return self;
}

extern "C" void fd_destroy(FDRV_PTR *fd) {
    if (!fd || !*fd) return;
    // The eject hook runs while the record is still whole, so an open image is closed before the
    // memory goes. Destroying a proxy does not touch the drive behind it, and a proxy still
    // pointing at a destroyed drive must be given another with fd9_setproxy.
    fd_eject(*fd);
    if ((*fd)->fd_vtable->fdv_destroy) (*fd)->fd_vtable->fdv_destroy(*fd);
    std::free(*fd);
    *fd = nullptr;
}

// ------------------------------------------- what the image drives share

extern "C" int fd_ready_state(const FLOPPY_DRIVE *fd, int open, const char *name) {
    // The motor is tested first, so even an open image is not ready while it is off. The result -1
    // means a name is set but nothing is open yet, and the caller must try to open it.
    if (!fd->fd_motor) return 0;
    if (open) return 1;
    return name[0] ? -1 : 0;
}

// Type 3 drives drop the write-protect line when no disc is ready, and show
// only the medium's own protection; the others raise it, as a drive with its
// door open reads as protected, and add the write-protect switch. Type 2
// drops the track-0 line while the motor is off.
extern "C" fdc_byte fd_status_lines(const FLOPPY_DRIVE *fd, fdc_byte lines, int ready) {
    // Only fault and write-protect are taken from the caller; the other lines are worked out here
    // from the drive's fields.
    int st = lines & (FD_ST3_FAULT | FD_ST3_WPROT);
    if (ready) st |= FD_ST3_READY;
    if (fd->fd_type == FD_TYPE_WP_MEDIUM) {
        if (!ready) st &= ~FD_ST3_WPROT;
    } else if (!ready || fd->fd_readonly) {
        st |= FD_ST3_WPROT;
    }
    // At cylinder 0 with the motor off, a FD_TYPE_TRACK0_MOTOR drive shows no track-0 line, while
    // the other types do.
    if (fd->fd_cylinder == 0 && !(fd->fd_type == FD_TYPE_TRACK0_MOTOR && !fd->fd_motor)) st |= FD_ST3_TRACK0;
    if (fd->fd_heads > 1) st |= FD_ST3_TWOSIDED;
    return static_cast<fdc_byte>(st);
}

extern "C" int fd_reaches(const FLOPPY_DRIVE *fd, int cylinder, int head) {
    // The cylinder limit is inclusive and the head limit exclusive: 40 cylinders and 2 heads
    // accept cylinders 0 to 40 and heads 0 and 1.
    return cylinder >= 0 && cylinder <= fd->fd_cylinders && head >= 0 && head < fd->fd_heads;
}

extern "C" void fd_set_name(FDRV_PTR fd, char *name, const char *s) {
    // Ejecting has to come first, because a kind's eject hook may clear the name buffer, as the
    // DSK one does, and would wipe the new name.
    fd_eject(fd);
    // A null name becomes an empty one, which fd_ready_state treats as no disc. Longer names are
    // cut to FDD_FILENAME_MAX - 1 characters, and the buffer must have room for FDD_FILENAME_MAX.
    std::snprintf(name, FDD_FILENAME_MAX, "%s", s ? s : "");
}

// ------------------------------------------------------------ accessors

extern "C" int fd_gettype(FDRV_PTR fd) { return fd ? fd->fd_type : 0; }
extern "C" void fd_settype(FDRV_PTR fd, int type) {
    if (fd) fd->fd_type = type;
}
extern "C" int fd_getheads(FDRV_PTR fd) { return fd ? fd->fd_heads : 0; }
extern "C" void fd_setheads(FDRV_PTR fd, int heads) {
    if (fd) fd->fd_heads = heads;
}
extern "C" int fd_getcyls(FDRV_PTR fd) { return fd ? fd->fd_cylinders : 0; }
extern "C" void fd_setcyls(FDRV_PTR fd, int cyls) {
    if (fd) fd->fd_cylinders = cyls;
}
extern "C" int fd_getreadonly(FDRV_PTR fd) { return fd ? fd->fd_readonly : 0; }
extern "C" void fd_setreadonly(FDRV_PTR fd, int readonly) {
    if (fd) fd->fd_readonly = readonly;
}
extern "C" int fd_getmotor(FDRV_PTR fd) { return fd ? fd->fd_motor : 0; }
extern "C" int fd_getcurcyl(FDRV_PTR fd) { return fd ? fd->fd_cylinder : 0; }

extern "C" FDRV_PTR fd9_getproxy(FDRV_PTR fd) {
    NC9_FLOPPY_DRIVE *p = as_nc9(fd);
    return p ? p->nc9_fdd : nullptr;
}

extern "C" void fd9_setproxy(FDRV_PTR fd, FDRV_PTR proxy) {
    // The drive previously set is neither ejected nor freed. A null proxy is allowed: seeks then
    // answer not ready and the status shows only the ready line.
    if (NC9_FLOPPY_DRIVE *p = as_nc9(fd)) p->nc9_fdd = proxy;
}
