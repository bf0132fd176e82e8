// The CP/M file calls on host files: open, close, sequential and random
// transfers, create, rename, size, truncation, date stamps and attributes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cpmint.h"

extern "C" {
int redir_rec_len = 128;
int redir_rec_multi = 1;
int redir_drdos = 0;
cpm_word redir_l_drives = 0;
cpm_word redir_ro_drives = 0;
int redir_cpmdrive = 0;
int redir_cpmuser = 0;
char redir_drive_prefix[16][256];
}

namespace {

// A whole transfer at an offset; a short count means end of file (read) or
// a full disc (write). -1 with errno on a host error.
template <typename Io, typename Byte> long whole(Io io, int h, Byte *buf, long len, long off) {
    long done = 0;
    while (done < len) {
        const ssize_t n = io(h, buf + done, size_t(len - done), off + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

long read_at(int h, cpm_byte *buf, long len, long off) { return whole(::pread, h, buf, len, off); }
long write_at(int h, const cpm_byte *buf, long len, long off) { return whole(::pwrite, h, buf, len, off); }

bool is_dir_fcb(const cpm_byte *fcb) { return fcb[FCB_DR] & 0x80; }

// A directory FCB's name "." or ".." (bit 7 of each byte ignored).
bool names(const cpm_byte *fcb, const char *dots) {
    const size_t n = std::strlen(dots);
    for (size_t i = 0; i < 11; ++i)
        if ((fcb[1 + i] & 0x7F) != (i < n ? dots[i] : ' ')) return false;
    return true;
}

dword known_length(const cpm_byte *fcb) { return redir_rd32(fcb + FCB_LEN); }
void raise_length(cpm_byte *fcb, long end) {
    if (end > long(known_length(fcb))) redir_wr32(fcb + FCB_LEN, dword(std::min(end, 0xFFFFFFFFL)));
}

dword clamp32(off_t v) { return v > off_t(0xFFFFFFFF) ? 0xFFFFFFFF : dword(v); }

// A read of redir_rec_len bytes at pos into the DMA buffer. The last record
// is padded with ^Z after the file's last byte, also when the read stops
// short, so no stale bytes of the buffer pass as file data.
cpm_word transfer_in(cpm_byte *fcb, cpm_byte *dma, int h, long pos) {
    const long len = std::min<long>(redir_rec_len, REDIR_POS_LIMIT - 128 - pos);
    const long n = len > 0 ? read_at(h, dma, len, pos) : 0;
    if (n < 0) return redir_xlt_err();
    const long recs = (n + 127) / 128;
    std::fill(dma + n, dma + recs * 128, cpm_byte(0x1A));
    redir_put_fcb_pos(fcb, pos + recs * 128);
    if (recs * 128 < redir_rec_len) return cpm_word(recs << 8 | 1);
    return 0;
}

cpm_word transfer_out(cpm_byte *fcb, const cpm_byte *dma, int h, long pos, long next) {
    const long n = write_at(h, dma, redir_rec_len, pos);
    if (n < 0) return redir_xlt_err();
    redir_put_fcb_pos(fcb, next);
    raise_length(fcb, pos + n);
    return n < redir_rec_len ? 1 : 0;
}

// The record the random calls address, as a byte offset; -1 when an FCB
// could not hold it as its record pointer (beyond 32 megabytes).
long random_offset(const cpm_byte *fcb) {
    const long off = long(redir_rd24(fcb + FCB_R0)) * 128;
    return off + redir_rec_len <= REDIR_POS_LIMIT - 128 ? off : -1;
}

cpm_word open_directory(cpm_byte *fcb, const char *path) {
    if (fcb[FCB_EX] != 0) return 0x0BFF;
    char *prefix = redir_drive_prefix[redir_fcb_drive(fcb)];
    if (names(fcb, ".")) return 0;
    if (names(fcb, "..")) {
        // Cut after the last "/" but the trailing one; the first character is
        // never taken, so "/" and "/a/" stay.
        for (long i = long(std::strlen(prefix)) - 2; i >= 1; --i)
            if (prefix[i] == '/') {
                prefix[i + 1] = 0;
                break;
            }
        return 0;
    }
    struct stat st;
    const size_t len = std::strlen(path);
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || len + 1 >= sizeof redir_drive_prefix[0]) return 0x00FF;
    std::memcpy(prefix, path, len);
    prefix[len] = '/';
    prefix[len + 1] = 0;
    return 0;
}

// The host path for a call that changes a file: 0, or the result that
// refuses the call (no host name, a read-only drive). Logs the drive in.
cpm_word changing(cpm_byte *fcb, char *path) {
    if (redir_fcb2unix(fcb, path)) return 0x09FF;
    if (redir_ro_fcb(fcb)) return 0x02FF;
    if (redir_leads_out(path)) return 0x03FF;  // a file of the user's elsewhere: read-only
    redir_log_fcb(fcb);
    return 0;
}

// A host call on a path, tried once more with the DMA buffer's password
// attached when the first try failed for want of one.
template <typename Op> bool with_password(char *path, cpm_byte *dma, Op op) {
    if (op(path) == 0) return true;
    if (!redir_password_error()) return false;
    redir_password_append(path, dma);
    return op(path) == 0;
}

}  // namespace

extern "C" {

cpm_word fcb_open(cpm_byte *fcb, cpm_byte *dma) {
    char path[REDIR_PATH_MAX];
    if (redir_fcb2unix(fcb, path)) return 0x09FF;
    redir_log_fcb(fcb);
    if (is_dir_fcb(fcb)) return open_directory(fcb, path);
    int h = redir_ofile(fcb, path);
    if (h < 0 && redir_password_error()) {
        redir_password_append(path, dma);
        h = redir_ofile(fcb, path);
        if (h < 0) return redir_password_error() ? 0x07FF : 0x00FF;
    }
    if (h < 0) return 0x00FF;
    const off_t length = ::lseek(h, 0, SEEK_END);
    ::lseek(h, 0, SEEK_SET);
    redir_hold(fcb, h, clamp32(std::max<off_t>(length, 0)));
    const cpm_byte cr = fcb[FCB_CR];
    redir_put_fcb_pos(fcb, long(fcb[FCB_EX]) * 16384);
    if (cr == 0xFF) fcb[FCB_CR] = cpm_byte(length & 0x7F);
    // RC: the records of the extent opened, as the directory entry would
    // give them; programs size a file from it.
    const long past = std::max<long>(0, long(std::min<off_t>(length, REDIR_POS_LIMIT)) - long(fcb[FCB_EX]) * 16384);
    fcb[FCB_RC] = cpm_byte(std::min<long>(128, (past + 127) / 128));
    return 0;
}

cpm_word fcb_close(cpm_byte *fcb) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 0xFFFF;
    if (is_dir_fcb(fcb)) {
        const int drive = redir_fcb_drive(fcb);
        if (drive >= 0 && drive < 16) std::strcpy(redir_drive_prefix[drive], "/");
        return 0;
    }
    if (fcb[5] & 0x80) {  // partial close: the file stays open, its data reach the disc
        ::fsync(h);
        return 0;
    }
    fcb[FCB_OPEN] = 0;
    return redir_close_handle(h) == 0 ? 0 : 0x00FF;
}

cpm_word fcb_read(cpm_byte *fcb, cpm_byte *dma) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 9;
    return transfer_in(fcb, dma, h, redir_get_fcb_pos(fcb));
}

cpm_word fcb_write(cpm_byte *fcb, cpm_byte *dma) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 9;
    if (redir_ro_fcb(fcb)) return 0x02FF;
    const long pos = redir_get_fcb_pos(fcb);
    if (pos + redir_rec_len >= REDIR_POS_LIMIT) return 1;
    return transfer_out(fcb, dma, h, pos, pos + redir_rec_len);
}

