// The DSK-file drive: a drive whose medium is a CPCEMU DSK or Extended DSK
// file, read and written with stdio. The image opens when the controller
// first asks whether the drive is ready with its motor on, and stays open
// until it is ejected. One Track-Info block is cached, and reloaded for every
// operation, so the file is the only authority besides the Disk-Info block.
//
// Two cases the sector list cannot answer:
//  - A Track-Info block that lists no sectors (a track formatted with no
//    sectors) has no ID under the head: READ ID and READ TRACK answer "no
//    address mark" there, exactly as for a track the image does not hold.
//  - An Extended image whose size table gives a track size of 0 does not hold
//    that track; its offset is where the next track starts, so the block
//    there belongs to another track and is not read.
#include <cstdio>
#include <cstring>

#include <ferrule/le.h>

#include "765dski.h"

namespace fdcdsk {

extern const char kTrackSignature[] = "Track-Info\r\n";

bool is_extended(const DSK_FLOPPY_DRIVE* d) {
  return std::memcmp(d->fdd_disk_header, "EXTENDED", 8) == 0;
}

int track_index(const uint8_t* disc, int cylinder, int head) {
  return disc[DI_SIDES] > 1 ? cylinder * 2 + head : cylinder + head;
}

int64_t track_offset(const uint8_t* disc, bool extended, int index) {
  if (index < 0) return -1;
  if (!extended) return kBlock + int64_t(index) * ferrule::le16(disc + DI_TRACKSIZE);
  if (index >= kTableEntries) return -1;
  int64_t off = kBlock;
  for (int i = 0; i < index; ++i) off += int64_t(disc[DI_TABLE + i]) * 256;
  return off;
}

// Double stepping. A 40-track disc in an 80-track drive: CPC and +3 software
// that knows its drive is 80-track steps twice for every track of such a
// disc, so the head is at cylinder 2c when it reads track c. An image that
// declares 43 tracks or fewer (40, and the few extra tracks some protected
// discs carry) is a 40-track disc; an 80-track image is read as it stands.
// Drive types 1 and 3 are the double-stepping ones.
int stepped_cylinder(const DSK_FLOPPY_DRIVE* d, int cylinder) {
  const FLOPPY_DRIVE& fd = d->fdd;
  const bool doubles = fd.fd_type == FD_TYPE_DOUBLESTEP || fd.fd_type == FD_TYPE_WP_MEDIUM;
  if (doubles && fd.fd_cylinders > 79 && d->fdd_disk_header[DI_TRACKS] <= 43) return cylinder / 2;
  return cylinder;
}

bool fdd_lookup_track(const DSK_FLOPPY_DRIVE* d, int cylinder, int head, TrackPos* pos) {
  const FLOPPY_DRIVE& fd = d->fdd;
  // No image has a cylinder beyond 255: its track count is one byte.
  if (!d->fdd_fp || cylinder < 0 || cylinder > fd.fd_cylinders || cylinder > 255 || head < 0 ||
      head >= fd.fd_heads)
    return false;
  const int index = track_index(d->fdd_disk_header, stepped_cylinder(d, cylinder), head);
  const int64_t off = track_offset(d->fdd_disk_header, is_extended(d), index);
  if (off < 0) return false;
  *pos = TrackPos{index, off};
  return true;
}

void empty_drive(DSK_FLOPPY_DRIVE* d) {
  if (d->fdd_fp) std::fclose(d->fdd_fp);
  d->fdd_fp = nullptr;
  d->fdd_filename[0] = 0;
  std::memset(d->fdd_disk_header, 0, sizeof d->fdd_disk_header);
  std::memset(d->fdd_track_header, 0, sizeof d->fdd_track_header);
}

}  // namespace fdcdsk

