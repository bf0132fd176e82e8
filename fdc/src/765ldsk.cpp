// The library drive: every operation goes to Plinth, so any image type,
// compression or real drive Plinth can open stands in an emulated drive.
// The physical cylinder is always the drive's own head position; the C and H
// the controller expects in a sector's ID go to Plinth as the expected
// cylinder and head.
//
// Choices where Plinth and the controller do not meet exactly:
//  - A blank or unrecognised disc stays usable (to be formatted, say). Its
//    geometry is then the 180K standard one (MFM, nine 512-byte sectors from
//    1), keeping the data rate Plinth found, because the geometry a failed
//    probe leaves behind may be an FM one, and FORMAT TRACK does not pass the
//    controller's MF flag down: an MFM machine would lay down FM tracks it
//    could never read back.
//  - READ ID on a driver without sector IDs makes the ID up: the current
//    cylinder and head, the geometry's sector size, and record numbers that
//    walk the geometry's sectors from its first one as successive READ IDs
//    come in, so a BIOS that tells formats apart by the record number of the
//    first ID it meets (the CPC system and data formats) sees real ones.
//  - A sector or track larger than the controller's buffer is read into a
//    buffer of its own and cut to fit, with a data error.
//  - Plinth finds a sector by its record number, and of several with the
//    same number prefers the one whose ID it gave last. When the controller
//    names the size code too, a read that does not come out clean, and every
//    write, first walk the track's IDs until the one with the same C, H, R
//    and N is under the head; no such ID is "no data", no ID at all "missing
//    address mark". A clean read already had the right size, so the common
//    path costs nothing more.
//  - The mechanism bounds the head: a head or cylinder beyond the drive's
//    own (as the host set them) has no track, whatever the image holds.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "765i.h"

extern "C" const FLOPPY_DRIVE_VTABLE fdv_plinth;

