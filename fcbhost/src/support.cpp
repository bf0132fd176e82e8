// The services every call leans on: host paths from FCB names, the host
// files held for FCBs, the record pointer kept in the FCB, the login and
// read-only vectors, error translation, little-endian fields and date stamps.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include <ferrule/cpmname.h>
#include <ferrule/le.h>

#include "cpmint.h"

namespace {

// Host files opened for FCBs. An FCB lives in the emulated program's memory,
// where the program can write any handle it likes into bytes 18-21; only
// handles in this set are ever used.
std::set<int> &held() {
    static std::set<int> handles;
    return handles;
}

// A name or type field: bit 7 (an attribute) dropped, trailing padding cut.
// CP/M pads with spaces; the parse call leaves NULs, so both count.
std::string_view field(const cpm_byte *p, size_t width, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < width; ++i) out[i] = char(p[i] & 0x7F);
    for (size_t i = 0; i < width; ++i)
        if (out[i] != ' ' && out[i] != 0) n = i + 1;
    return {out, n};
}

// A byte that may stand in a host name made from an FCB: only what a search
// would list again, so that no file is made that the program cannot see.
bool name_byte(char c) { return ferrule::cpm::name_char(uint8_t(c)); }

int days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int(doe) - 719468;
}

unsigned bcd(unsigned v) { return (v / 10) << 4 | (v % 10); }
unsigned from_bcd(unsigned v) { return (v >> 4) * 10 + (v & 15); }

}  // namespace