namespace {

using namespace fdcdsk;

int sector_count(const DSK_FLOPPY_DRIVE* d) {
  const int n = d->fdd_track_header[TI_COUNT];
  return n > kMaxSectors ? kMaxSectors : n;  // the list cannot run past the block
}

uint8_t* entry(DSK_FLOPPY_DRIVE* d, int i) { return d->fdd_track_header + TI_LIST + 8 * i; }

// Bytes the file holds for sector entry i of the loaded track.
int data_length(DSK_FLOPPY_DRIVE* d, int i) {
  if (is_extended(d)) return ferrule::le16(entry(d, i) + E_LEN);
  return code_size(d->fdd_track_header[TI_SIZE]);
}

// Index of the first entry with record number r, or -1.
int sector_head(DSK_FLOPPY_DRIVE* d, int r) {
  for (int i = 0; i < sector_count(d); ++i)
    if (entry(d, i)[E_R] == r) return i;
  return -1;
}

int64_t fdd_sector_offset(DSK_FLOPPY_DRIVE* d, int i) {
  int64_t off = 0;
  for (int k = 0; k < i; ++k) off += data_length(d, k);
  return off;
}

bool seek_to(std::FILE* fp, int64_t off) { return fseeko(fp, off_t(off), SEEK_SET) == 0; }

// Loads the Track-Info block under `head` on the current cylinder.
fd_err_t fdd_load_track_header(DSK_FLOPPY_DRIVE* d, int head, int64_t* track_at) {
  d->fdd_track_header[0] = 0;
  TrackPos pos;
  if (!fdd_lookup_track(d, d->fdd.fd_cylinder, head, &pos)) return FDERR_SEEK_FAIL;
  if (is_extended(d) && d->fdd_disk_header[DI_TABLE + pos.index] == 0) return FDERR_NO_ADDRESS_MARK;
  if (!seek_to(d->fdd_fp, pos.offset) ||
      std::fread(d->fdd_track_header, 1, kBlock, d->fdd_fp) != size_t(kBlock)) {
    d->fdd_track_header[0] = 0;
    return FDERR_NO_ADDRESS_MARK;
  }
  if (std::memcmp(d->fdd_track_header, kTrackSignature, 10) != 0) {
    fdc_dprintf(0, "FDC: Did not find track %d header at 0x%lx in %s\n", d->fdd.fd_cylinder,
                static_cast<long>(pos.offset), d->fdd_filename);
    d->fdd_track_header[0] = 0;
    return FDERR_NO_ADDRESS_MARK;
  }
  *track_at = pos.offset;
  return FDERR_OK;
}

// Finds sector r and positions the file at its data. *len is the transfer
// length: cut to the sector's length when that is shorter. A sector of
// another length than asked for is a data error, as on the real controller.
fd_err_t fdd_seekto_sector(DSK_FLOPPY_DRIVE* d, int xcylinder, int xhead, int head, int r,
                           int* len, int* found) {
  int64_t track_at = 0;
  if (fd_err_t err = fdd_load_track_header(d, head, &track_at); err != FDERR_OK) return err;
  const int i = sector_head(d, r);
  if (i < 0) return FDERR_NO_SECTOR;
  const uint8_t* e = entry(d, i);
  if (e[E_C] != xcylinder || e[E_H] != xhead) {
    fdc_dprintf(0, "FDC: Looking for cyl=%d head=%d but found cyl=%d head=%d\n", xcylinder, xhead,
                e[E_C], e[E_H]);
    return FDERR_NO_SECTOR;
  }
  fd_err_t err = FDERR_OK;
  const int length = data_length(d, i);
  if (length < *len) {
    *len = length;
    err = FDERR_DATA_ERROR;
  } else if (length > *len) {
    err = FDERR_DATA_ERROR;
  }
  if (!seek_to(d->fdd_fp, track_at + kBlock + fdd_sector_offset(d, i))) return FDERR_NO_ADDRESS_MARK;
  *found = i;
  return err;
}

// ------------------------------------------------------------ operations

int fdd_isready(FDRV_PTR fd) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  if (!d || !fd->fd_motor) return 0;
  if (d->fdd_fp) return 1;
  if (!d->fdd_filename[0]) return 0;
  d->fdd_fp = std::fopen(d->fdd_filename, "r+b");
  if (!d->fdd_fp) {
    d->fdd_fp = std::fopen(d->fdd_filename, "rb");
    if (d->fdd_fp) {
      fd->fd_readonly = 1;
      fdc_dprintf(0, "Could only open %s read-only.\n", d->fdd_filename);
    } else {
      fdc_dprintf(0, "Could not open %s.\n", d->fdd_filename);
      empty_drive(d);
      return 0;
    }
  }
  if (std::fread(d->fdd_disk_header, 1, kBlock, d->fdd_fp) != size_t(kBlock)) {
    fdc_dprintf(0, "Could not load DSK file header: %s\n", d->fdd_filename);
    empty_drive(d);
    return 0;
  }
  if (std::memcmp(d->fdd_disk_header, "MV - CPC", 8) != 0 &&
      std::memcmp(d->fdd_disk_header, "EXTENDED", 8) != 0) {
    fdc_dprintf(0, "File %s is not in DSK or extended DSK format\n", d->fdd_filename);
    empty_drive(d);
    return 0;
  }
  d->fdd_track_header[0] = 0;
  return 1;
}

