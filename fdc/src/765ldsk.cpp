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

PLINTH_FLOPPY_DRIVE* as_ldsk(FDRV_PTR fd) {
  return fd && fd->fd_vtable == &fdv_plinth ? reinterpret_cast<PLINTH_FLOPPY_DRIVE*>(fd) : nullptr;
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
void close_image(PLINTH_FLOPPY_DRIVE* d) {
  if (!d->fdl_diskp) return;
  const dsk_err_t err = dsk_close(&d->fdl_diskp);
  if (err != DSKE_OK) fdc_dprintf(0, "Could not close %s: %s.\n", d->fdl_filename, dsk_strerror(err));
  d->fdl_diskp = nullptr;
}

// A blank disc, or one whose boot sector names no known format, keeps the
// image open; any other failure closes it and empties the drive.
dsk_err_t fdl_regeom(PLINTH_FLOPPY_DRIVE* d) {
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
void set_flags(PLINTH_FLOPPY_DRIVE* d, int skip_deleted, int mfm, int multi) {
  d->fdl_diskg.dg_noskip = !skip_deleted;
  d->fdl_diskg.dg_fm = !mfm;
  d->fdl_diskg.dg_nomulti = !multi;
}

// ------------------------------------------------------------ operations

int fdl_isready(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  if (!d || !fd->fd_motor) return 0;
  if (d->fdl_diskp) return 1;
  if (!d->fdl_filename[0]) return 0;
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
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_seek_cylinder: cylinder=%d\n", cylinder);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  fdc_dprintf(6, "fdl_seek_cylinder: image open OK\n");
  const dsk_err_t err = dsk_pseek(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(cylinder), 0);
  if (err == DSKE_OK || err == DSKE_UNSUPPORTED) {
    fdc_dprintf(6, "fdl_seek_cylinder: OK\n");
    fd->fd_cylinder = cylinder;
    return FDERR_OK;
  }
  fdc_dprintf(6, "fdl_seek_cylinder: fails, PLINTH error %d\n", int(err));
  return fdl_xlt_error(err);
}

fd_err_t fdl_read_id(FDRV_PTR fd, int head, int sector, fdc_byte* buf) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_read_id: head=%d\n", head);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  DSK_FORMAT id{};
  const dsk_err_t err =
      dsk_psecid(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(fd->fd_cylinder), dsk_phead_t(head), &id);
  if (err == DSKE_OK) {
    buf[0] = fdc_byte(id.fmt_cylinder);
    buf[1] = fdc_byte(id.fmt_head);
    buf[2] = fdc_byte(id.fmt_sector);
    buf[3] = dsk_get_psh(id.fmt_secsize);
    return FDERR_OK;
  }
  if (err != DSKE_UNSUPPORTED) return fdl_xlt_error(err);
  const DSK_GEOMETRY& g = d->fdl_diskg;
  const unsigned index = sector < 0 ? 0u : unsigned(sector);
  buf[0] = fdc_byte(fd->fd_cylinder);
  buf[1] = fdc_byte(head);
  buf[2] = fdc_byte(g.dg_secbase + (g.dg_sectors ? index % g.dg_sectors : index));
  buf[3] = dsk_get_psh(g.dg_secsize);
  return FDERR_OK;
}

// A read through the plain sector call transfers the geometry's sector size,
// which need not be what the controller asked for.
dsk_err_t plain_read(PLINTH_FLOPPY_DRIVE* d, int head, int sector, fdc_byte* buf, int len) {
  const DSK_GEOMETRY& g = d->fdl_diskg;
  const dsk_pcyl_t cyl = dsk_pcyl_t(d->fdl.fd_cylinder);
  if (g.dg_secsize <= uint32_t(len))
    return dsk_pread(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head), dsk_psect_t(sector));
  if (g.dg_secsize > kMaxTransfer) return DSKE_NO_MEMORY;
  std::vector<fdc_byte> whole;
  try {
    whole.resize(g.dg_secsize);
  } catch (const std::bad_alloc&) {
    return DSKE_NO_MEMORY;
  }
  dsk_err_t err = dsk_pread(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head), dsk_psect_t(sector));
  if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
    std::memcpy(buf, whole.data(), size_t(len));
    err = DSKE_DATA_ERROR;
  }
  return err;
}