namespace {

// Most bytes the drive buffers for a track or sector read on behalf of a
// driver that cannot cut its transfer to the controller's buffer.
constexpr uint64_t kMaxTransfer = 1u << 20;

PLINTH_FLOPPY_DRIVE *as_ldsk(FDRV_PTR fd) {
    return fd && fd->fd_vtable == &fdv_plinth ? reinterpret_cast<PLINTH_FLOPPY_DRIVE *>(fd) : nullptr;
}

fd_err_t fdl_xlt_error(dsk_err_t err) {
    switch (err) {
        case DSKE_OK: return FDERR_OK;
        case DSKE_SEEK_FAIL: return FDERR_SEEK_FAIL;
        case DSKE_NO_ADDRESS_MARK: return FDERR_NO_ADDRESS_MARK;
        case DSKE_NO_DATA: return FDERR_NO_DATA;
        case DSKE_DATA_ERROR: return FDERR_DATA_ERROR;
        case DSKE_NOT_READY: return FDERR_NOT_READY;
        case DSKE_READ_ONLY: return FDERR_READ_ONLY;
        default: return FDERR_NO_SECTOR;
    }
}

// Closes the image, reporting a close that lost data: for a compressed
// image, closing is when the changes are packed back into the file.
void close_image(PLINTH_FLOPPY_DRIVE *d) {
    if (!d->fdl_diskp) return;
    const dsk_err_t err = dsk_close(&d->fdl_diskp);
    if (err != DSKE_OK) fdc_dprintf(0, "Could not close %s: %s.\n", d->fdl_filename, dsk_strerror(err));
    d->fdl_diskp = nullptr;
}

// A blank disc, or one whose boot sector names no known format, keeps the
// image open; any other failure closes it and empties the drive.
dsk_err_t fdl_regeom(PLINTH_FLOPPY_DRIVE *d) {
    const dsk_err_t err = dsk_getgeom(d->fdl_diskp, &d->fdl_diskg);
    if (err == DSKE_OK) return DSKE_OK;
    if (err == DSKE_NO_ADDRESS_MARK || err == DSKE_NO_DATA || err == DSKE_BAD_FORMAT) {
        const dsk_rate_t rate = d->fdl_diskg.dg_datarate;
        dsk_std_format(&d->fdl_diskg, FMT_180K, nullptr, nullptr);
        d->fdl_diskg.dg_datarate = rate;
        return DSKE_OK;
    }
    fdc_dprintf(0, "Could not get geometry for %s: %s.\n", d->fdl_filename, dsk_strerror(err));
    close_image(d);
    fdl_reset(&d->fdl);
    return err;
}

// The SK, MF and MT flags of the command, in the geometry Plinth reads with.
void set_flags(PLINTH_FLOPPY_DRIVE *d, int skip_deleted, int mfm, int multi) {
    d->fdl_diskg.dg_noskip = !skip_deleted;
    d->fdl_diskg.dg_fm = !mfm;
    d->fdl_diskg.dg_nomulti = !multi;
}

// ------------------------------------------------------------ operations

int fdl_isready(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (!d) return 0;
    if (const int state = fd_ready_state(fd, d->fdl_diskp != nullptr, d->fdl_filename); state >= 0) return state;
    const dsk_err_t err = dsk_open(&d->fdl_diskp, d->fdl_filename, d->fdl_type, d->fdl_compress);
    if (err != DSKE_OK || !d->fdl_diskp) {
        fdc_dprintf(0, "Could not open %s: %s.\n", d->fdl_filename, dsk_strerror(err));
        close_image(d);
        fdl_reset(fd);
        return 0;
    }
    return fdl_regeom(d) == DSKE_OK;
}

fd_err_t fdl_seek_cylinder(FDRV_PTR fd, int cylinder) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_seek_cylinder: cylinder=%d\n", cylinder);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    fdc_dprintf(6, "fdl_seek_cylinder: image open OK\n");
    if (!fd_reaches(fd, cylinder, 0)) return FDERR_SEEK_FAIL;
    const dsk_err_t err = dsk_pseek(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(cylinder), 0);
    if (err == DSKE_OK || err == DSKE_UNSUPPORTED) {
        fdc_dprintf(6, "fdl_seek_cylinder: OK\n");
        fd->fd_cylinder = cylinder;
        return FDERR_OK;
    }
    fdc_dprintf(6, "fdl_seek_cylinder: fails, PLINTH error %d\n", int(err));
    return fdl_xlt_error(err);
}

fd_err_t fdl_read_id(FDRV_PTR fd, int head, int sector, fdc_byte *buf) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_read_id: head=%d\n", head);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    DSK_FORMAT id{};
    const dsk_err_t err = dsk_psecid(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head), &id);
    if (err == DSKE_OK) {
        buf[0] = fdc_byte(id.fmt_cylinder);
        buf[1] = fdc_byte(id.fmt_head);
        buf[2] = fdc_byte(id.fmt_sector);
        buf[3] = dsk_get_psh(id.fmt_secsize);
        return FDERR_OK;
    }
    if (err != DSKE_UNSUPPORTED) return fdl_xlt_error(err);
    const DSK_GEOMETRY &g = d->fdl_diskg;
    const unsigned index = sector < 0 ? 0u : unsigned(sector);
    buf[0] = fdc_byte(fd->fd_cylinder);
    buf[1] = fdc_byte(head);
    buf[2] = fdc_byte(g.dg_secbase + (g.dg_sectors ? index % g.dg_sectors : index));
    buf[3] = dsk_get_psh(g.dg_secsize);
    return FDERR_OK;
}

