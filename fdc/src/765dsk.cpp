// The DSK-file drive: a drive whose medium is a CPCEMU DSK or Extended DSK
// file, written with stdio and read with positioned reads: a seek on a stdio
// stream costs a host call of its own every time, two more for each sector
// read. The image opens when the controller first asks whether the drive is
// ready with its motor on, and stays open until it is ejected. One
// Track-Info block is cached, and reloaded for every operation, so the file
// is the only authority besides the Disk-Info block.
//
// Two cases the sector list cannot answer:
//  - A Track-Info block that lists no sectors (a track formatted with no
//    sectors) has no ID under the head: READ ID and READ TRACK answer "no
//    address mark" there, exactly as for a track the image does not hold.
//  - An Extended image whose size table gives a track size of 0 does not hold
//    that track; its offset is where the next track starts, so the block
//    there belongs to another track and is not read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <ferrule/le.h>

#include "765dski.h"

namespace fdcdsk {

extern const char kTrackSignature[] = "Track-Info\r\n";

bool is_extended(const DSK_FLOPPY_DRIVE *d) { return std::memcmp(d->fdd_disk_header, "EXTENDED", 8) == 0; }

int track_index(const uint8_t *disc, int cylinder, int head) {
    return disc[kDiSides] > 1 ? cylinder * 2 + head : cylinder + head;
}

int64_t track_offset(const uint8_t *disc, bool extended, int index) {
    if (index < 0) return -1;
    if (!extended) return kBlock + int64_t(index) * ferrule::le16(disc + kDiTracksize);
    if (index >= kTableEntries) return -1;
    int64_t off = kBlock;
    for (int i = 0; i < index; ++i) off += int64_t(disc[kDiTable + i]) * 256;
    return off;
}

// Double stepping. A 40-track disc in an 80-track drive: CPC and +3 software
// that knows its drive is 80-track steps twice for every track of such a
// disc, so the head is at cylinder 2c when it reads track c. An image that
// declares 43 tracks or fewer (40, and the few extra tracks some protected
// discs carry) is a 40-track disc; an 80-track image is read as it stands.
// Drive types 1 and 3 are the double-stepping ones.
int stepped_cylinder(const DSK_FLOPPY_DRIVE *d, int cylinder) {
    const FLOPPY_DRIVE &fd = d->fdd;
    const bool doubles = fd.fd_type == FD_TYPE_DOUBLESTEP || fd.fd_type == FD_TYPE_WP_MEDIUM;
    if (doubles && fd.fd_cylinders > 79 && d->fdd_disk_header[kDiTracks] <= 43) return cylinder / 2;
    return cylinder;
}

bool fdd_reaches(const DSK_FLOPPY_DRIVE *d, int cylinder, int head) {
    // No image has a cylinder beyond 255: its track count is one byte.
    return d->fdd_fp && cylinder <= 255 && fd_reaches(&d->fdd, cylinder, head);
}

// Head 1 of a one-sided image has no tracks: its index would be the next
// cylinder's.
bool image_has_head(const DSK_FLOPPY_DRIVE *d, int head) { return head == 0 || d->fdd_disk_header[kDiSides] > 1; }

bool fdd_lookup_track(const DSK_FLOPPY_DRIVE *d, int cylinder, int head, TrackPos *pos) {
    if (!fdd_reaches(d, cylinder, head) || !image_has_head(d, head)) return false;
    const int index = track_index(d->fdd_disk_header, stepped_cylinder(d, cylinder), head);
    const uint8_t *disc = d->fdd_disk_header;
    const bool extended = is_extended(d);
    const int64_t off = track_offset(disc, extended, index);
    if (off < 0) return false;
    const int64_t size = extended ? int64_t(disc[kDiTable + index]) * 256 : ferrule::le16(disc + kDiTracksize);
    *pos = TrackPos{index, off, size};
    return true;
}

void empty_drive(DSK_FLOPPY_DRIVE *d) {
    if (d->fdd_fp) std::fclose(d->fdd_fp);
    d->fdd_fp = nullptr;
    d->fdd_filename[0] = 0;
    std::memset(d->fdd_disk_header, 0, sizeof d->fdd_disk_header);
    std::memset(d->fdd_track_header, 0, sizeof d->fdd_track_header);
}

}  // namespace fdcdsk