cpm_word fcb_randrd(cpm_byte *fcb, cpm_byte *dma) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 9;
    const long off = random_offset(fcb);
    if (off < 0) return 6;
    const cpm_word r = transfer_in(fcb, dma, h, off);
    redir_put_fcb_pos(fcb, off);  // a sequential read next rereads this record
    return r;
}

cpm_word fcb_randwr(cpm_byte *fcb, cpm_byte *dma) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 9;
    if (redir_ro_fcb(fcb)) return 0x02FF;
    const long off = random_offset(fcb);
    if (off < 0) return 6;
    return transfer_out(fcb, dma, h, off, off);
}

cpm_word fcb_randwz(cpm_byte *fcb, cpm_byte *dma) {
    const int h = redir_verify_fcb(fcb);
    if (h < 0) return 9;
    // Checked before the zero fill, which writes too.
    if (redir_ro_fcb(fcb)) return 0x02FF;
    const long off = random_offset(fcb);
    if (off < 0) return 6;
    static const cpm_byte zeros[128] = {};
    for (long at = long(known_length(fcb)); at < off;) {
        const long want = std::min<long>(128, off - at);
        const long n = write_at(h, zeros, want, at);
        if (n != want) {
            redir_wr32(fcb + FCB_LEN, dword(at + std::max(n, 0L)));
            if (n >= 0) errno = ENOSPC;
            return redir_xlt_err();
        }
        at += n;
        redir_wr32(fcb + FCB_LEN, dword(at));
    }
    return fcb_randwr(fcb, dma);
}

