/*
 * Provides a floppy drive whose medium is a MemDisc, by filling a FLOPPY_DRIVE_VTABLE with
 * functions that read and change that disc. Each call brings an FDRV_PTR, which self() turns back
 * into the enclosing MemDrive and medium() into its disc, as long as one is inserted and the motor
 * runs. Sector reads and writes then go through locate(), which matches IDs on the cylinder left
 * by the last seek. Writes and formats change the caller's disc in place, so a test can inspect
 * the result directly, along with the counters and fault settings kept on the disc.
 */
#include "memdrive.h"

#include <algorithm>
#include <cstring>

namespace fdctest {

MemDisc::MemDisc(int cylinders, int heads)
    : cylinders_(cylinders), heads_(heads), tracks_(static_cast<size_t>(cylinders * heads)) {}

// Tracks lie cylinder by cylinder with the heads side by side: with 2 heads, cylinder 3 head 1 is
// index 7. at() throws outside the vector, but a head that is too large can still land on another
// cylinder's track, so the drive functions call head_ok() first.
Track &MemDisc::track(int cylinder, int head) { return tracks_.at(static_cast<size_t>(cylinder * heads_ + head)); }

void MemDisc::format(int cylinder, int head, int count, int first, int n, uint8_t filler) {
    Track &t = track(cylinder, head);
    t.formatted = true;
    t.sectors.clear();
    for (int i = 0; i < count; ++i) {
        Sector s;
        s.c = static_cast<uint8_t>(cylinder);
        s.h = static_cast<uint8_t>(head);
        s.r = static_cast<uint8_t>(first + i);
        s.n = static_cast<uint8_t>(n);
        s.data.assign(static_cast<size_t>(128) << n, filler);
        t.sectors.push_back(std::move(s));
    }
}

// Matches R alone, not C, H or N, and the first match wins. The pointer goes stale when the track
// is formatted again, because that clears the sector vector.
Sector *MemDisc::find(int cylinder, int head, int r) {
    for (Sector &s : track(cylinder, head).sectors)
        if (s.r == r) return &s;
    return nullptr;
}

namespace {

// fd has to stay the first member: the library sees only the FLOPPY_DRIVE, and self() casts that
// address back to the whole struct.
struct MemDrive {
    FLOPPY_DRIVE fd;
    MemDisc *disc;
};

// Declared ahead of its definition because self() needs the table's address, while the table needs
// the functions below.
extern const FLOPPY_DRIVE_VTABLE mem_vtbl;

// The vtable address serves as the type tag, so null or a drive of another kind gives null instead
// of a bad cast.
MemDrive *self(FDRV_PTR fd) { return fd && fd->fd_vtable == &mem_vtbl ? reinterpret_cast<MemDrive *>(fd) : nullptr; }

// A stopped motor looks the same as an empty drive, and callers report both as FDERR_NOT_READY.
MemDisc *medium(FDRV_PTR fd) {
    MemDrive *m = self(fd);
    return m && fd->fd_motor ? m->disc : nullptr;
}

// Checks the cylinder against the disc, not the mechanism: inserting a smaller disc leaves
// fd_cylinder where it was, possibly past the new disc's last track.
bool head_ok(FDRV_PTR fd, MemDisc *d, int head) {
    return head >= 0 && head < d->heads() && fd->fd_cylinder < d->cylinders();
}

// Data of another size than the ID's (or, without N, than asked for) is a
// data error, like a sector whose recorded size disagrees with its header.
fd_err_t copy_out(const Sector &s, int n, fdc_byte *buf, int len) {
    // N = 2 expects 512 bytes, and N is capped at 7, or 16384 bytes, as in mem_format_track().
    const size_t expected = n >= 0 ? static_cast<size_t>(128) << std::min(n, 7) : static_cast<size_t>(len);
    const size_t count = std::min(s.data.size(), static_cast<size_t>(len));
    std::memcpy(buf, s.data.data(), count);
    // The bytes are already copied when an error is returned: a 512-byte sector read with n < 0
    // and len 256 delivers 256 bytes and a data error.
    return s.data_error || s.data.size() != expected ? FDERR_DATA_ERROR : FDERR_OK;
}

// Finds the sector with ID (xcyl, xhead, r, n) on the current cylinder (any
// size for n < 0); an unformatted track has no headers at all.
fd_err_t locate(FDRV_PTR fd, int xcyl, int xhead, int head, int r, int n, Sector **out) {
    MemDisc *d = medium(fd);
    if (!d) return FDERR_NOT_READY;
    if (!head_ok(fd, d, head)) return FDERR_SEEK_FAIL;
    Track &t = d->track(fd->fd_cylinder, head);
    if (!t.formatted || t.sectors.empty()) return FDERR_NO_ADDRESS_MARK;
    for (Sector &s : t.sectors)
        if (s.r == r && s.c == xcyl && s.h == xhead && (n < 0 || s.n == n)) {
            *out = &s;
            return FDERR_OK;
        }
    return FDERR_NO_DATA;
}

fd_err_t mem_seek_cylinder(FDRV_PTR fd, int cylinder) {
    MemDisc *d = medium(fd);
    if (!d) return FDERR_NOT_READY;
    // The limit is the drive's own cylinder count, which may differ from the disc's. A refused
    // seek leaves the head where it was.
    if (cylinder < 0 || cylinder >= fd->fd_cylinders) return FDERR_SEEK_FAIL;
    fd->fd_cylinder = cylinder;
    return FDERR_OK;
}

fd_err_t mem_read_id(FDRV_PTR fd, int head, int sector, fdc_byte *buf) {
    MemDisc *d = medium(fd);
    if (!d) return FDERR_NOT_READY;
    // Recorded before the forced error and the track checks, so a READ ID that fails there still
    // shows up in the list.
    d->read_id_indices.push_back(sector);
    if (d->read_id_error) return static_cast<fd_err_t>(d->read_id_error);
    if (!head_ok(fd, d, head)) return FDERR_SEEK_FAIL;
    const Track &t = d->track(fd->fd_cylinder, head);
    if (!t.formatted || t.sectors.empty()) return FDERR_NO_ADDRESS_MARK;
    // The index wraps like a turning disc: with 9 sectors, index 10 gives the second one. The
    // empty track was turned away above, so the modulus is not zero.
    const Sector &s = t.sectors[static_cast<size_t>(sector) % t.sectors.size()];
    buf[0] = s.c;
    buf[1] = s.h;
    buf[2] = s.r;
    buf[3] = s.n;
    return FDERR_OK;
}

fd_err_t mem_read_sector_n(FDRV_PTR fd, int xcyl, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                           int *deleted, int skip_deleted, int, int) {
    // *deleted is both input and output, so the wanted mark is saved before the loop overwrites
    // it.
    const bool want_deleted = deleted && *deleted;
    for (int r = sector; r < 256; ++r) {
        Sector *s = nullptr;
        const fd_err_t err = locate(fd, xcyl, xhead, head, r, n, &s);
        if (err) return err;
        if (deleted) *deleted = 0;
        if (s->deleted != want_deleted) {
            // Skipping moves on to the next R: if 1 has the wrong mark and 2 the right one, asking
            // for 1 returns 2. A gap in the numbers ends the search with locate()'s error.
            if (skip_deleted) continue;
            if (deleted) *deleted = 1;
        }
        medium(fd)->reads++;
        return copy_out(*s, n, buf, len);
    }
    return FDERR_NO_DATA;
}

fd_err_t mem_read_sector(FDRV_PTR fd, int xcyl, int xhead, int head, int sector, fdc_byte *buf, int len, int *deleted,
                         int skip_deleted, int mfm, int multi) {
    // With n = -1 any sector size matches, and len becomes the size to expect.
    return mem_read_sector_n(fd, xcyl, xhead, head, sector, -1, buf, len, deleted, skip_deleted, mfm, multi);
}

fd_err_t mem_read_track(FDRV_PTR fd, int xcyl, int xhead, int head, fdc_byte *buf, int *len) {
    MemDisc *d = medium(fd);
    if (!d) return FDERR_NOT_READY;
    if (!head_ok(fd, d, head)) return FDERR_SEEK_FAIL;
    const Track &t = d->track(fd->fd_cylinder, head);
    if (!t.formatted || t.sectors.empty()) return FDERR_NO_ADDRESS_MARK;
    if (t.sectors[0].c != xcyl || t.sectors[0].h != xhead) return FDERR_NO_SECTOR;
    int pos = 0;
    fd_err_t err = FDERR_OK;
    for (const Sector &s : t.sectors) {
        // Copies no more than the room left: 512-byte sectors into 1000 bytes give 512, then 488
        // and a data error. The lower bound of 0 covers a negative *len.
        const int n = std::max(0, std::min(static_cast<int>(s.data.size()), *len - pos));
        std::memcpy(buf + pos, s.data.data(), static_cast<size_t>(n));
        pos += n;
        if (n < static_cast<int>(s.data.size())) {
            err = FDERR_DATA_ERROR;
            break;
        }
    }
    *len = d->lie_about_track_length ? d->claimed_track_length : pos;
    return err;
}

fd_err_t mem_write_sector_n(FDRV_PTR fd, int xcyl, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                            int deleted, int, int, int) {
    if (fd->fd_readonly) return FDERR_READ_ONLY;
    Sector *s = nullptr;
    const fd_err_t err = locate(fd, xcyl, xhead, head, sector, n, &s);
    if (err) return err;
    medium(fd)->writes++;
    const size_t count = std::min(s->data.size(), static_cast<size_t>(len));
    std::memcpy(s->data.data(), buf, count);
    s->deleted = deleted != 0;
    s->data_error = false;
    // A short buffer replaces only the start of the sector and a long one is cut off; either way
    // the write has happened when the error is returned.
    return s->data.size() != static_cast<size_t>(len) ? FDERR_DATA_ERROR : FDERR_OK;
}

fd_err_t mem_write_sector(FDRV_PTR fd, int xcyl, int xhead, int head, int sector, fdc_byte *buf, int len, int deleted,
                          int skip_deleted, int mfm, int multi) {
    return mem_write_sector_n(fd, xcyl, xhead, head, sector, -1, buf, len, deleted, skip_deleted, mfm, multi);
}

fd_err_t mem_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *ids, fdc_byte filler) {
    MemDisc *d = medium(fd);
    if (!d) return FDERR_NOT_READY;
    if (fd->fd_readonly) return FDERR_READ_ONLY;
    if (!head_ok(fd, d, head)) return FDERR_SEEK_FAIL;
    long total = 0;
    for (int i = 0; i < sectors; ++i) total += 128L << std::min<int>(ids[i * 4 + 3], 7);
    // Tested before the track is touched, so a refused format keeps the old sectors. 64 sectors of
    // 512 bytes make exactly 32768 and still fit.
    if (total > kTrackCapacity) return FDERR_READ_ONLY;
    d->formats++;
    Track &t = d->track(fd->fd_cylinder, head);
    t.formatted = true;
    t.sectors.clear();
    for (int i = 0; i < sectors; ++i) {
        Sector s;
        s.c = ids[i * 4];
        s.h = ids[i * 4 + 1];
        s.r = ids[i * 4 + 2];
        s.n = ids[i * 4 + 3];
        // The ID keeps N as given while the data stops at 16384 bytes, so N = 8 is stored as 8
        // with the size of N = 7.
        s.data.assign(static_cast<size_t>(128) << std::min<int>(s.n, 7), filler);
        t.sectors.push_back(std::move(s));
    }
    return FDERR_OK;
}

fdc_byte mem_drive_status(FDRV_PTR fd) {
    MemDrive *m = self(fd);
    int st = 0;
    if (m->disc && fd->fd_motor) st |= FD_ST3_READY;
    if (fd->fd_readonly) st |= FD_ST3_WPROT;
    if (fd->fd_cylinder == 0) st |= FD_ST3_TRACK0;
    if (fd->fd_heads > 1) st |= FD_ST3_TWOSIDED;
    return static_cast<fdc_byte>(st);
}

int mem_isready(FDRV_PTR fd) { return medium(fd) != nullptr; }

// Only the pointer is dropped; the disc and its contents stay with the caller.
void mem_eject(FDRV_PTR fd) { self(fd)->disc = nullptr; }

const FLOPPY_DRIVE_VTABLE mem_vtbl = {
    .fdv_seek_cylinder = mem_seek_cylinder,
    .fdv_read_id = mem_read_id,
    .fdv_read_sector = mem_read_sector,
    .fdv_read_track = mem_read_track,
    .fdv_write_sector = mem_write_sector,
    .fdv_format_track = mem_format_track,
    .fdv_drive_status = mem_drive_status,
    .fdv_isready = mem_isready,
    .fdv_eject = mem_eject,
    .fdv_set_datarate = nullptr,
    .fdv_reset = nullptr,
    .fdv_destroy = nullptr,
    .fdv_changed = nullptr,
    .fdv_read_sector_n = mem_read_sector_n,
    .fdv_write_sector_n = mem_write_sector_n,
};

}  // namespace

FDRV_PTR memdrive_new(MemDisc *disc) {
    FDRV_PTR fd = fd_inew(sizeof(MemDrive));
    if (!fd) return nullptr;
    // Must come before memdrive_insert(), which finds the drive through self() and would return
    // without storing the disc.
    fd->fd_vtable = &mem_vtbl;
    memdrive_insert(fd, disc);
    return fd;
}

void memdrive_insert(FDRV_PTR fd, MemDisc *disc) {
    MemDrive *m = self(fd);
    if (!m) return;
    m->disc = disc;
    // Taking the disc out leaves the drive with the last disc's cylinders and heads.
    if (disc) {
        fd->fd_cylinders = disc->cylinders();
        fd->fd_heads = disc->heads();
    }
}

MemDisc *memdrive_disc(FDRV_PTR fd) {
    MemDrive *m = self(fd);
    return m ? m->disc : nullptr;
}

}  // namespace fdctest