fd_err_t fdd_seek_cylinder(FDRV_PTR fd, int cylinder) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  fdc_dprintf(4, "fdd_seek_cylinder: cylinder=%d\n", cylinder);
  if (!d || !d->fdd_fp) return FDERR_NOT_READY;
  fdc_dprintf(6, "fdd_seek_cylinder: DSK file open OK\n");
  TrackPos pos;
  if (!fdd_lookup_track(d, cylinder, 0, &pos)) return FDERR_SEEK_FAIL;
  fd->fd_cylinder = cylinder;
  fdc_dprintf(6, "fdd_seek_cylinder: OK\n");
  return FDERR_OK;
}

// Successive READ IDs walk the sector list in order and start again after
// the last entry, as the IDs pass under a real head.
fd_err_t fdd_read_id(FDRV_PTR fd, int head, int sector, fdc_byte* buf) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  if (!d) return FDERR_NOT_READY;
  int64_t track_at = 0;
  if (fd_err_t err = fdd_load_track_header(d, head, &track_at); err != FDERR_OK) return err;
  const int n = sector_count(d);
  if (n == 0) return FDERR_NO_ADDRESS_MARK;
  const uint8_t* e = entry(d, (sector < 0 ? 0 : sector) % n);
  std::memcpy(buf, e, 4);
  return FDERR_OK;
}

fd_err_t fdd_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector,
                         fdc_byte* buf, int len, int* deleted, int skip_deleted, int, int) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  fdc_dprintf(4, "fdd_read_sector: Expected cyl=%d head=%d sector=%d\n", xcylinder, xhead, sector);
  if (!d) return FDERR_NOT_READY;
  const bool want_deleted = deleted && *deleted;
  if (deleted) *deleted = 0;  // the other mark counts only on a sector delivered
  bool skipped = false;
  // Each pass moves on to the next record number, so the loop ends when the
  // numbers run past every entry on the track.
  for (;;) {
    int length = len < 0 ? 0 : len;
    int i = 0;
    fd_err_t err = fdd_seekto_sector(d, xcylinder, xhead, head, sector, &length, &i);
    if (skipped && err == FDERR_NO_ADDRESS_MARK) err = FDERR_NO_DATA;
    if (err != FDERR_OK && err != FDERR_DATA_ERROR) return err;
    const bool marked = (entry(d, i)[E_ST2] & ST2_CONTROL_MARK) != 0;
    if (deleted) *deleted = 0;
    if (marked != want_deleted) {
      if (skip_deleted) {
        ++sector;
        skipped = true;
        continue;
      }
      if (deleted) *deleted = 1;
    }
    if (std::fread(buf, 1, size_t(length), d->fdd_fp) != size_t(length)) err = FDERR_DATA_ERROR;
    return err;
  }
}

// The whole track's data as the file holds it, sector after sector. A track
// longer than the buffer delivers what fits and a data error.
fd_err_t fdd_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte* buf, int* len) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  fdc_dprintf(4, "fdd_read_track: Expected cyl=%d head=%d\n", xcylinder, xhead);
  if (!d) return FDERR_NOT_READY;
  int64_t track_at = 0;
  if (fd_err_t err = fdd_load_track_header(d, head, &track_at); err != FDERR_OK) return err;
  if (sector_count(d) == 0) return FDERR_NO_ADDRESS_MARK;
  const uint8_t* e = entry(d, 0);
  if (e[E_C] != xcylinder || e[E_H] != xhead) {
    fdc_dprintf(0, "FDC: Looking for cyl=%d head=%d but found cyl=%d head=%d\n", xcylinder, xhead,
                e[E_C], e[E_H]);
    return FDERR_NO_SECTOR;
  }
  int64_t size = 0;
  if (is_extended(d)) {
    // Located through the block's own track and side numbers.
    const int index = d->fdd_track_header[TI_CYL] * d->fdd_disk_header[DI_SIDES] +
                      d->fdd_track_header[TI_SIDE];
    if (index < kTableEntries) size = int64_t(d->fdd_disk_header[DI_TABLE + index]) * 256;
  } else {
    size = ferrule::le16(d->fdd_disk_header + DI_TRACKSIZE);
  }
  int64_t length = size - kBlock;
  if (length < 0) length = 0;
  const int room = *len < 0 ? 0 : *len;
  fd_err_t err = FDERR_OK;
  if (length > room) {
    length = room;
    err = FDERR_DATA_ERROR;
  }
  if (!seek_to(d->fdd_fp, track_at + kBlock) ||
      std::fread(buf, 1, size_t(length), d->fdd_fp) != size_t(length))
    err = FDERR_DATA_ERROR;
  return err;
}