cpm_word fcb_tell(cpm_byte *fcb) {
    if (redir_verify_fcb(fcb) < 0) return 9;
    // The FCB's record pointer, not the host file's offset: after an open at
    // an extent, or a short last record, only the pointer names the record
    // the next sequential call moves.
    redir_wr24(fcb + FCB_R0, dword(redir_get_fcb_pos(fcb) / 128));
    return 0;
}

cpm_word fcb_stat(cpm_byte *fcb) {
    char path[REDIR_PATH_MAX];
    if (redir_fcb2unix(fcb, path)) return 0x09FF;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0x00FF;
    const off_t recs = (st.st_size + 127) / 128;
    redir_wr24(fcb + FCB_R0, dword(std::min<off_t>(recs, 0xFFFFFF)));
    return 0;
}

cpm_word fcb_multirec(cpm_byte count) {
    if (count == 0 || count > 128) return 0x00FF;
    redir_rec_multi = count;
    redir_rec_len = count * 128;
    return 0;
}

cpm_word fcb_creat(cpm_byte *fcb, cpm_byte *dma) {
    char path[REDIR_PATH_MAX];
    if (const cpm_word r = changing(fcb, path)) return r;
    if (is_dir_fcb(fcb)) return ::mkdir(path, 0777) == 0 ? 0 : redir_xlt_err();
    const int h = redir_cfile(path);
    if (h < 0) return 0x00FF;
    redir_hold(fcb, h, 0);
    redir_put_fcb_pos(fcb, 0);
    return 0;
}

cpm_word fcb_rename(cpm_byte *fcb, cpm_byte *dma) {
    redir_log_fcb(fcb);
    // The new name is an ordinary name whatever bit 7 of its drive byte says.
    cpm_byte to[16];
    std::memcpy(to, fcb + 16, sizeof to);
    to[FCB_DR] &= 0x7F;
    char from_path[REDIR_PATH_MAX], to_path[REDIR_PATH_MAX];
    if (redir_fcb2unix(fcb, from_path) || redir_fcb2unix(to, to_path)) return 0x09FF;
    if (redir_ro_fcb(fcb)) return 0x02FF;
    if (is_dir_fcb(fcb)) return 0x00FF;
    if (redir_fcb_drive(fcb) != redir_fcb_drive(to)) return 0x00FF;
    if (redir_read_only_file(from_path)) return 0x03FF;
    // Never over an existing file: CP/M would list both names, the host would
    // silently lose the one renamed over.
    auto move = [&](const char *from) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to_path, RENAME_NOREPLACE) == 0) return 0;
        // A file system without the no-replace rename: a new link fails where
        // the name exists, and only then is the old name dropped.
        if (errno != EINVAL || ::link(from, to_path) != 0) return -1;
        return ::unlink(from);
    };
    if (with_password(from_path, dma, move)) return 0;
    return redir_password_error() ? 0x07FF : 0x00FF;
}