namespace {

using namespace fdcdsk;

int sector_count(const DSK_FLOPPY_DRIVE *d) {
    const int n = d->fdd_track_header[kTiCount];
    return n > kMaxSectors ? kMaxSectors : n;  // the list cannot run past the block
}

uint8_t *entry(DSK_FLOPPY_DRIVE *d, int i) { return d->fdd_track_header + kTiList + 8 * i; }

// Bytes the file holds for sector entry i of the loaded track.
int data_length(DSK_FLOPPY_DRIVE *d, int i) {
    if (is_extended(d)) return ferrule::le16(entry(d, i) + kELen);
    return code_size(d->fdd_track_header[kTiSize]);
}

// Index of the first entry whose ID is (c, h, r, n), n < 0 matching any
// size; -1 when there is none.
int sector_head(DSK_FLOPPY_DRIVE *d, int c, int h, int r, int n) {
    for (int i = 0; i < sector_count(d); ++i) {
        const uint8_t *e = entry(d, i);
        if (e[kER] == r && e[kEC] == c && e[kEH] == h && (n < 0 || e[kEN] == n)) return i;
    }
    return -1;
}

int64_t fdd_sector_offset(DSK_FLOPPY_DRIVE *d, int i) {
    int64_t off = 0;
    for (int k = 0; k < i; ++k) off += data_length(d, k);
    return off;
}

bool seek_to(std::FILE *fp, int64_t off) { return fseeko(fp, off_t(off), SEEK_SET) == 0; }

// Reads all n bytes at `at` from the file under the stream. A write that
// an operation left in the stream (one that failed half way) goes to the
// file first; with none waiting the flush costs no host call.
bool read_at(std::FILE *fp, void *buf, size_t n, int64_t at) {
#ifdef _WIN32
    return seek_to(fp, at) && std::fread(buf, 1, n, fp) == n;
#else
    if (std::fflush(fp) != 0) return false;
    const int fd = fileno(fp);
    for (size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd, static_cast<char *>(buf) + done, n - done, off_t(at + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
#endif
}

// Loads the Track-Info block under `head` on the current cylinder.
fd_err_t fdd_load_track_header(DSK_FLOPPY_DRIVE *d, int head, TrackPos *pos) {
    d->fdd_track_header[0] = 0;
    if (!fdd_reaches(d, d->fdd.fd_cylinder, head)) return FDERR_SEEK_FAIL;
    if (!image_has_head(d, head)) return FDERR_NO_ADDRESS_MARK;
    if (!fdd_lookup_track(d, d->fdd.fd_cylinder, head, pos)) return FDERR_SEEK_FAIL;
    if (is_extended(d) && pos->size == 0) return FDERR_NO_ADDRESS_MARK;
    if (!read_at(d->fdd_fp, d->fdd_track_header, kBlock, pos->offset)) {
        d->fdd_track_header[0] = 0;
        return FDERR_NO_ADDRESS_MARK;
    }
    if (std::memcmp(d->fdd_track_header, kTrackSignature, 10) != 0) {
        fdc_dprintf(0, "FDC: Did not find track %d header at 0x%lx in %s\n", d->fdd.fd_cylinder,
                    static_cast<long>(pos->offset), d->fdd_filename);
        d->fdd_track_header[0] = 0;
        return FDERR_NO_ADDRESS_MARK;
    }
    return FDERR_OK;
}

// A sector found on the loaded track: its entry, where its data start, and
// how many of its stored bytes lie inside the track.
struct Place {
    int entry;
    int64_t data_at;
    int stored;
    bool fits;  // the whole stored length lies inside the track
};

// Finds sector (xcylinder, xhead, r, n) and where its data lie.
// *len is the transfer length, cut to what the file holds. A sector stored
// shorter than its size (or, without N, than asked for) or longer, or one
// whose data run past the end of the track, is a data error.
fd_err_t fdd_seekto_sector(DSK_FLOPPY_DRIVE *d, int xcylinder, int xhead, int head, int r, int n, int *len,
                           Place *place) {
    TrackPos pos;
    if (fd_err_t err = fdd_load_track_header(d, head, &pos); err != FDERR_OK) return err;
    if (sector_count(d) == 0) return FDERR_NO_ADDRESS_MARK;
    const int i = sector_head(d, xcylinder, xhead, r, n);
    if (i < 0) {
        for (int k = 0; k < sector_count(d); ++k) {
            const uint8_t *e = entry(d, k);
            if (e[kER] == r && (e[kEC] != xcylinder || e[kEH] != xhead)) {
                fdc_dprintf(0, "FDC: Looking for cyl=%d head=%d but found cyl=%d head=%d\n", xcylinder, xhead, e[kEC],
                            e[kEH]);
                break;
            }
        }
        return FDERR_NO_DATA;
    }
    const int64_t offset = fdd_sector_offset(d, i);
    int stored = data_length(d, i);
    fd_err_t err = FDERR_OK;
    const int64_t room = pos.size - kBlock - offset;
    const bool fits = room >= stored;
    if (!fits) {
        stored = room < 0 ? 0 : int(room);
        err = FDERR_DATA_ERROR;
    }
    const int size = n >= 0 ? code_size(n) : *len;
    if (stored != size) err = FDERR_DATA_ERROR;
    if (stored < *len) *len = stored;
    *place = Place{i, pos.offset + kBlock + offset, stored, fits};
    return err;
}

// ------------------------------------------------------------ operations

int fdd_isready(FDRV_PTR fd) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    if (!d) return 0;
    if (const int state = fd_ready_state(fd, d->fdd_fp != nullptr, d->fdd_filename); state >= 0) return state;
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
    if (std::memcmp(d->fdd_disk_header, "MV - CPC", 8) != 0 && std::memcmp(d->fdd_disk_header, "EXTENDED", 8) != 0) {
        fdc_dprintf(0, "File %s is not in DSK or extended DSK format\n", d->fdd_filename);
        empty_drive(d);
        return 0;
    }
    d->fdd_track_header[0] = 0;
    return 1;
}

fd_err_t fdd_seek_cylinder(FDRV_PTR fd, int cylinder) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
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
fd_err_t fdd_read_id(FDRV_PTR fd, int head, int sector, fdc_byte *buf) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    if (!d) return FDERR_NOT_READY;
    TrackPos pos;
    if (fd_err_t err = fdd_load_track_header(d, head, &pos); err != FDERR_OK) return err;
    const int n = sector_count(d);
    if (n == 0) return FDERR_NO_ADDRESS_MARK;
    const uint8_t *e = entry(d, (sector < 0 ? 0 : sector) % n);
    std::memcpy(buf, e, 4);
    return FDERR_OK;
}

// The recorded status of entry i: a CRC error in the data field, as the
// imaging tool found it, reads as a data error. The deleted-data mark is in
// the same byte.
constexpr uint8_t ST2_DATA_CRC = 0x20;

fd_err_t fdd_read_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                           int *deleted, int skip_deleted, int, int) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    fdc_dprintf(4, "fdd_read_sector: Expected cyl=%d head=%d sector=%d\n", xcylinder, xhead, sector);
    if (!d) return FDERR_NOT_READY;
    const bool want_deleted = deleted && *deleted;
    if (deleted) *deleted = 0;  // the other mark counts only on a sector delivered
    bool skipped = false;
    // Each pass moves on to the next record number, so the loop ends when the
    // numbers run past every entry on the track.
    for (;;) {
        int length = len < 0 ? 0 : len;
        Place place{};
        fd_err_t err = fdd_seekto_sector(d, xcylinder, xhead, head, sector, n, &length, &place);
        if (skipped && err == FDERR_NO_ADDRESS_MARK) err = FDERR_NO_DATA;
        if (err != FDERR_OK && err != FDERR_DATA_ERROR) return err;
        // Mark and recorded status both belong to the entry whose data move.
        const uint8_t st2 = entry(d, place.entry)[kESt2];
        const bool marked = (st2 & ST2_CONTROL_MARK) != 0;
        if (deleted) *deleted = 0;
        if (marked != want_deleted) {
            if (skip_deleted && sector < 255) {
                ++sector;
                skipped = true;
                continue;
            }
            if (deleted) *deleted = 1;
        }
        if (!read_at(d->fdd_fp, buf, size_t(length), place.data_at)) err = FDERR_DATA_ERROR;
        if (st2 & ST2_DATA_CRC) err = FDERR_DATA_ERROR;
        return err;
    }
}

