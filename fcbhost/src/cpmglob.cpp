// Directory searches and deletion: host names seen as 8.3 CP/M names, the
// 128-byte directory record a search leaves in the DMA buffer, the extents
// of long files, and the label entry.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <ferrule/cpmname.h>

#include "cpmint.h"

namespace {

// The search in progress: search-next goes on with the FCB search-first was
// given, and rescans the host directory for the match after find_n.
cpm_byte find_fcb[16];
int find_n;
bool find_ext;
bool find_xfcb;  // a password entry to return; never, on a host without passwords
long entryno;
cpm_byte lastdma[128];
long lastsize;
char target_name[REDIR_PATH_MAX];

constexpr int kAnyDrive = '?';

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

int search_drive(const cpm_byte *fcb) {
    const int dr = fcb[FCB_DR] & 0x7F;
    if (dr == 0 || dr == kAnyDrive) return redir_cpmdrive;
    return dr <= 16 ? dr - 1 : -1;
}

const char *drive_prefix(int drive) {
    return drive >= 0 && drive < 16 && redir_drive_prefix[drive][0] ? redir_drive_prefix[drive] : nullptr;
}

// A host name as a CP/M name, and whether it matches the FCB. Names with
// upper-case letters, and names that no CP/M name gives back (the rules the
// host-directory disc driver follows too), stay unseen.
// With `all` (a search whose drive byte is "?") every name that converts
// matches, "." and ".." too.
bool cpm_match(const char *host, const cpm_byte *fcb, bool all, char out[11]) {
    std::memset(out, ' ', 11);
    for (const char *p = host; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') return false;
    const bool dir_fcb = fcb[FCB_DR] & 0x80;
    if ((all || dir_fcb) && (!std::strcmp(host, ".") || !std::strcmp(host, ".."))) {
        std::memcpy(out, host, std::strlen(host));
        if (all) return true;
    } else if (!ferrule::cpm::entry_name(host, reinterpret_cast<uint8_t *>(out))) {
        return false;
    }
    if (all) return true;
    for (int i = 0; i < 11; ++i) {
        const int want = fcb[1 + i] & 0x7F;
        if (want != '?' && want != (out[i] & 0x7F)) return false;
    }
    return true;
}

struct Entry {
    char cpm[11];
    std::string name;
    struct stat st;
};

// The next host entry that matches, counting every entry read in entryno.
// Host directories come back only to a search for all entries or through a
// directory FCB.
bool next_entry(DIR *dir, const char *prefix, const cpm_byte *fcb, bool all, Entry &e) {
    const bool dirs = all || (fcb[FCB_DR] & 0x80);
    while (const dirent *d = ::readdir(dir)) {
        ++entryno;
        if (!cpm_match(d->d_name, fcb, all, e.cpm)) continue;
        e.name = d->d_name;
        if (::stat((prefix + e.name).c_str(), &e.st) != 0) continue;
        if (S_ISDIR(e.st.st_mode) && !dirs) continue;
        return true;
    }
    return false;
}

long records(off_t bytes) { return std::min<long>(128, long((bytes + 127) / 128)); }

}  // namespace

extern "C" {

void redir_get_label(int drive, char *name) {
    std::memset(name, ' ', 11);
    const char *prefix = drive >= 0 && drive < 16 ? redir_drive_prefix[drive] : "";
    const char *slash = std::strrchr(prefix, '/');
    if (!slash) {
        name[0] = '.';
        return;
    }
    for (int i = 0; i < 11 && slash[1 + i]; ++i) {
        const char c = slash[1 + i];
        name[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    }
}

cpm_word volume_label(int drive, cpm_byte *dma) {
    dma[0] = 0x20;
    char name[11];
    redir_get_label(drive, name);
    std::memcpy(dma + 1, name, 11);
    dma[12] = cpm_byte(fcb_getlbl(cpm_byte(drive)));
    dma[15] = 0x80;
    struct stat st;
    const char *prefix = drive_prefix(drive);
    if (prefix && ::stat(prefix, &st) == 0) {
        redir_wr32(dma + 24, redir_cpmtime(st.st_atime));
        redir_wr32(dma + 28, redir_cpmtime(st.st_mtime));
    }
    return 0;
}

cpm_word redir_find(int n, const cpm_byte *fcb, cpm_byte *dma) {
    if (find_ext) {
        // The next extent of the long file: its entry again, with EX (and S2
        // past extent 31) on and RC for what the extent holds.
        const long rest = lastsize - 16384;
        if (++lastdma[12] > 31) {
            lastdma[12] = 0;
            ++lastdma[14];
        }
        lastdma[15] = cpm_byte(records(rest));
        lastsize = rest;
        if (rest <= 16384) find_ext = false;
        std::memcpy(dma, lastdma, 128);
        return 0;
    }
    std::memset(dma, 0, 128);
    const int drive = search_drive(fcb);
    const bool all = (fcb[FCB_DR] & 0x7F) == kAnyDrive;
    if (all) {
        if (n == 0) return volume_label(drive, dma);
        --n;
    }
    const char *prefix = drive_prefix(drive);
    if (!prefix) return 0x00FF;
    Dir dir(::opendir(prefix));
    if (!dir) return 0x00FF;
    entryno = -1;
    Entry e;
    for (int i = 0;; ++i) {
        if (!next_entry(dir.get(), prefix, fcb, all, e)) return 0x00FF;
        if (i == n) break;
    }
    const off_t size = e.st.st_size;
    dma[0] = cpm_byte(redir_cpmuser);
    std::memcpy(dma + 1, e.cpm, 11);
    dma[11] |= 0x80;  // archived: the host keeps no such flag
    std::snprintf(target_name, sizeof target_name, "%s%s", prefix, e.name.c_str());
    if (redir_leads_out(target_name)) dma[9] |= 0x80;  // read-only: a link out of the directory
    dma[13] = cpm_byte(size & 0x7F);
    dma[15] = cpm_byte(records(size));
    dma[16] = dma[17] = cpm_byte(0x80 | (S_ISDIR(e.st.st_mode) ? 0x40 : 0) | ((entryno >> 8) & 0x1F));
    dma[18] = cpm_byte(entryno);
    redir_wr32(dma + 22, dword(e.st.st_mtime));
    redir_wr32(dma + 28, dword(std::min<off_t>(size, 0xFFFFFFFF)));
    dma[96] = 0x21;
    redir_wr32(dma + 97, redir_cpmtime(e.st.st_atime));
    redir_wr32(dma + 101, redir_cpmtime(e.st.st_mtime));
    if (size > 16384 && fcb[FCB_EX] == '?') {
        find_ext = true;
        lastsize = long(std::min<off_t>(size, 0x7FFFFFFF));
        std::memcpy(lastdma, dma, 128);
    }
    return 0;
}

cpm_word fcb_find1(cpm_byte *fcb, cpm_byte *dma) {
    redir_log_drv(search_drive(fcb));
    std::memcpy(find_fcb, fcb, sizeof find_fcb);
    find_n = 0;
    find_ext = false;
    find_xfcb = false;
    return redir_find(0, find_fcb, dma);
}

cpm_word fcb_find2(cpm_byte *, cpm_byte *dma) {
    if (!find_ext) ++find_n;
    return redir_find(find_n, find_fcb, dma);
}

cpm_word fcb_unlink(cpm_byte *fcb, cpm_byte *dma) {
    if (fcb[5] & 0x80) return 0;  // only password entries would go, and there are none
    const int drive = search_drive(fcb);
    redir_log_drv(drive);
    if (redir_ro_drv(drive)) return 0x02FF;
    const char *prefix = drive_prefix(drive);
    if (!prefix) return 0x00FF;
    Dir dir(::opendir(prefix));
    if (!dir) return 0x00FF;
    // A drive byte of "?" selects the current drive here; the name still has
    // to match, so that it never means every file of the directory.
    const bool dir_fcb = fcb[FCB_DR] & 0x80;
    // A read-only file among the matches refuses the whole delete, before
    // anything is removed (CP/M's "File R/O").
    if (!dir_fcb) {
        entryno = -1;
        Entry e;
        while (next_entry(dir.get(), prefix, fcb, false, e))
            if (redir_read_only_file((prefix + e.name).c_str())) return 0x03FF;
        ::rewinddir(dir.get());
    }
    entryno = -1;
    Entry e;
    while (next_entry(dir.get(), prefix, fcb, false, e)) {
        std::string path = prefix + e.name;
        auto remove = [&] { return dir_fcb ? ::rmdir(path.c_str()) : ::unlink(path.c_str()); };
        if (remove() == 0) continue;
        if (redir_password_error()) {
            char buf[REDIR_PATH_MAX];
            std::snprintf(buf, sizeof buf, "%s", path.c_str());
            redir_password_append(buf, dma);
            path = buf;
            if (remove() == 0) continue;
        }
        return 0x00FF;
    }
    return 0;
}

}  // extern "C"