cpm_word fcb_trunc(cpm_byte *fcb, cpm_byte *dma) {
    char path[REDIR_PATH_MAX];
    if (const cpm_word r = changing(fcb, path)) return r;
    const off_t length = off_t(redir_rd24(fcb + FCB_R0)) * 128;
    auto cut = [&](const char *p) { return ::truncate(p, length); };
    return with_password(path, dma, cut) ? 0 : redir_xlt_err();
}

cpm_word fcb_date(cpm_byte *fcb) {
    char path[REDIR_PATH_MAX];
    if (redir_fcb2unix(fcb, path)) return 0x09FF;
    struct stat st;
    if (::stat(path, &st) != 0) return 0x00FF;
    redir_wr32(fcb + 24, redir_cpmtime(st.st_atime));
    redir_wr32(fcb + 28, redir_cpmtime(st.st_ctime));
    fcb[FCB_EX] = redir_cpm_pwmode(redir_drdos_get_rights(path));
    return 0;
}

cpm_word fcb_sdate(cpm_byte *fcb, cpm_byte *dma) {
    char path[REDIR_PATH_MAX];
    if (const cpm_word r = changing(fcb, path)) return r;
    const struct timespec times[2] = {{redir_unixtime(redir_rd32(dma)), 0}, {redir_unixtime(redir_rd32(dma + 4)), 0}};
    auto touch = [&](const char *p) { return ::utimensat(AT_FDCWD, p, times, 0); };
    return with_password(path, dma, touch) ? 0 : redir_xlt_err();
}

namespace {

// The exact length CP/M 3 keeps as a byte count of the last record: the
// file cut, or padded with ^Z as a text file is, to that length.
cpm_word set_byte_count(const char *path, off_t size, unsigned count) {
    if (size == 0) return 0;  // no last record to count bytes in
    off_t want = (size + 127) / 128 * 128;
    if (count) want = want - 128 + count;
    if (want < size) return ::truncate(path, want) == 0 ? 0 : redir_xlt_err();
    if (want == size) return 0;
    const int h = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (h < 0) return redir_xlt_err();
    cpm_byte pad[128];
    std::memset(pad, 0x1A, sizeof pad);
    cpm_word r = 0;
    while (size < want) {
        const ssize_t n = ::write(h, pad, size_t(std::min<off_t>(128, want - size)));
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            r = redir_xlt_err();
            break;
        }
        size += n;
    }
    ::close(h);
    return r;
}

}  // namespace

cpm_word fcb_chmod(cpm_byte *fcb, cpm_byte *dma) {
    char path[REDIR_PATH_MAX];
    if (const cpm_word r = changing(fcb, path)) return r;
    struct stat st;
    if (::stat(path, &st) != 0) return redir_xlt_err();
    const bool read_only = fcb[9] & 0x80;
    const mode_t mode = st.st_mode & 07777;
    const mode_t want = read_only ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    // The file stays writable while its length changes, whichever way the
    // attribute goes.
    if (!read_only && want != mode && ::chmod(path, want) != 0) return redir_xlt_err();
    if (fcb[6] & 0x80) {
        const cpm_word r = set_byte_count(path, st.st_size, fcb[FCB_CR] & 0x7F);
        if (r) return r;
    }
    if (read_only && want != mode && ::chmod(path, want) != 0) return redir_xlt_err();
    return 0;
}

cpm_word fcb_setpwd(cpm_byte *, cpm_byte *) { return 0x00FF; }
cpm_word fcb_getlbl(cpm_byte) { return 0x61; }
cpm_word fcb_setlbl(cpm_byte *, cpm_byte *) { return 0x03FF; }
cpm_word fcb_defpwd(cpm_byte *) { return 0; }

}  // extern "C"