dsk_err_t plain_write(PLINTH_FLOPPY_DRIVE* d, int head, int sector, const fdc_byte* buf, int len) {
  const DSK_GEOMETRY& g = d->fdl_diskg;
  const dsk_pcyl_t cyl = dsk_pcyl_t(d->fdl.fd_cylinder);
  if (g.dg_secsize <= uint32_t(len))
    return dsk_pwrite(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head), dsk_psect_t(sector));
  if (g.dg_secsize > kMaxTransfer) return DSKE_NO_MEMORY;
  std::vector<fdc_byte> whole;
  try {
    whole.assign(g.dg_secsize, 0);  // what the controller did not send is zeros
  } catch (const std::bad_alloc&) {
    return DSKE_NO_MEMORY;
  }
  std::memcpy(whole.data(), buf, size_t(len));
  return dsk_pwrite(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head), dsk_psect_t(sector));
}

fd_err_t fdl_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector,
                         fdc_byte* buf, int len, int* deleted, int skip_deleted, int mfm,
                         int multi) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_read_sector: cyl=%d xc=%d xh=%d h=%d s=%d len=%d\n", fd ? fd->fd_cylinder : 0,
              xcylinder, xhead, head, sector, len);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  if (len < 0) len = 0;
  set_flags(d, skip_deleted, mfm, multi);
  // The other mark is reported only for a sector that was delivered.
  int mark = deleted ? *deleted : 0;
  if (deleted) *deleted = 0;
  dsk_err_t err = dsk_xread(d->fdl_diskp, &d->fdl_diskg, buf, dsk_pcyl_t(fd->fd_cylinder),
                            dsk_phead_t(head), dsk_pcyl_t(xcylinder), dsk_phead_t(xhead),
                            dsk_psect_t(sector), size_t(len), deleted ? &mark : nullptr);
  if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
    if (deleted) *deleted = mark;
  } else if (err == DSKE_UNSUPPORTED) {
    if (mark) return FDERR_NO_ADDRESS_MARK;  // no way to ask for deleted data
    err = plain_read(d, head, sector, buf, len);
  }
  return fdl_xlt_error(err);
}

fd_err_t fdl_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte* buf, int* len) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_read_track: xc=%d xh=%d h=%d\n", xcylinder, xhead, head);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  const DSK_GEOMETRY& g = d->fdl_diskg;
  const dsk_pcyl_t cyl = dsk_pcyl_t(fd->fd_cylinder);
  const uint64_t need = uint64_t(g.dg_sectors) * g.dg_secsize;
  const uint64_t room = *len < 0 ? 0 : uint64_t(*len);
  if (need <= room)
    return fdl_xlt_error(dsk_xtread(d->fdl_diskp, &g, buf, cyl, dsk_phead_t(head),
                                    dsk_pcyl_t(xcylinder), dsk_phead_t(xhead)));
  if (need > kMaxTransfer) return fdl_xlt_error(DSKE_NO_MEMORY);
  std::vector<fdc_byte> whole;
  try {
    whole.resize(size_t(need));
  } catch (const std::bad_alloc&) {
    return fdl_xlt_error(DSKE_NO_MEMORY);
  }
  dsk_err_t err = dsk_xtread(d->fdl_diskp, &g, whole.data(), cyl, dsk_phead_t(head),
                             dsk_pcyl_t(xcylinder), dsk_phead_t(xhead));
  if (err == DSKE_OK || err == DSKE_DATA_ERROR) {
    std::memcpy(buf, whole.data(), size_t(room));
    err = DSKE_DATA_ERROR;
  }
  return fdl_xlt_error(err);
}

fd_err_t fdl_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector,
                          fdc_byte* buf, int len, int deleted, int skip_deleted, int mfm,
                          int multi) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_write_sector: xc=%d xh=%d h=%d s=%d\n", xcylinder, xhead, head, sector);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  if (len < 0) len = 0;
  set_flags(d, skip_deleted, mfm, multi);
  dsk_err_t err = dsk_xwrite(d->fdl_diskp, &d->fdl_diskg, buf, dsk_pcyl_t(fd->fd_cylinder),
                             dsk_phead_t(head), dsk_pcyl_t(xcylinder), dsk_phead_t(xhead),
                             dsk_psect_t(sector), size_t(len), deleted);
  if (err == DSKE_UNSUPPORTED) {
    if (deleted) return FDERR_NO_ADDRESS_MARK;  // no way to write a deleted-data mark
    err = plain_write(d, head, sector, buf, len);
  }
  return fdl_xlt_error(err);
}

