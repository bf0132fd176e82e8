// A host directory presented as a CP/M disc. The directory a CP/M system
// reads is built in memory from the host files at open; the host files'
// bytes are read through it; the directory sectors a program writes are
// compared with what was there, and each changed entry becomes a host file
// created, removed, renamed, cut or given attributes. The system tracks live
// in ".plinth.boot" and the disc's parameters in ".plinth.ini".
//
// Attributes on a Linux host: read-only is the file's write permission;
// system and archive are kept in the extended attribute "user.cpm.attrib"
// (the letters S and A) where the filesystem has them. A file without that
// attribute shows archive set and system clear.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/drv.h"
#include "cpmdir.h"
#include "defs/dskdefs.h"

extern "C" const DRV_CLASS dc_rcpmfs;

namespace {

namespace cpm = plinth::cpm;

constexpr const char *kIniName = ".plinth.ini";
constexpr const char *kBootName = ".plinth.boot";
constexpr const char *kAttrName = "user.cpm.attrib";
constexpr size_t kMaxPathChars = 258;
constexpr uint64_t kMaxFileBytes = uint64_t(32) << 20;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct CachedSector {
    uint32_t sector;  // data-area logical sector
    std::vector<uint8_t> data;
};

// Where a sector of the disc lies on the host.
struct Place {
    enum Kind { kSystem, DIRECTORY, FILE, UNALLOCATED } kind = UNALLOCATED;
    std::string name;     // host file of kSystem and FILE
    uint64_t offset = 0;  // in that file, or in the directory
    uint32_t length = 0;  // bytes of the sector the file holds
};

struct Disc {
    DSK_GEOMETRY geom;
    std::string dir;
    std::string real_dir;  // the directory with links and ".." resolved
    cpm::Params p;
    std::vector<uint8_t> entries;    // the CP/M directory
    std::vector<std::string> names;  // host file of each entry ("" for none)
    std::vector<CachedSector> cache;
    unsigned next_free = 0;
    // Sector IDs come round as on a spinning disc.
    dsk_pcyl_t id_cyl = 0;
    dsk_phead_t id_head = 0;
    unsigned id_next = 0;