// A read through the plain sector call transfers the geometry's sector size,
// which need not be what the controller asked for.
dsk_err_t plain_read(PLINTH_FLOPPY_DRIVE *d, int head, int sector, fdc_byte *buf, int len) {
    const DSK_GEOMETRY &g = d->fdl_diskg;
    const dsk_pcyl_t cyl = dsk_pcyl_t(d->fdl.fd_cylinder);
    if (g.dg_secsize <= uint32_t(len))
        return dsk_pread(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head), dsk_psect_t(sector));
    if (g.dg_secsize > kMaxTransfer) return DSKE_NO_MEMORY;
    std::vector<fdc_byte> whole;
    try {
        whole.resize(g.dg_secsize);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    dsk_err_t err = dsk_pread(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head), dsk_psect_t(sector));
    if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
        std::memcpy(buf, whole.data(), size_t(len));
        err = DSKE_DATA_ERROR;
    }
    return err;
}

dsk_err_t plain_write(PLINTH_FLOPPY_DRIVE *d, int head, int sector, const fdc_byte *buf, int len) {
    const DSK_GEOMETRY &g = d->fdl_diskg;
    const dsk_pcyl_t cyl = dsk_pcyl_t(d->fdl.fd_cylinder);
    if (g.dg_secsize <= uint32_t(len))
        return dsk_pwrite(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head), dsk_psect_t(sector));
    if (g.dg_secsize > kMaxTransfer) return DSKE_NO_MEMORY;
    std::vector<fdc_byte> whole;
    try {
        whole.assign(g.dg_secsize, 0);  // what the controller did not send is zeros
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    std::memcpy(whole.data(), buf, size_t(len));
    return dsk_pwrite(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head), dsk_psect_t(sector));
}

fd_err_t fdl_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                         int *deleted, int skip_deleted, int mfm, int multi) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_read_sector: cyl=%d xc=%d xh=%d h=%d s=%d len=%d\n", fd ? fd->fd_cylinder : 0, xcylinder, xhead,
                head, sector, len);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (len < 0) len = 0;
    set_flags(d, skip_deleted, mfm, multi);
    // The other mark is reported only for a sector that was delivered.
    int mark = deleted ? *deleted : 0;
    if (deleted) *deleted = 0;
    dsk_err_t err = dsk_xread(d->fdl_diskp, &d->fdl_diskg, buf, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head),
                              dsk_pcyl_t(xcylinder), dsk_phead_t(xhead), dsk_psect_t(sector), size_t(len),
                              deleted ? &mark : nullptr);
    if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
        if (deleted) *deleted = mark;
    } else if (err == DSKE_UNSUPPORTED) {
        if (mark) return FDERR_NO_ADDRESS_MARK;  // no way to ask for deleted data
        err = plain_read(d, head, sector, buf, len);
    }
    return fdl_xlt_error(err);
}

fd_err_t fdl_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte *buf, int *len) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_read_track: xc=%d xh=%d h=%d\n", xcylinder, xhead, head);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    const DSK_GEOMETRY &g = d->fdl_diskg;
    const dsk_pcyl_t cyl = dsk_pcyl_t(fd->fd_cylinder);
    const uint64_t need = uint64_t(g.dg_sectors) * g.dg_secsize;
    const uint64_t room = *len < 0 ? 0 : uint64_t(*len);
    if (need <= room)
        return fdl_xlt_error(
            dsk_xtread(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head), dsk_pcyl_t(xcylinder), dsk_phead_t(xhead)));
    if (need > kMaxTransfer) return fdl_xlt_error(DSKE_NO_MEMORY);
    std::vector<fdc_byte> whole;
    try {
        whole.resize(size_t(need));
    } catch (const std::bad_alloc &) { return fdl_xlt_error(DSKE_NO_MEMORY); }
    dsk_err_t err =
        dsk_xtread(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head), dsk_pcyl_t(xcylinder), dsk_phead_t(xhead));
    if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
        std::memcpy(buf, whole.data(), size_t(room));
        err = DSKE_DATA_ERROR;
    }
    return fdl_xlt_error(err);
}