fd_err_t fdl_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte* track, fdc_byte filler) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  fdc_dprintf(4, "fdl_format_track: cyl=%d h=%d s=%d\n", fd ? fd->fd_cylinder : 0, head, sectors);
  if (!d || !d->fdl_diskp) return FDERR_NOT_READY;
  if (sectors < 0) sectors = 0;
  std::vector<DSK_FORMAT> ids;
  try {
    ids.resize(size_t(sectors) + 1);  // never empty: Plinth wants a list even for no sectors
  } catch (const std::bad_alloc&) {
    return FDERR_READ_ONLY;
  }
  for (int i = 0; i < sectors; ++i) {
    const fdc_byte* id = track + 4 * i;
    // Size codes beyond 7 would shift past any sector a track can hold.
    ids[size_t(i)] = DSK_FORMAT{id[0], id[1], id[2], 128u << (id[3] & 7)};
  }
  const dsk_psect_t saved = d->fdl_diskg.dg_sectors;
  d->fdl_diskg.dg_sectors = dsk_psect_t(sectors);
  const dsk_err_t err = dsk_pformat(d->fdl_diskp, &d->fdl_diskg, dsk_pcyl_t(fd->fd_cylinder),
                                    dsk_phead_t(head), ids.data(), filler);
  d->fdl_diskg.dg_sectors = saved;
  // The boot sector written to cylinder 0 may define the disc's format.
  if (fd->fd_cylinder == 0) fdl_regeom(d);
  return fdl_xlt_error(err);
}

// Type 3 drives drop the write-protect line when no disc is ready; the
// others raise it. Type 2 drops the track-0 line while the motor is off. A
// disc whose motor is off is not ready, however open its image is, so the
// lines agree with the DSK-file drive's.
fdc_byte fdl_drive_status(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  if (!d) return 0;
  unsigned char st = 0;
  if (d->fdl_diskp)
    dsk_drive_status(d->fdl_diskp, &d->fdl_diskg, 0, &st);
  else
    st = fdl_isready(fd) ? FD_ST3_READY : 0;
  const bool ready = (st & FD_ST3_READY) && fd->fd_motor;
  if (fd->fd_type == FD_TYPE_WP_MEDIUM) {
    if ((st & FD_ST3_WPROT) && !ready) st &= ~FD_ST3_WPROT;
  } else {
    if (!ready) st |= FD_ST3_WPROT;
    if (fd->fd_readonly) st |= FD_ST3_WPROT;
  }
  if (fd->fd_cylinder == 0 && !(fd->fd_type == FD_TYPE_TRACK0_MOTOR && !fd->fd_motor))
    st |= FD_ST3_TRACK0;
  if (fd->fd_heads > 1) st |= FD_ST3_TWOSIDED;
  if (!fd->fd_motor) st &= ~FD_ST3_READY;
  return st;
}

void fdl_eject(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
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
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  if (!d) return;
  d->fdl_filename[0] = 0;
  d->fdl_type = nullptr;
  d->fdl_compress = nullptr;
  d->fdl_diskp = nullptr;
}

extern "C" void fdl_setfilename(FDRV_PTR fd, const char* s) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  if (!d) return;
  fd_eject(fd);
  std::snprintf(d->fdl_filename, sizeof d->fdl_filename, "%s", s ? s : "");
}

extern "C" const char* fdl_getfilename(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  return d ? d->fdl_filename : "Called fdl_getfilename() on wrong drive type";
}

extern "C" void fdl_settype(FDRV_PTR fd, const char* s) {
  if (PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd)) d->fdl_type = s;
}

extern "C" const char* fdl_gettype(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  return d ? d->fdl_type : "Called fdl_gettype() on wrong drive type";
}

extern "C" void fdl_setcomp(FDRV_PTR fd, const char* s) {
  if (PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd)) d->fdl_compress = s;
}

extern "C" const char* fdl_getcomp(FDRV_PTR fd) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd);
  return d ? d->fdl_compress : "Called fdl_getcomp() on wrong drive type";
}

// Plinth has no default image type, so the new image is a standard DSK file,
// the format the DSK-file drive also creates. An image the drive has open is
// closed first (the name stays): a compressed one would otherwise be packed
// over the new file when it is closed later.
extern "C" int fdl_new_dsk(FDRV_PTR fdl) {
  PLINTH_FLOPPY_DRIVE* d = as_ldsk(fdl);
  if (!d) return FDERR_NOT_READY;
  if (!d->fdl_filename[0] || d->fdl_type) return FDERR_OK;
  close_image(d);
  DSK_PDRIVER disk = nullptr;
  dsk_err_t err = dsk_creat(&disk, d->fdl_filename, "dsk", d->fdl_compress);
  if (err != DSKE_OK) return fdl_xlt_error(err);
  return fdl_xlt_error(dsk_close(&disk));
}

extern "C" void fdl_set_datarate(FDRV_PTR fd, fdc_byte rate) {
  if (PLINTH_FLOPPY_DRIVE* d = as_ldsk(fd)) d->fdl_diskg.dg_datarate = dsk_rate_t(rate & 3);
}