fd_err_t fdd_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                         int *deleted, int skip_deleted, int mfm, int multi) {
    return fdd_read_sector_n(fd, xcylinder, xhead, head, sector, -1, buf, len, deleted, skip_deleted, mfm, multi);
}

// The whole track's data as the file holds it, sector after sector. A track
// longer than the buffer delivers what fits and a data error.
fd_err_t fdd_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte *buf, int *len) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    fdc_dprintf(4, "fdd_read_track: Expected cyl=%d head=%d\n", xcylinder, xhead);
    if (!d) return FDERR_NOT_READY;
    TrackPos pos;
    if (fd_err_t err = fdd_load_track_header(d, head, &pos); err != FDERR_OK) return err;
    if (sector_count(d) == 0) return FDERR_NO_ADDRESS_MARK;
    const uint8_t *e = entry(d, 0);
    if (e[kEC] != xcylinder || e[kEH] != xhead) {
        fdc_dprintf(0, "FDC: Looking for cyl=%d head=%d but found cyl=%d head=%d\n", xcylinder, xhead, e[kEC], e[kEH]);
        return FDERR_NO_DATA;
    }
    int64_t length = pos.size - kBlock;
    if (length < 0) length = 0;
    const int room = *len < 0 ? 0 : *len;
    fd_err_t err = FDERR_OK;
    if (length > room) {
        length = room;
        err = FDERR_DATA_ERROR;
    }
    if (!read_at(d->fdd_fp, buf, size_t(length), pos.offset + kBlock)) err = FDERR_DATA_ERROR;
    return err;
}