fd_err_t fdd_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector,
                          fdc_byte* buf, int len, int deleted, int, int, int) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  fdc_dprintf(4, "fdd_write_sector: Expected cyl=%d head=%d sector=%d\n", xcylinder, xhead, sector);
  if (!d) return FDERR_NOT_READY;
  int length = len < 0 ? 0 : len;
  int i = 0;
  const fd_err_t err = fdd_seekto_sector(d, xcylinder, xhead, head, sector, &length, &i);
  if (fd->fd_readonly) return FDERR_READ_ONLY;
  if (err != FDERR_OK && err != FDERR_DATA_ERROR) return err;
  if (std::fwrite(buf, 1, size_t(length), d->fdd_fp) != size_t(length)) return FDERR_READ_ONLY;
  uint8_t* e = entry(d, i);
  const uint8_t st2 = deleted ? e[E_ST2] | ST2_CONTROL_MARK : e[E_ST2] & ~ST2_CONTROL_MARK;
  if (st2 != e[E_ST2]) {
    e[E_ST2] = st2;
    TrackPos pos;
    if (!fdd_lookup_track(d, fd->fd_cylinder, head, &pos)) return FDERR_SEEK_FAIL;
    if (!seek_to(d->fdd_fp, pos.offset) ||
        std::fwrite(d->fdd_track_header, 1, kBlock, d->fdd_fp) != size_t(kBlock))
      return FDERR_DATA_ERROR;
  }
  // Another reader of the file (a copier, the library) sees the sector now.
  if (std::fflush(d->fdd_fp) != 0) return FDERR_READ_ONLY;
  return err;
}

fdc_byte fdd_status(FDRV_PTR fd) { return fdd_drive_status(fd); }

void fdd_eject(FDRV_PTR fd) {
  if (DSK_FLOPPY_DRIVE* d = as_dsk(fd)) empty_drive(d);
}

void fdd_reset(FDRV_PTR fd) {
  if (DSK_FLOPPY_DRIVE* d = as_dsk(fd)) empty_drive(d);
}

}  // namespace

extern "C" const FLOPPY_DRIVE_VTABLE fdv_dsk = {
    .fdv_seek_cylinder = fdd_seek_cylinder,
    .fdv_read_id = fdd_read_id,
    .fdv_read_sector = fdd_read_sector,
    .fdv_read_track = fdd_read_track,
    .fdv_write_sector = fdd_write_sector,
    .fdv_format_track = fdd_format_track,
    .fdv_drive_status = fdd_status,
    .fdv_isready = fdd_isready,
    .fdv_eject = fdd_eject,
    .fdv_set_datarate = nullptr,
    .fdv_reset = fdd_reset,
    .fdv_destroy = nullptr,
    .fdv_changed = nullptr,
};

// ---------------------------------------------------------------- public

extern "C" FDRV_PTR fd_newdsk(void) {
  FDRV_PTR fd = fd_inew(sizeof(DSK_FLOPPY_DRIVE));
  if (!fd) return nullptr;
  fd->fd_vtable = &fdv_dsk;
  fd_reset(fd);
  return fd;
}

extern "C" void fdd_setfilename(FDRV_PTR fd, const char* s) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  if (!d) return;
  fd_eject(fd);
  std::snprintf(d->fdd_filename, sizeof d->fdd_filename, "%s", s ? s : "");
}

extern "C" const char* fdd_getfilename(FDRV_PTR fd) {
  DSK_FLOPPY_DRIVE* d = as_dsk(fd);
  return d ? d->fdd_filename : "Called fdd_getfilename() on wrong drive type";
}

// Type 3 drives drop the write-protect line when no disc is ready; the
// others raise it, as a drive with its door open reads as protected. Type 2
// drops the track-0 line while the motor is off.
extern "C" fdc_byte fdd_drive_status(FDRV_PTR fd) {
  if (!as_dsk(fd)) return 0;
  const bool ready = fdd_isready(fd) != 0;
  int st;
  if (fd->fd_type == FD_TYPE_WP_MEDIUM) {
    st = ready ? (fd->fd_readonly ? FD_ST3_READY | FD_ST3_WPROT : FD_ST3_READY) : 0;
  } else {
    st = ready ? FD_ST3_READY : FD_ST3_WPROT;
    if (fd->fd_readonly) st |= FD_ST3_WPROT;
  }
  if (fd->fd_cylinder == 0 && !(fd->fd_type == FD_TYPE_TRACK0_MOTOR && !fd->fd_motor))
    st |= FD_ST3_TRACK0;
  if (fd->fd_heads > 1) st |= FD_ST3_TWOSIDED;
  return static_cast<fdc_byte>(st);
}