extern "C" {

int redir_fcb_drive(const cpm_byte *fcb) {
    const int dr = fcb[FCB_DR] & 0x7F;
    if (dr == 0) return redir_cpmdrive;
    return dr <= 16 ? dr - 1 : -1;
}

int redir_fcb2unix(const cpm_byte *fcb, char *path) {
    const int drive = redir_fcb_drive(fcb);
    if (drive < 0 || drive > 15 || !redir_drive_prefix[drive][0]) return 1;
    char nbuf[8], tbuf[3];
    const std::string_view name = field(fcb + 1, 8, nbuf), type = field(fcb + 9, 3, tbuf);
    if (name.empty()) return 1;

    char host[13];
    size_t len = 0;
    const bool dots = (fcb[FCB_DR] & 0x80) && type.empty() && (name == "." || name == "..");
    if (dots) {
        for (char c : name) host[len++] = c;
    } else {
        for (char c : name) {
            if (!name_byte(c)) return 1;
            host[len++] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (!type.empty()) host[len++] = '.';
        for (char c : type) {
            if (!name_byte(c)) return 1;
            host[len++] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
    const size_t plen = std::strlen(redir_drive_prefix[drive]);
    if (plen + len >= REDIR_PATH_MAX) return 1;
    std::memcpy(path, redir_drive_prefix[drive], plen);
    std::memcpy(path + plen, host, len);
    path[plen + len] = 0;
    return 0;
}

int redir_leads_out(const char *path) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    const char *slash = std::strrchr(path, '/');
    const std::string folder = slash ? std::string(path, size_t(slash - path)) : std::string(".");
    char dir[PATH_MAX], file[PATH_MAX];
    if (!::realpath(folder.empty() ? "/" : folder.c_str(), dir) || !::realpath(path, file)) return 1;
    const std::string prefix = std::string(dir) == "/" ? "/" : std::string(dir) + "/";
    return std::strncmp(file, prefix.c_str(), prefix.size()) != 0 || std::strlen(file) == prefix.size();
}

int redir_ofile(const cpm_byte *fcb, const char *path) {
    // Non-blocking, so that a FIFO in the directory cannot stall the open; it
    // is refused just after, with everything else that is not a plain file.
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const bool read_only = redir_ro_fcb(fcb) || redir_leads_out(path);
    int h = -1;
    if (!read_only) h = ::open(path, O_RDWR | common);
    if (h < 0 && (read_only || errno == EACCES || errno == EROFS || errno == EPERM))
        h = ::open(path, O_RDONLY | common);
    if (h < 0) return -1;
    struct stat st {};
    int err = ::fstat(h, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (!err && ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err) {
        ::close(h);
        errno = err;
        return -1;
    }
    held().insert(h);
    return h;
}

int redir_cfile(const char *path) {
    const int h = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (h >= 0) held().insert(h);
    return h;
}

int redir_close_handle(int handle) {
    if (!held().erase(handle)) return -1;
    return ::close(handle);
}

void redir_close_all(void) {
    for (int h : held()) ::close(h);
    held().clear();
}

int redir_verify_fcb(const cpm_byte *fcb) {
    if (fcb[FCB_OPEN] != FCB_OPEN_MARK || fcb[FCB_OPEN + 1] != 0) return -1;
    const dword h = redir_rd32(fcb + FCB_HANDLE);
    if (h > INT_MAX || !held().count(int(h))) return -1;
    return int(h);
}

void redir_hold(cpm_byte *fcb, int handle, dword length) {
    fcb[FCB_OPEN] = FCB_OPEN_MARK;
    fcb[FCB_OPEN + 1] = 0;
    redir_wr32(fcb + FCB_HANDLE, dword(handle));
    redir_wr32(fcb + FCB_LEN, length);
}

// The record pointer as CP/M keeps it: S2 (6 bits) and EX (5 bits) count
// 16K extents, CR the records within one; CR = 128 is an extent just
// finished. Programs that step CR back to reread a record, or set EX to
// jump, therefore work as they did on a real BDOS.
long redir_get_fcb_pos(const cpm_byte *fcb) {
    const long extent = long(fcb[FCB_S2] & 0x3F) << 5 | (fcb[FCB_EX] & 0x1F);
    const unsigned cr = fcb[FCB_CR];
    return extent * 16384 + long(cr <= 128 ? cr : cr & 0x7F) * 128;
}

int redir_put_fcb_pos(cpm_byte *fcb, long pos) {
    if (pos < 0 || pos >= REDIR_POS_LIMIT) return -1;
    const long rec = pos / 128;
    fcb[FCB_S2] = cpm_byte(rec >> 12);
    fcb[FCB_EX] = cpm_byte((rec >> 7) & 0x1F);
    fcb[FCB_CR] = cpm_byte(rec & 0x7F);
    return 0;
}

// The mode bits first: they bind root too, whom access() lets write
// anything. A file that cannot be examined is left to the call to fail on.
int redir_read_only_file(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return 1;
    return ::access(path, W_OK) != 0 && errno == EACCES;
}

void redir_log_drv(int drive) {
    if (drive >= 0 && drive < 16) redir_l_drives = cpm_word(redir_l_drives | 1u << drive);
}
void redir_log_fcb(const cpm_byte *fcb) { redir_log_drv(redir_fcb_drive(fcb)); }

int redir_ro_drv(int drive) { return drive >= 0 && drive < 16 && (redir_ro_drives >> drive & 1); }
int redir_ro_fcb(const cpm_byte *fcb) { return redir_ro_drv(redir_fcb_drive(fcb)); }

// The high byte is the CP/M 3 extended error where one fits: 1 I/O error,
// 2 read-only disc, 3 read-only file, 8 file exists, 9 bad name. A full disc
// is result 2, as a write that finds no free block.
cpm_word redir_xlt_err(void) {
    switch (errno) {
        case EIO: return 0x01FF;
        case EROFS: return 0x02FF;
        case EACCES:
        case EPERM:
        case EBADF:
        case ETXTBSY: return 0x03FF;
        case EEXIST:
        case ENOTEMPTY: return 0x08FF;
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP: return 0x09FF;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return 0x0002;
        default: return 0x00FF;
    }
}

dword redir_rd24(const cpm_byte *p) { return ferrule::le24(p); }
void redir_wr24(cpm_byte *p, dword v) { ferrule::put_le24(p, v); }
dword redir_rd32(const cpm_byte *p) { return ferrule::le32(p); }
void redir_wr32(cpm_byte *p, dword v) { ferrule::put_le32(p, v); }

// Day 1 is 1 January 1978. Times before it have no stamp (0); times past
// day 65535 (in 2157) stop there.
dword redir_cpmtime(time_t t) {
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return 0;
    const int day = days_from_civil(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) -
                    days_from_civil(1978, 1, 1) + 1;
    if (day < 1) return 0;
    if (day > 0xFFFF) return 0xFFFF | dword(0x23) << 16 | dword(0x59) << 24;
    return dword(day) | dword(bcd(unsigned(tm.tm_hour))) << 16 | dword(bcd(unsigned(tm.tm_min))) << 24;
}

time_t redir_unixtime(dword stamp) {
    struct tm tm {};
    tm.tm_year = 78;
    tm.tm_mday = int(stamp & 0xFFFF);  // mktime carries the days into months
    tm.tm_hour = int(from_bcd(stamp >> 16 & 0xFF));
    tm.tm_min = int(from_bcd(stamp >> 24 & 0xFF));
    tm.tm_isdst = -1;
    return ::mktime(&tm);
}

}  // extern "C"