// A sector whose stored data would run past the end of its track is not
// written at all: the bytes beyond belong to the next track.
fd_err_t fdd_write_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                            int deleted, int, int, int) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    fdc_dprintf(4, "fdd_write_sector: Expected cyl=%d head=%d sector=%d\n", xcylinder, xhead, sector);
    if (!d) return FDERR_NOT_READY;
    int length = len < 0 ? 0 : len;
    Place place{};
    const fd_err_t err = fdd_seekto_sector(d, xcylinder, xhead, head, sector, n, &length, &place);
    if (fd->fd_readonly) return FDERR_READ_ONLY;
    if (err != FDERR_OK && err != FDERR_DATA_ERROR) return err;
    if (!place.fits) return FDERR_DATA_ERROR;
    if (!seek_to(d->fdd_fp, place.data_at)) return FDERR_NO_ADDRESS_MARK;
    if (std::fwrite(buf, 1, size_t(length), d->fdd_fp) != size_t(length)) return FDERR_READ_ONLY;
    uint8_t *e = entry(d, place.entry);
    const uint8_t st2 = deleted ? e[kESt2] | ST2_CONTROL_MARK : e[kESt2] & ~ST2_CONTROL_MARK;
    if (st2 != e[kESt2]) {
        e[kESt2] = st2;
        TrackPos pos;
        if (!fdd_lookup_track(d, fd->fd_cylinder, head, &pos)) return FDERR_SEEK_FAIL;
        if (!seek_to(d->fdd_fp, pos.offset) || std::fwrite(d->fdd_track_header, 1, kBlock, d->fdd_fp) != size_t(kBlock))
            return FDERR_DATA_ERROR;
    }
    // Another reader of the file (a copier, the library) sees the sector now.
    if (std::fflush(d->fdd_fp) != 0) return FDERR_READ_ONLY;
    return err;
}

fd_err_t fdd_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                          int deleted, int skip_deleted, int mfm, int multi) {
    return fdd_write_sector_n(fd, xcylinder, xhead, head, sector, -1, buf, len, deleted, skip_deleted, mfm, multi);
}

fdc_byte fdd_status(FDRV_PTR fd) { return fdd_drive_status(fd); }

void fdd_eject(FDRV_PTR fd) {
    if (DSK_FLOPPY_DRIVE *d = as_dsk(fd)) empty_drive(d);
}

void fdd_reset(FDRV_PTR fd) {
    if (DSK_FLOPPY_DRIVE *d = as_dsk(fd)) empty_drive(d);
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
    .fdv_read_sector_n = fdd_read_sector_n,
    .fdv_write_sector_n = fdd_write_sector_n,
};

// ---------------------------------------------------------------- public

extern "C" FDRV_PTR fd_newdsk(void) {
    FDRV_PTR fd = fd_inew(sizeof(DSK_FLOPPY_DRIVE));
    if (!fd) return nullptr;
    fd->fd_vtable = &fdv_dsk;
    fd_reset(fd);
    return fd;
}

extern "C" void fdd_setfilename(FDRV_PTR fd, const char *s) {
    if (DSK_FLOPPY_DRIVE *d = as_dsk(fd)) fd_set_name(fd, d->fdd_filename, s);
}

extern "C" const char *fdd_getfilename(FDRV_PTR fd) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    return d ? d->fdd_filename : "Called fdd_getfilename() on wrong drive type";
}

extern "C" fdc_byte fdd_drive_status(FDRV_PTR fd) {
    if (!as_dsk(fd)) return 0;
    const bool ready = fdd_isready(fd) != 0;
    return fd_status_lines(fd, fd->fd_readonly ? FD_ST3_WPROT : 0, ready);
}