fd_err_t fdl_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                          int deleted, int skip_deleted, int mfm, int multi) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_write_sector: xc=%d xh=%d h=%d s=%d\n", xcylinder, xhead, head, sector);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (len < 0) len = 0;
    set_flags(d, skip_deleted, mfm, multi);
    dsk_err_t err = dsk_xwrite(d->fdl_diskp, &d->fdl_diskg, buf, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head),
                               dsk_pcyl_t(xcylinder), dsk_phead_t(xhead), dsk_psect_t(sector), size_t(len), deleted);
    if (err == DSKE_UNSUPPORTED) {
        if (deleted) return FDERR_NO_ADDRESS_MARK;  // no way to write a deleted-data mark
        err = plain_write(d, head, sector, buf, len);
    }
    return fdl_xlt_error(err);
}

// Walks the IDs of the track under `head` until (c, h, r, n) is under the
// head, so that Plinth's next transfer of record r takes that sector. Two
// turns' worth of IDs at most: a track lists no more than that.
//
// Plinth counts the IDs it gives without end, and prefers the last one only
// while that count is still within the first turn; a record it cannot find
// starts the count again. So the walk finds the ID once, makes Plinth miss a
// record number it has not seen on the track, and walks to the ID again.
constexpr int kIdWalk = 2 * 64;

fd_err_t walk_to(PLINTH_FLOPPY_DRIVE *d, int head, int c, int h, int r, int n, bool *seen) {
    for (int i = 0; i < kIdWalk; ++i) {
        DSK_FORMAT id{};
        const dsk_err_t err =
            dsk_psecid(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(d->fdl.fd_cylinder), dsk_phead_t(head), &id);
        if (err == DSKE_UNSUPPORTED) return FDERR_OK;  // nothing to walk: Plinth chooses
        if (err != DSKE_OK) return fdl_xlt_error(err);
        if (seen) seen[id.fmt_sector & 0xFF] = true;
        if (int(id.fmt_cylinder) == c && int(id.fmt_head) == h && int(id.fmt_sector) == r &&
            dsk_get_psh(id.fmt_secsize) == n)
            return FDERR_OK;
    }
    return FDERR_NO_DATA;
}

fd_err_t find_id(PLINTH_FLOPPY_DRIVE *d, int head, int c, int h, int r, int n) {
    bool seen[256] = {};
    if (const fd_err_t err = walk_to(d, head, c, h, r, n, seen); err != FDERR_OK) return err;
    int absent = 0;
    while (absent < 255 && seen[absent]) ++absent;
    fdc_byte miss[128];
    const dsk_pcyl_t cyl = dsk_pcyl_t(d->fdl.fd_cylinder);
    dsk_xread(d->fdl_diskp, &d->fdl_diskg, miss, cyl, dsk_phead_t(head), cyl, dsk_phead_t(head), dsk_psect_t(absent),
              sizeof miss, nullptr);
    return walk_to(d, head, c, h, r, n, nullptr);
}

// Room for a whole sector that the controller's buffer does not hold.
bool scratch(std::vector<fdc_byte> &v, size_t size) {
    try {
        v.assign(size, 0);
    } catch (const std::bad_alloc &) { return false; }
    return true;
}