    cpm::Entry entry(unsigned n) { return cpm::Entry{&entries[size_t(n) * cpm::kEntrySize], cpm::kEntrySize}; }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // The host file to change for `name`: the entry itself, or the file a
    // symbolic link in the directory leads to while that too is inside the
    // directory. Empty for a link that leads out of it (or nowhere): that
    // file belongs to the user elsewhere, and the disc shows it read-only.
    std::string inside(const std::string &name) const {
        const std::string named = path(name);
        struct stat st;
        if (::lstat(named.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return named;
        char resolved[PATH_MAX];
        if (real_dir.empty() || !::realpath(named.c_str(), resolved)) return {};
        const std::string r = resolved, prefix = real_dir == "/" ? real_dir : real_dir + "/";
        return r.size() > prefix.size() && r.compare(0, prefix.size(), prefix) == 0 ? r : std::string();
    }
    bool leads_out(const std::string &name) const { return inside(name).empty(); }
    uint32_t dir_sectors() const { return uint32_t(p.dirblocks) * (p.blocksize / geom.dg_secsize); }
    uint32_t sectors_per_block() const { return p.blocksize / geom.dg_secsize; }
    uint32_t system_sectors() const { return p.systracks * geom.dg_sectors; }
};

struct RcpmfsDriver {
    DSK_DRIVER base;
    Disc *disc;
};

Disc *disc_of(DSK_DRIVER *d) {
    auto *r = plinth::as<RcpmfsDriver>(d, dc_rcpmfs);
    return r ? r->disc : nullptr;
}

// ---- the parameter file -------------------------------------------------

bool same_geometry(const DSK_GEOMETRY &a, const DSK_GEOMETRY &b) {
    return a.dg_sidedness == b.dg_sidedness && a.dg_cylinders == b.dg_cylinders && a.dg_heads == b.dg_heads &&
           a.dg_sectors == b.dg_sectors && a.dg_secbase == b.dg_secbase && a.dg_secsize == b.dg_secsize &&
           a.dg_datarate == b.dg_datarate && a.dg_rwgap == b.dg_rwgap && a.dg_fmtgap == b.dg_fmtgap &&
           a.dg_fm == b.dg_fm && a.dg_nomulti == b.dg_nomulti && a.dg_noskip == b.dg_noskip;
}

dsk_err_t read_ini(Disc &d, std::FILE *fp) {
    char raw[162];
    bool in_section = false, seen_section = false;
    while (std::fgets(raw, sizeof raw, fp)) {
        std::string line(raw);
        if (!line.empty() && line.back() != '\n' && !std::feof(fp)) {
            // Longer than a line may be: the rest is dropped.
            int c;
            while ((c = std::fgetc(fp)) != EOF && c != '\n') {}
        }
        for (char &c : line) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (size_t at = line.find_first_of(";#\r\n"); at != std::string::npos) line.erase(at);
        if (!line.empty() && line[0] == '[') {
            if (seen_section) break;  // only the first section counts
            if (line.compare(1, 7, "rcpmfs]") != 0) return DSKE_REJECTED;
            seen_section = in_section = true;
            continue;
        }
        if (!in_section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        if (size_t at = key.find_first_of(" \t"); at != std::string::npos) key.erase(at);
        size_t from = eq + 1;
        while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
        std::string value = line.substr(from);
        if (size_t at = value.find_first_of(" \t"); at != std::string::npos) value.erase(at);
        const unsigned long n = std::strtoul(value.c_str(), nullptr, 0);
        const unsigned v = n > 0xFFFFFFu ? 0xFFFFFFu : unsigned(n);
        if (cpm::set_param(d.p, key, v)) {
            // a filesystem parameter
        } else if (key == "format") {
            DSK_GEOMETRY g;
            dsk_cchar_t fname = nullptr;
            bool found = false;
            for (int i = 0; !found && dsk_std_format(&g, dsk_format_t(i), &fname, nullptr) == DSKE_OK; ++i)
                if (fname && value == fname) found = true;
            if (!found) return DSKE_BAD_FORMAT;
            d.geom = g;
        } else {
            plinth::parse_geometry_line((key + "=" + value).c_str(), &d.geom, nullptr);
        }
    }
    return std::ferror(fp) ? DSKE_SYSTEM : DSKE_OK;
}

// Written beside and renamed into place, so a failure leaves the old file.
dsk_err_t write_ini(const Disc &d) {
    const std::string final_name = d.path(kIniName), temp = final_name + ".new";
    // Made afresh: a link left at the temporary name is replaced, never written through.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE *fp = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!fp) {
        if (fd >= 0) ::close(fd);
        return DSKE_SYSTEM;
    }
    std::fputs("; This file is formatted like a Windows INI file,\n; but it must have only one section and that \n"
               "; section must be:\n[RCPMFS]\n",
               fp);
    std::fputs("; Filesystem parameters are:\n", fp);
    std::fprintf(fp, "BlockSize=%u\t; Size of CP/M block\n", d.p.blocksize);
    std::fprintf(fp, "DirBlocks=%u    ; Number of blocks for the directory\n", d.p.dirblocks);
    std::fprintf(fp, "TotalBlocks=%u  ; Number of directory and data blocks\n", d.p.totalblocks);
    std::fprintf(fp, "SysTracks=%u    ; Number of system tracks\n", d.p.systracks);
    std::fprintf(fp, "Version=%u      ; Filesystem version (CP/M 2 or 3)\n", d.p.version);
    if (d.p.skew > 1) std::fprintf(fp, "Skew=%u         ; Sector translation\n", d.p.skew);
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr;
    bool named = false;
    for (int i = 0; !named && dsk_std_format(&g, dsk_format_t(i), &fname, nullptr) == DSKE_OK; ++i)
        if (fname && same_geometry(g, d.geom)) {
            std::fprintf(fp, "Format=%s\n", fname);
            named = true;
        }
    if (!named) plinth::write_geometry(fp, &d.geom, nullptr);
    const bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
    if (std::fclose(fp) != 0 || !ok || std::rename(temp.c_str(), final_name.c_str()) != 0) {
        std::remove(temp.c_str());
        return DSKE_SYSTEM;
    }
    return DSKE_OK;
}

// ---- host attributes ----------------------------------------------------

unsigned host_attributes(const std::string &path, const struct stat &st) {
    unsigned attrs = (st.st_mode & S_IWUSR) ? 0 : cpm::kReadOnly;
    char value[8];
    const ssize_t n = ::getxattr(path.c_str(), kAttrName, value, sizeof value);
    if (n < 0) return attrs | cpm::kArchive;
    for (ssize_t i = 0; i < n; ++i) {
        if (value[i] == 'S') attrs |= cpm::kSystem;
        if (value[i] == 'A') attrs |= cpm::kArchive;
    }
    return attrs;
}

// False, changing nothing, for an entry that leads out of the directory.
bool set_host_attributes(const Disc &d, const std::string &name, unsigned attrs) {
    const std::string path = d.inside(name);
    if (path.empty()) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    // Extended attributes of a user's file need its write permission.
    if (!(mode & S_IWUSR)) ::chmod(path.c_str(), mode | S_IWUSR);
    if ((attrs & (cpm::kSystem | cpm::kArchive)) == cpm::kArchive) {
        ::removexattr(path.c_str(), kAttrName);  // what a file without the attribute shows
    } else {
        std::string value;
        if (attrs & cpm::kSystem) value += 'S';
        if (attrs & cpm::kArchive) value += 'A';
        ::setxattr(path.c_str(), kAttrName, value.data(), value.size(), 0);  // lost where unsupported
    }
    if (attrs & cpm::kReadOnly)
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    ::chmod(path.c_str(), mode);
    return true;
}

// ---- the directory in memory --------------------------------------------

dsk_err_t add_entry(Disc &d, const std::string &name, cpm::CEntry e, const struct stat *st) {
    const unsigned max = d.p.entries();
    while (d.next_free < max && d.entry(d.next_free)[0] != cpm::kFree) ++d.next_free;
    if (d.next_free >= max) {
        std::fprintf(stderr, "Overrun: rcpmfs_add_dirent: entryno=%d max=%d\n", int(d.next_free), int(max));
        return DSKE_OVERRUN;
    }
    const unsigned n = d.next_free;
    std::copy(e.begin(), e.end(), d.entry(n).begin());
    d.names[n] = name;
    if (st && (n | 3) < max && d.entry(n | 3)[0] == cpm::kStamps) {
        uint8_t *part = &d.entry(n | 3)[1 + 10 * (n & 3)];
        cpm::put_stamp(part, st->st_atime);
        cpm::put_stamp(part + 4, st->st_mtime);
        part[8] = 0;
    }
    ++d.next_free;
    return DSKE_OK;
}

void format_directory(Disc &d) {
    d.entries.assign(size_t(d.p.entries()) * cpm::kEntrySize, cpm::kFree);
    d.names.assign(d.p.entries(), std::string());
    d.next_free = 0;
    if (d.p.version < 3) return;
    cpm::Entry label = d.entry(0);
    std::fill(label.begin(), label.end(), 0);
    label[0] = cpm::kLabel;
    std::memset(&label[1], ' ', 11);
    const std::string last = d.dir.substr(d.dir.rfind('/') + 1);
    unsigned at = 1;
    for (size_t i = 0; i < last.size() && at < 12; ++i) {
        const char c = last[i];
        if (c == '.' && i >= 1 && i <= 7 && at <= 9) {
            at = 9;
            continue;
        }
        label[at++] = uint8_t(std::toupper(static_cast<unsigned char>(c)) & 0x7F);
    }
    label[12] = 0x61;  // label present; access and update stamps
    struct statx sx;
    if (::statx(AT_FDCWD, d.dir.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) cpm::put_stamp(&label[24], std::time_t(sx.stx_btime.tv_sec));
        cpm::put_stamp(&label[28], std::time_t(sx.stx_mtime.tv_sec));
    }
    d.names[0].assign(1, '.');  // not = ".": GCC 12 at -O3 takes that for an overlapping copy
    d.next_free = 1;
    for (unsigned n = d.p.entries() - 1; n >= 1; --n)
        if ((n & 3) == 3) {
            cpm::Entry s = d.entry(n);
            std::fill(s.begin(), s.end(), 0);
            s[0] = cpm::kStamps;
        }
}

dsk_err_t build_directory(Disc &d) {
    format_directory(d);
    unsigned next_block = d.p.dirblocks;
    std::unique_ptr<DIR, int (*)(DIR *)> dp{::opendir(d.dir.c_str()), ::closedir};
    if (!dp) return DSKE_SYSTEM;
    // Listed in name order, so the same directory always gives the same disc.
    std::vector<std::string> host;
    while (const dirent *de = ::readdir(dp.get())) host.emplace_back(de->d_name);
    std::sort(host.begin(), host.end());
    bool full = false;
    for (const std::string &name : host) {
        unsigned user;
        uint8_t cname[11];
        if (!cpm::entry_name(name, user, cname)) continue;
        const std::string path = d.path(name);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (full) continue;
        const uint64_t size = uint64_t(st.st_size);
        const uint64_t blocks = (size + d.p.blocksize - 1) / d.p.blocksize;
        if (next_block + blocks > d.p.totalblocks) {
            full = true;  // the disc is full: this file and those after it stay off it
            continue;
        }
        const unsigned start = d.next_free;
        dsk_err_t err = DSKE_OK;
        const unsigned attrs = host_attributes(path, st) | (d.leads_out(name) ? cpm::kReadOnly : 0);
        cpm::file_entries(d.p, user, cname, attrs, size, next_block, [&](cpm::CEntry e) {
            if (err == DSKE_OK) err = add_entry(d, name, e, &st);
        });
        if (err != DSKE_OK) {
            // A file only partly listed would read short: take it off again.
            for (unsigned n = start; n < d.p.entries(); ++n)
                if (d.names[n] == name) {
                    cpm::Entry e = d.entry(n);
                    std::fill(e.begin(), e.end(), cpm::kFree);
                    d.names[n].clear();
                }
            d.next_free = start;
            continue;
        }
        next_block += unsigned(blocks);
    }
    return DSKE_OK;
}

bool has_files(Disc &d) {
    for (unsigned n = 0; n < d.p.entries(); ++n)
        if (cpm::is_file(d.entry(n))) return true;
    return false;
}

// ---- sectors -------------------------------------------------------------

// The data area's sector `ds`, looked up in the directory (the cache aside).
Place place_in_files(Disc &d, uint32_t ds) {
    Place pl;
    if (ds < d.dir_sectors()) {
        pl.kind = Place::DIRECTORY;
        pl.offset = uint64_t(ds) * d.geom.dg_secsize;
        pl.length = d.geom.dg_secsize;
        return pl;
    }
    const unsigned blk = ds / d.sectors_per_block();
    for (unsigned n = 0; n < d.p.entries(); ++n) {
        cpm::CEntry e = d.entry(n);
        if (!cpm::is_file(e) || d.names[n].empty()) continue;
        for (unsigned i = 0; i < d.p.pointers(); ++i) {
            if (cpm::block(e, d.p, i) != blk) continue;
            const uint64_t start = uint64_t(cpm::index_in_file(e, d.p)) * d.p.entry_bytes();
            const uint64_t within =
                uint64_t(i) * d.p.blocksize + uint64_t(ds % d.sectors_per_block()) * d.geom.dg_secsize;
            const uint32_t covered = cpm::covered_bytes(e, d.p);
            // No CP/M file reaches past 32M; an entry that says otherwise
            // must not make the host pad a file out to gigabytes.
            if (start + within >= kMaxFileBytes) return pl;
            pl.kind = Place::FILE;
            pl.name = d.names[n];
            pl.offset = start + within;
            pl.length = within >= covered ? 0 : uint32_t(std::min<uint64_t>(d.geom.dg_secsize, covered - within));
            return pl;
        }
    }
    return pl;
}

dsk_err_t place_of(Disc &d, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, Place &pl, uint32_t &ds) {
    dsk_lsect_t ls;
    if (dsk_err_t err = dg_ps2ls(&d.geom, c, h, s, &ls); err != DSKE_OK) return err;
    // The host files hold CP/M's order: a skewed disc's sectors are
    // translated back.
    cpm::Params order = d.p;
    order.sectors = unsigned(d.geom.dg_sectors);
    ls = order.logical(ls);
    if (ls < d.system_sectors()) {
        pl.kind = Place::kSystem;
        pl.name = kBootName;
        pl.offset = uint64_t(ls) * d.geom.dg_secsize;
        pl.length = d.geom.dg_secsize;
        return DSKE_OK;
    }
    ds = uint32_t(ls - d.system_sectors());
    pl = place_in_files(d, ds);
    return DSKE_OK;
}

CachedSector *cached(Disc &d, uint32_t ds) {
    for (auto &c : d.cache)
        if (c.sector == ds) return &c;
    return nullptr;
}

void cache_store(Disc &d, uint32_t ds, const uint8_t *buf) {
    if (CachedSector *c = cached(d, ds)) {
        std::copy(buf, buf + d.geom.dg_secsize, c->data.begin());
        return;
    }
    d.cache.push_back(CachedSector{ds, std::vector<uint8_t>(buf, buf + d.geom.dg_secsize)});
}

void cache_drop(Disc &d, uint32_t ds) {
    std::erase_if(d.cache, [ds](const CachedSector &c) { return c.sector == ds; });
}

bool write_all(int fd, const uint8_t *p, size_t len, uint64_t offset) {
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, p, len, off_t(offset));
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Pads from the end of the file to `to` with `fill`.
bool extend(int fd, uint64_t to, uint8_t fill) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    uint8_t block[512];
    std::memset(block, fill, sizeof block);
    for (uint64_t at = uint64_t(st.st_size); at < to;) {
        const size_t n = size_t(std::min<uint64_t>(sizeof block, to - at));
        if (!write_all(fd, block, n, at)) return false;
        at += n;
    }
    return true;
}

// Opens a host file for writing. A file the disc marks read-only has lost
// its write permission, but the disc's sectors still say what it holds: the
// permission is lent for the write and given back when this goes.
// An entry that leads out of the directory is not opened (`outside`); the
// final name is opened without following a link, so that one put there
// after the check is refused too.
struct Writable {
    std::string path;
    bool outside = false, lent = false;
    mode_t mode = 0;
    Fd f{-1};
    Writable(const Disc &d, const std::string &name, int flags) : path(d.inside(name)) {
        outside = path.empty();
        if (outside) return;
        flags |= O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
        f.fd = ::open(path.c_str(), flags, 0666);
        struct stat st;
        if (f.fd >= 0 || errno != EACCES || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        mode = st.st_mode & 07777;
        if (::chmod(path.c_str(), mode | S_IWUSR) != 0) return;
        lent = true;
        f.fd = ::open(path.c_str(), flags, 0666);
    }
    Writable(const Writable &) = delete;
    Writable &operator=(const Writable &) = delete;
    ~Writable() {
        if (lent) ::chmod(path.c_str(), mode);
    }
};

dsk_err_t write_host(Disc &d, const Place &pl, const uint8_t *buf) {
    if (pl.length == 0) return DSKE_OK;
    Writable w{d, pl.name, O_CREAT};
    const Fd &f = w.f;
    if (w.outside) return DSKE_READ_ONLY;
    if (f.fd < 0) return DSKE_OK;  // a file that cannot be opened drops the data
    if (!extend(f.fd, pl.offset, 0xE5) || !write_all(f.fd, buf, pl.length, pl.offset)) return DSKE_SYSTEM;
    return DSKE_OK;
}

// Writes the cached sectors that a directory entry now claims into their
// files; those written whole leave the cache.
dsk_err_t flush_cache(Disc &d) {
    dsk_err_t result = DSKE_OK;
    for (size_t i = 0; i < d.cache.size();) {
        const Place pl = place_in_files(d, d.cache[i].sector);
        bool whole = false;
        if (pl.kind == Place::FILE && pl.length) {
            if (dsk_err_t err = write_host(d, pl, d.cache[i].data.data()); err != DSKE_OK && result == DSKE_OK)
                result = err;
            whole = pl.length == d.geom.dg_secsize;
        }
        if (whole)
            d.cache.erase(d.cache.begin() + long(i));
        else
            ++i;
    }
    return result;
}

// ---- directory changes ---------------------------------------------------

// Where a file ends by the entries that name it.
uint64_t file_end(Disc &d, const std::string &name) {
    uint64_t end = 0;
    for (unsigned n = 0; n < d.p.entries(); ++n) {
        cpm::CEntry e = d.entry(n);
        if (!cpm::is_file(e) || d.names[n] != name) continue;
        end = std::max(end, uint64_t(cpm::index_in_file(e, d.p)) * d.p.entry_bytes() + cpm::covered_bytes(e, d.p));
    }
    return std::min(end, kMaxFileBytes);
}

// Cuts or pads (with the CP/M end-of-file byte) a host file to `size`.
void resize_host(Disc &d, const std::string &name, uint64_t size) {
    Writable w{d, name, 0};
    const Fd &f = w.f;
    if (f.fd < 0) return;
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || uint64_t(st.st_size) == size) return;
    if (uint64_t(st.st_size) > size) {
        if (::ftruncate(f.fd, off_t(size)) != 0) return;
    } else {
        extend(f.fd, size, 0x1A);
    }
}

bool rename_no_replace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Filesystems without the flag: a link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Entry `n` changed from `old` to the directory's current bytes.
dsk_err_t apply_change(Disc &d, unsigned n, cpm::CEntry old) {
    cpm::CEntry now = d.entry(n);
    const bool was_file = cpm::is_file(old) && !d.names[n].empty();
    const bool is_file = cpm::is_file(now);
    const unsigned oldx = cpm::index_in_file(old, d.p), newx = cpm::index_in_file(now, d.p);
    const std::string old_name = d.names[n];
    dsk_err_t result = DSKE_OK;
    // A change the host cannot make is refused as a read-only disc refuses
    // it, and the entry reads as it did.
    const auto refuse = [&] {
        std::copy(old.begin(), old.end(), d.entry(n).begin());
        return DSKE_READ_ONLY;
    };

    if (!was_file && is_file) {
        d.names[n].clear();
        const auto name = cpm::host_name(now);
        if (!name) return DSKE_READ_ONLY;  // no safe host name for it
        if (newx == 0) {
            // A new file never replaces a host file the directory did not show.
            {
                Fd f{::open(d.path(*name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
                if (f.fd < 0) return DSKE_READ_ONLY;
            }
            set_host_attributes(d, *name, cpm::attributes(now));
        }
        d.names[n] = *name;
        return DSKE_OK;
    }
    if (was_file && !is_file) {
        if (oldx == 0) {
            d.names[n].clear();
            if (::unlink(d.path(old_name).c_str()) != 0 && errno != ENOENT) return DSKE_READ_ONLY;
            return DSKE_OK;
        }
        // A file that is a link out of the directory keeps its length (an
        // erased one above loses only the link).
        if (now[0] == cpm::kFree && d.leads_out(old_name)) return refuse();
        d.names[n].clear();
        // A trailing extent freed: the file ends where its other entries do.
        if (now[0] == cpm::kFree) {
            const uint64_t end = file_end(d, old_name);
            struct stat st;
            if (::stat(d.path(old_name).c_str(), &st) == 0 && end < uint64_t(st.st_size)) resize_host(d, old_name, end);
        }
        return DSKE_OK;
    }
    if (!was_file) return DSKE_OK;
    if (d.leads_out(old_name)) return refuse();  // its name, length and attributes are the user's

    std::string name = old_name;
    if (!cpm::same_name(old, now)) {
        const auto to = cpm::host_name(now);
        // No name the host can hold, or one taken already.
        if (!to) return refuse();
        if (newx == 0 && *to != old_name && !rename_no_replace(d.path(old_name), d.path(*to))) return refuse();
        // The file's other entries follow it.
        for (unsigned m = 0; m < d.p.entries(); ++m)
            if (d.names[m] == old_name && cpm::is_file(d.entry(m)) && cpm::same_name(d.entry(m), now)) d.names[m] = *to;
        d.names[n] = name = *to;
        set_host_attributes(d, name, cpm::attributes(now));
    } else if (cpm::attributes(old) != cpm::attributes(now)) {
        set_host_attributes(d, name, cpm::attributes(now));
    }

    const uint32_t b = cpm::covered_bytes(old, d.p), e = cpm::covered_bytes(now, d.p);
    if (e < b || (old[13] != now[13] && newx == 0)) {
        const uint64_t end = file_end(d, name);
        struct stat st;
        if (::stat(d.path(name).c_str(), &st) == 0 && (e >= b || end < uint64_t(st.st_size))) resize_host(d, name, end);
    }
    return result;
}

dsk_err_t write_directory(Disc &d, uint64_t offset, const uint8_t *buf) {
    const unsigned first = unsigned(offset / cpm::kEntrySize), count = d.geom.dg_secsize / cpm::kEntrySize;
    std::vector<uint8_t> old(d.entries.begin() + long(offset), d.entries.begin() + long(offset) + count * 32);
    std::copy(buf, buf + d.geom.dg_secsize, d.entries.begin() + long(offset));
    dsk_err_t result = DSKE_OK;
    // Removals first, so that a file erased and written again under the same
    // name in one sector is not removed after it was made.
    for (int pass = 0; pass < 2; ++pass)
        for (unsigned i = 0; i < count; ++i) {
            cpm::CEntry was{&old[size_t(i) * 32], cpm::kEntrySize};
            cpm::CEntry now = d.entry(first + i);
            if (std::equal(was.begin(), was.end(), now.begin())) continue;
            const bool removal = cpm::is_file(was) && !cpm::is_file(now);
            if (removal != (pass == 0)) continue;
            if (dsk_err_t err = apply_change(d, first + i, was); err != DSKE_OK && result == DSKE_OK) result = err;
        }
    if (dsk_err_t err = flush_cache(d); err != DSKE_OK && result == DSKE_OK) result = err;
    return result;
}

// A boot sector with a disc specification written on an empty disc sets the
// filesystem it describes, as formatting a real disc does.
void adopt_parameters(Disc &d, const cpm::Params &p) {
    if (has_files(d) || (p.blocksize == d.p.blocksize && p.dirblocks == d.p.dirblocks &&
                         p.totalblocks == d.p.totalblocks && p.systracks == d.p.systracks && p.version == d.p.version))
        return;
    d.p = p;
    d.cache.clear();
    format_directory(d);
    write_ini(d);
}

// ---- slots -----------------------------------------------------------------

dsk_err_t open_directory(DSK_DRIVER *self, const char *name, bool create) {
    auto *r = plinth::as<RcpmfsDriver>(self, dc_rcpmfs);
    if (!r || !name) return DSKE_BAD_POINTER;
    std::string dir(name);
    if (dir.empty() || dir.size() > kMaxPathChars) return DSKE_REJECTED;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st;
    if (create && ::stat(dir.c_str(), &st) != 0) {
        if (::mkdir(dir.c_str(), 0777) != 0) return DSKE_SYSTEM;
    }
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DSKE_REJECTED;

    auto d = std::make_unique<Disc>();
    d->dir = dir;
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved)) d->real_dir = resolved;
    dsk_std_format(&d->geom, FMT_180K, nullptr, nullptr);
    const std::string ini = d->path(kIniName);
    std::FILE *fp = d->leads_out(kIniName) ? nullptr : std::fopen(ini.c_str(), "r");
    if (fp) {
        dsk_err_t err = read_ini(*d, fp);
        std::fclose(fp);
        if (err != DSKE_OK) return err;
    } else if (create) {
        if (dsk_err_t err = write_ini(*d); err != DSKE_OK) return err;
    }
    const DSK_GEOMETRY &g = d->geom;
    if (!d->p.usable(g.dg_secsize) || !g.dg_sectors || !g.dg_heads || !g.dg_cylinders ||
        uint64_t(d->p.systracks) * g.dg_sectors > uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors)
        return DSKE_BAD_FORMAT;
    if (dsk_err_t err = build_directory(*d); err != DSKE_OK) return err;
    r->disc = d.release();
    return DSKE_OK;
}

dsk_err_t rcpmfs_open(DSK_DRIVER *self, const char *name) { return open_directory(self, name, false); }
dsk_err_t rcpmfs_creat(DSK_DRIVER *self, const char *name) { return open_directory(self, name, true); }

dsk_err_t rcpmfs_close(DSK_DRIVER *self) {
    auto *r = plinth::as<RcpmfsDriver>(self, dc_rcpmfs);
    if (!r) return DSKE_BAD_POINTER;
    std::unique_ptr<Disc> d{r->disc};
    r->disc = nullptr;
    return d ? flush_cache(*d) : DSKE_OK;
}

dsk_err_t read_sector(Disc &d, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Place pl;
    uint32_t ds = 0;
    if (dsk_err_t err = place_of(d, c, h, s, pl, ds); err != DSKE_OK) return err;
    d.id_cyl = c;
    d.id_head = h;
    d.id_next = s - d.geom.dg_secbase + 1;
    auto *out = static_cast<uint8_t *>(buf);
    const uint32_t size = d.geom.dg_secsize;
    std::memset(out, 0xE5, size);
    if (pl.kind == Place::DIRECTORY) {
        std::copy_n(d.entries.begin() + long(pl.offset), size, out);
        return DSKE_OK;
    }
    if (pl.kind != Place::kSystem) {
        if (const CachedSector *cs = cached(d, ds)) {
            std::copy(cs->data.begin(), cs->data.end(), out);
            return DSKE_OK;
        }
    }
    if (pl.kind == Place::UNALLOCATED || pl.length == 0) return DSKE_OK;
    // The system tracks are ours: a link from them out of the directory
    // leaves them blank.
    if (pl.kind == Place::kSystem && d.leads_out(pl.name)) return DSKE_OK;
    Fd f{::open(d.path(pl.name).c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return DSKE_OK;
    size_t got = 0;
    while (got < pl.length) {
        const ssize_t n = ::pread(f.fd, out + got, pl.length - got, off_t(pl.offset + got));
        if (n < 0) {
            std::fprintf(stderr, "fseek failed: file=%s offset=%ld\n", pl.name.c_str(), long(pl.offset));
            return DSKE_SYSTEM;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got < size) std::memset(out + got, 0x1A, std::min<size_t>(size, (got + 127) / 128 * 128) - got);
    return DSKE_OK;
}

dsk_err_t rcpmfs_read(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Disc *d = disc_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    if (g->dg_datarate != d->geom.dg_datarate) return DSKE_NO_ADDRESS_MARK;
    return read_sector(*d, buf, c, h, s);
}

dsk_err_t write_sector(Disc &d, const void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Place pl;
    uint32_t ds = 0;
    if (dsk_err_t err = place_of(d, c, h, s, pl, ds); err != DSKE_OK) return err;
    const auto *in = static_cast<const uint8_t *>(buf);
    switch (pl.kind) {
        case Place::DIRECTORY: return write_directory(d, pl.offset, in);
        case Place::UNALLOCATED: cache_store(d, ds, in); return DSKE_OK;
        case Place::kSystem:
            if (pl.offset == 0 && d.geom.dg_secbase != 0x41)
                if (auto p = cpm::params_from_spec(in, d.geom)) adopt_parameters(d, *p);
            if (std::all_of(in, in + d.geom.dg_secsize, [](uint8_t b) { return b == 0xE5; })) {
                // Blank system sectors past the end of the file read back as
                // blank anyway; a disc with empty system tracks makes no file.
                struct stat st;
                if (::stat(d.path(kBootName).c_str(), &st) != 0 || uint64_t(st.st_size) <= pl.offset) return DSKE_OK;
            }
            return write_host(d, pl, in);
        case Place::FILE:
            // The part past the file's end is kept for when the file grows.
            if (pl.length < d.geom.dg_secsize)
                cache_store(d, ds, in);
            else
                cache_drop(d, ds);
            return write_host(d, pl, in);
    }
    return DSKE_OK;
}

dsk_err_t rcpmfs_write(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                       dsk_psect_t s) {
    Disc *d = disc_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    if (g->dg_datarate != d->geom.dg_datarate) return DSKE_NO_ADDRESS_MARK;
    return write_sector(*d, buf, c, h, s);
}

// The header walk of a track is the plain layout: an x-call whose expected
// header is the physical one, at the disc's sector size.
bool plain_header(const Disc &d, dsk_pcyl_t c, dsk_phead_t h, dsk_pcyl_t ce, dsk_phead_t he, dsk_psect_t s,
                  size_t size) {
    return c == ce && h == he && size == d.geom.dg_secsize && s >= d.geom.dg_secbase &&
           s < d.geom.dg_secbase + d.geom.dg_sectors;
}

dsk_err_t rcpmfs_xread(DSK_DRIVER *self, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_pcyl_t ce,
                       dsk_phead_t he, dsk_psect_t s, size_t size, int *deleted) {
    Disc *d = disc_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    if (g->dg_datarate != d->geom.dg_datarate) return DSKE_NO_ADDRESS_MARK;
    if (deleted) *deleted = 0;
    if (!plain_header(*d, c, h, ce, he, s, size)) {
        d->id_next = 0;  // the search went round to the index
        return DSKE_NO_DATA;
    }
    return read_sector(*d, buf, c, h, s);
}

dsk_err_t rcpmfs_xwrite(DSK_DRIVER *self, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                        dsk_pcyl_t ce, dsk_phead_t he, dsk_psect_t s, size_t size, int deleted) {
    Disc *d = disc_of(self);
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    if (g->dg_datarate != d->geom.dg_datarate) return DSKE_NO_ADDRESS_MARK;
    if (deleted || !plain_header(*d, c, h, ce, he, s, size)) return DSKE_NO_DATA;
    return write_sector(*d, buf, c, h, s);
}

dsk_err_t rcpmfs_format(DSK_DRIVER *self, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *,
                        unsigned char filler) {
    Disc *d = disc_of(self);
    if (!d || !g) return DSKE_BAD_POINTER;
    const DSK_GEOMETRY &o = d->geom;
    if (g->dg_cylinders != o.dg_cylinders || g->dg_sectors != o.dg_sectors || g->dg_heads != o.dg_heads ||
        g->dg_sidedness != o.dg_sidedness || g->dg_secsize != o.dg_secsize || g->dg_secbase != o.dg_secbase) {
        cpm::Params p = d->p;
        if (auto known = cpm::params_from_geometry(*g)) p = *known;
        if (!p.usable(g->dg_secsize) || !g->dg_sectors || !g->dg_heads) return DSKE_BAD_PARAMETER;
        d->geom = *g;
        d->cache.clear();
        if (!has_files(*d)) {
            d->p = p;
            format_directory(*d);
        }
        if (dsk_err_t err = write_ini(*d); err != DSKE_OK) return err;
    }
    std::vector<uint8_t> blank(d->geom.dg_secsize, filler);
    dsk_err_t result = DSKE_OK;
    for (dsk_psect_t s = 0; s < d->geom.dg_sectors; ++s)
        if (dsk_err_t err = write_sector(*d, blank.data(), c, h, d->geom.dg_secbase + s); err != DSKE_OK) {
            if (err == DSKE_NO_ADDRESS_MARK || err == DSKE_BAD_PARAMETER) return err;
            if (result == DSKE_OK) result = err;
        }
    return result;
}

dsk_err_t rcpmfs_getgeom(DSK_DRIVER *self, DSK_GEOMETRY *g) {
    Disc *d = disc_of(self);
    if (!d || !g) return DSKE_BAD_POINTER;
    *g = d->geom;
    return DSKE_OK;
}

// Each call gives the next header round the track, as a drive would; a
// read leaves the head just after the sector it read.
dsk_err_t rcpmfs_secid(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *result) {
    Disc *d = disc_of(self);
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (c >= g->dg_cylinders || h >= g->dg_heads || !d->geom.dg_sectors) return DSKE_NO_ADDRESS_MARK;
    if (c != d->id_cyl || h != d->id_head) {
        d->id_cyl = c;
        d->id_head = h;
        d->id_next = 0;
    }
    const unsigned at = d->id_next % d->geom.dg_sectors;
    d->id_next = at + 1;
    *result = DSK_FORMAT{c, h, d->geom.dg_secbase + at, d->geom.dg_secsize};
    return DSKE_OK;
}

dsk_err_t rcpmfs_xseek(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    Disc *d = disc_of(self);
    if (!d || !g) return DSKE_BAD_POINTER;
    dsk_lsect_t ls;
    return dg_ps2ls(&d->geom, c, h, d->geom.dg_secbase, &ls);
}

dsk_err_t rcpmfs_status(DSK_DRIVER *self, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    if (!disc_of(self) || !g || !result) return DSKE_BAD_POINTER;
    return DSKE_OK;
}

}  // namespace

extern "C" const DRV_CLASS dc_rcpmfs = {
    .dc_selfsize = sizeof(RcpmfsDriver),
    .dc_drvname = "rcpmfs",
    .dc_description = "Reverse CP/MFS driver",
    .dc_open = rcpmfs_open,
    .dc_creat = rcpmfs_creat,
    .dc_close = rcpmfs_close,
    .dc_read = rcpmfs_read,
    .dc_write = rcpmfs_write,
    .dc_format = rcpmfs_format,
    .dc_getgeom = rcpmfs_getgeom,
    .dc_secid = rcpmfs_secid,
    .dc_xseek = rcpmfs_xseek,
    .dc_status = rcpmfs_status,
    .dc_xread = rcpmfs_xread,
    .dc_xwrite = rcpmfs_xwrite,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