fd_err_t fdl_read_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                           int *deleted, int skip_deleted, int mfm, int multi) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (n < 0 || !d || !d->fdl_diskp)
        return fdl_read_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
    fdc_dprintf(4, "fdl_read_sector: cyl=%d xc=%d xh=%d h=%d s=%d len=%d\n", fd->fd_cylinder, xcylinder, xhead, head,
                sector, len);
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (len < 0) len = 0;
    const size_t size = size_t(128) << (n & 7);
    std::vector<fdc_byte> whole;
    fdc_byte *into = buf;
    if (size > size_t(len)) {
        if (!scratch(whole, size)) return FDERR_NO_SECTOR;
        into = whole.data();
    }
    set_flags(d, skip_deleted, mfm, multi);
    const int asked = deleted ? *deleted : 0;
    if (deleted) *deleted = 0;
    int mark = asked;
    auto read = [&] {
        mark = asked;
        return dsk_xread(d->fdl_diskp, &d->fdl_diskg, into, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head),
                         dsk_pcyl_t(xcylinder), dsk_phead_t(xhead), dsk_psect_t(sector), size,
                         deleted ? &mark : nullptr);
    };
    dsk_err_t err = read();
    if (err == DSKE_UNSUPPORTED) {
        if (deleted) *deleted = asked;
        return fdl_read_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
    }
    if (err != DSKE_OK) {
        if (const fd_err_t found = find_id(d, head, xcylinder, xhead, sector, n); found != FDERR_OK) return found;
        err = read();
    }
    if (err != DSKE_OK && err != DSKE_DATA_ERROR) return fdl_xlt_error(err);
    if (deleted) *deleted = mark;
    if (into != buf) std::memcpy(buf, into, size_t(len));
    return fdl_xlt_error(err);
}

fd_err_t fdl_write_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                            int deleted, int skip_deleted, int mfm, int multi) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (n < 0 || !d || !d->fdl_diskp)
        return fdl_write_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
    fdc_dprintf(4, "fdl_write_sector: xc=%d xh=%d h=%d s=%d\n", xcylinder, xhead, head, sector);
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (len < 0) len = 0;
    // Plinth writes whichever sector of that number it finds, whatever its
    // size: the right one must be under the head first.
    if (const fd_err_t found = find_id(d, head, xcylinder, xhead, sector, n); found != FDERR_OK) return found;
    const size_t size = size_t(128) << (n & 7);
    std::vector<fdc_byte> whole;
    const fdc_byte *from = buf;
    if (size > size_t(len)) {
        if (!scratch(whole, size)) return FDERR_READ_ONLY;
        std::memcpy(whole.data(), buf, size_t(len));  // zeros after what the controller sent
        from = whole.data();
    }
    set_flags(d, skip_deleted, mfm, multi);
    const dsk_err_t err = dsk_xwrite(d->fdl_diskp, &d->fdl_diskg, from, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head),
                                     dsk_pcyl_t(xcylinder), dsk_phead_t(xhead), dsk_psect_t(sector), size, deleted);
    if (err == DSKE_UNSUPPORTED)
        return fdl_write_sector(fd, xcylinder, xhead, head, sector, buf, len, deleted, skip_deleted, mfm, multi);
    return fdl_xlt_error(err);
}

fd_err_t fdl_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    fdc_dprintf(4, "fdl_format_track: cyl=%d h=%d s=%d\n", fd ? fd->fd_cylinder : 0, head, sectors);
    if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
    if (!fd_reaches(fd, fd->fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (sectors < 0) sectors = 0;
    std::vector<DSK_FORMAT> ids;
    try {
        ids.resize(size_t(sectors) + 1);  // never empty: Plinth wants a list even for no sectors
    } catch (const std::bad_alloc &) { return FDERR_READ_ONLY; }
    for (int i = 0; i < sectors; ++i) {
        const fdc_byte *id = track + 4 * i;
        // Size codes beyond 7 would shift past any sector a track can hold.
        ids[size_t(i)] = DSK_FORMAT{id[0], id[1], id[2], 128u << (id[3] & 7)};
    }
    const dsk_psect_t saved = d->fdl_diskg.dg_sectors;
    d->fdl_diskg.dg_sectors = dsk_psect_t(sectors);
    const dsk_err_t err =
        dsk_pformat(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head), ids.data(), filler);
    d->fdl_diskg.dg_sectors = saved;
    // The boot sector written to cylinder 0 may define the disc's format.
    if (fd->fd_cylinder == 0) fdl_regeom(d);
    return fdl_xlt_error(err);
}

// A disc whose motor is off is not ready, however open its image is, so the
// lines agree with the DSK-file drive's.
fdc_byte fdl_drive_status(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (!d) return 0;
    unsigned char st = 0;
    if (d->fdl_diskp)
        dsk_drive_status(d->fdl_diskp, &d->fdl_diskg, 0, &st);
    else
        st = fdl_isready(fd) ? FD_ST3_READY : 0;
    return fd_status_lines(fd, st, (st & FD_ST3_READY) && fd->fd_motor);
}

void fdl_eject(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (!d) return;
    close_image(d);
    fdl_reset(fd);
}

}  // namespace

extern "C" const FLOPPY_DRIVE_VTABLE fdv_plinth = {
    .fdv_seek_cylinder = fdl_seek_cylinder,
    .fdv_read_id = fdl_read_id,
    .fdv_read_sector = fdl_read_sector,
    .fdv_read_track = fdl_read_track,
    .fdv_write_sector = fdl_write_sector,
    .fdv_format_track = fdl_format_track,
    .fdv_drive_status = fdl_drive_status,
    .fdv_isready = fdl_isready,
    .fdv_eject = fdl_eject,
    .fdv_set_datarate = fdl_set_datarate,
    .fdv_reset = nullptr,
    .fdv_destroy = fdl_reset,
    .fdv_changed = nullptr,
    .fdv_read_sector_n = fdl_read_sector_n,
    .fdv_write_sector_n = fdl_write_sector_n,
};

// ---------------------------------------------------------------- public

extern "C" FDRV_PTR fd_newldsk(void) {
    FDRV_PTR fd = fd_inew(sizeof(PLINTH_FLOPPY_DRIVE));
    if (!fd) return nullptr;
    fd->fd_vtable = &fdv_plinth;
    fdl_reset(fd);
    return fd;
}

extern "C" void fdl_reset(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    if (!d) return;
    d->fdl_filename[0] = 0;
    d->fdl_type = nullptr;
    d->fdl_compress = nullptr;
    d->fdl_diskp = nullptr;
}

extern "C" void fdl_setfilename(FDRV_PTR fd, const char *s) {
    if (PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd)) fd_set_name(fd, d->fdl_filename, s);
}

extern "C" const char *fdl_getfilename(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    return d ? d->fdl_filename : "Called fdl_getfilename() on wrong drive type";
}

extern "C" void fdl_settype(FDRV_PTR fd, const char *s) {
    if (PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd)) d->fdl_type = s;
}

extern "C" const char *fdl_gettype(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    return d ? d->fdl_type : "Called fdl_gettype() on wrong drive type";
}

extern "C" void fdl_setcomp(FDRV_PTR fd, const char *s) {
    if (PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd)) d->fdl_compress = s;
}

extern "C" const char *fdl_getcomp(FDRV_PTR fd) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd);
    return d ? d->fdl_compress : "Called fdl_getcomp() on wrong drive type";
}

// Plinth has no default image type, so the new image is a standard DSK file,
// the format the DSK-file drive also creates. An image the drive has open is
// closed first (the name stays): a compressed one would otherwise be packed
// over the new file when it is closed later.
extern "C" int fdl_new_dsk(FDRV_PTR fdl) {
    PLINTH_FLOPPY_DRIVE *d = as_ldsk(fdl);
    if (!d) return FDERR_NOT_READY;
    if (!d->fdl_filename[0] || d->fdl_type) return FDERR_OK;
    close_image(d);
    DSK_PDRIVER disk = nullptr;
    dsk_err_t err = dsk_creat(&disk, d->fdl_filename, "dsk", d->fdl_compress);
    if (err != DSKE_OK) return fdl_xlt_error(err);
    return fdl_xlt_error(dsk_close(&disk));
}

extern "C" void fdl_set_datarate(FDRV_PTR fd, fdc_byte rate) {
    if (PLINTH_FLOPPY_DRIVE *d = as_ldsk(fd)) d->fdl_diskg.dg_datarate = dsk_rate_t(rate & 3);
}
