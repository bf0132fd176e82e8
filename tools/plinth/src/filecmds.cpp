// plinth ls, get, put and rm: the files of a CP/M disc. A changed image is
// written as a copy beside the original, changed there and renamed into
// place, so a failure leaves the image as it was. A host directory (the
// rcpmfs driver, which makes the host files) and a drive are changed in
// place through their drivers.
#include <sys/stat.h>
#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <tape/tape.h>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "layout.h"
#include "rewrite.h"
#include "volume.h"

namespace cpm = plinth::cpm;

namespace {

struct Opened {
    EditLock lock;  // declared first, let go last: after the changed image is in place
    Disc disc;
    TempFile copy;
    DiscLayout layout;
    Volume vol;
};

// Opens the disc and reads its directory. A layout that is only a guess is
// named on standard error; a command that would write refuses it.
int open_volume(Opened &o, const std::string &name, const Options &opt, bool writable) {
    if (writable)
        if (int status = o.lock.take(name)) return status;
    if (int status = open_image(o.disc, o.copy, name, opt.type, opt.compress, opt, writable)) return status;
    std::string why;
    if (!find_layout(o.disc.get(), opt, o.layout, why)) return fail(name, why);
    if (!o.layout.guess.empty()) {
        if (writable)
            return fail(name, "the disc's layout is not certain (" + o.layout.guess +
                                  "); nothing is written until --format NAME names it");
        std::fprintf(stderr, "plinth: %s: %s (--format NAME says otherwise)\n", name.c_str(), o.layout.guess.c_str());
    }
    if (!o.vol.open(o.disc.get(), o.layout.g, o.layout.p, why)) return fail(name, why);
    return 0;
}

// The files of the user asked for whose "NAME.TYP" matches `pattern`
// (wildcards as the shell's, letter case aside).
#ifdef _WIN32
// Windows has no fnmatch: * and ?, letter case aside, as its own shell takes them.
bool wild_match(const char *p, const char *s) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            for (;; ++s) {
                if (wild_match(p + 1, s)) return true;
                if (!*s) return false;
            }
        }
        if (!*s ||
            (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s))))
            return false;
    }
    return !*s;
}
#endif

bool name_matches(const std::string &pattern, const std::string &name) {
#ifdef _WIN32
    return wild_match(pattern.c_str(), name.c_str());
#else
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
#endif
}

std::vector<CpmFile> matching(const Volume &vol, const std::string &pattern, unsigned user) {
    std::vector<CpmFile> out;
    for (const CpmFile &f : vol.files())
        if (f.user == user && name_matches(pattern, f.text())) out.push_back(f);
    return out;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Puts the volume's changes on the image `name` (see the top of the file).
int save(Opened &o, const std::string &name) {
    return change_image(o.disc, name, [&](DSK_PDRIVER d) { return o.vol.write_changes(d); });
}

// Writes a host file as cp makes one: a new file gets 0666 less the umask,
// a file replaced keeps its mode, and only a regular file is replaced.
bool write_host_file(const std::string &path, const std::vector<uint8_t> &data, std::string &why) {
    Output out;
    if (!out.make(path)) {
        why = out.error();
        return false;
    }
    ferrule::File f = ferrule::open_file(out.temp(), "wb");
    bool ok = f && (data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size());
    ok = f && std::fclose(f.release()) == 0 && ok;
    if (!ok || !out.commit()) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// A number as C reads it (0x for hexadecimal), up to `max`.
bool number(const char *text, unsigned long max, unsigned long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 0);
    return *text && *text != '-' && !*end && !errno && out <= max;
}

}  // namespace

int cmd_ls(const Options &opt) {
    int status = 0;
    for (const std::string &name : opt.args) {
        Opened o;
        if (int s = open_volume(o, name, opt, false)) {
            status = s;
            continue;
        }
        const std::vector<CpmFile> files = o.vol.files();
        // An empty directory is what any blank space reads as: it confirms
        // no layout.
        if (files.empty() && !o.layout.guess.empty()) {
            status = fail(name, "no file on the disc confirms the layout guessed; --format NAME reads it as NAME");
            continue;
        }
        if (opt.args.size() > 1) std::printf("%s%s:\n", &name == &opt.args.front() ? "" : "\n", name.c_str());
        std::printf("User  Name              Size  Attr  +3DOS\n");
        std::fflush(stdout);
        for (const CpmFile &f : files) {
            std::vector<uint8_t> data;
            std::string why, kind;
            uint32_t size = f.size;
            // The header names the type and holds the exact length; a file
            // whose records go on past it shows what it holds as well.
            if (o.vol.read(f, data, why, 128)) {
                if (auto h = plus3_header(data); h && h->file_length >= 128) {
                    kind = plus3_text(*h);
                    size = std::min(h->file_length, f.size) - 128;
                    if (uint64_t(f.size) > (uint64_t(h->file_length) + 127) / 128 * 128)
                        kind += "; " + std::to_string(f.size - 128) + " bytes on the disc";
                }
            } else {
                kind = "(unreadable)";
                status = fail(name, why);
            }
            char line[160];
            std::snprintf(line, sizeof line, "%4u  %-12s %9u  %c%c%c   %s", f.user, f.text().c_str(), unsigned(size),
                          f.attrs & cpm::kReadOnly ? 'R' : '-', f.attrs & cpm::kSystem ? 'S' : '-',
                          f.attrs & cpm::kArchive ? 'A' : '-', kind.c_str());
            std::string text = line;
            text.erase(text.find_last_not_of(' ') + 1);
            std::printf("%s\n", text.c_str());
        }
        const auto &p = o.vol.params();
        std::printf("%zu file%s, %uK free\n", files.size(), files.size() == 1 ? "" : "s",
                    o.vol.free_blocks() * (p.blocksize / 1024));
    }
    return status;
}

int cmd_get(const Options &opt) {
    const std::string &image = opt.args[0];
    Opened o;
    if (int status = open_volume(o, image, opt, false)) return status;
    std::vector<std::string> names(opt.args.begin() + 1, opt.args.end());
    // The last argument is DEST when it is '-' or a directory, or when one
    // NAME comes before it and it names no file on the disc.
    std::string dest;
    if (names.size() > 1 && (names.back() == "-" || is_directory(names.back()) ||
                             (names.size() == 2 && matching(o.vol, names.back(), opt.user).empty()))) {
        dest = names.back();
        names.pop_back();
    }
    // As cp does, one file that fails is named and the rest still come.
    int status = 0;
    auto failed = [&](const std::string &file, const std::string &text) { status = fail(file, text); };
    std::vector<CpmFile> files;
    for (const std::string &n : names) {
        const auto found = matching(o.vol, n, opt.user);
        if (found.empty()) failed(image, n + ": no such file (user " + std::to_string(opt.user) + ")");
        files.insert(files.end(), found.begin(), found.end());
    }
    const bool to_dir = dest.empty() || is_directory(dest);
    if (!to_dir && dest != "-" && files.size() > 1)
        return fail(dest, "several files go to a directory; this is not one");
    for (const CpmFile &f : files) {
        if (interrupted()) return fail(image, "interrupted");
        std::vector<uint8_t> data;
        std::string why;
        if (!o.vol.read(f, data, why)) {
            failed(image, why);
            continue;
        }
        if (auto h = plus3_header(data); h && h->file_length >= 128) {
            // The header's length, not whole records; a file whose records
            // go on past it keeps them only with --whole.
            const uint64_t records = (uint64_t(h->file_length) + 127) / 128 * 128;
            if (!opt.whole && h->file_length <= data.size()) {
                if (data.size() > records)
                    std::fprintf(stderr,
                                 "plinth: %s: %s: %zu bytes past the length its +3DOS header gives were left out "
                                 "(--whole keeps them)\n",
                                 image.c_str(), f.text().c_str(), data.size() - h->file_length);
                data.resize(h->file_length);
            }
            if (!opt.keep_header) data.erase(data.begin(), data.begin() + 128);
        }
        if (dest == "-") {
            if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
                return fail("standard output", std::strerror(errno));
            continue;
        }
        std::string path = dest;
        if (to_dir) {
            // The user number was asked for; the host name carries none.
            uint8_t e[cpm::kEntrySize];
            cpm::fill_entry(cpm::Entry{e}, 0, f.name, 0, 0, 0, 0);
            path = (dest.empty() ? "" : dest + "/") + cpm::escaped_host_name(cpm::CEntry{e});
        }
        struct stat st;
        if (!opt.force && ::lstat(path.c_str(), &st) == 0) {
            failed(path, "file exists (--force replaces it)");
            continue;
        }
        if (!write_host_file(path, data, why)) failed(path, why);
    }
    return status;
}

int cmd_put(const Options &opt) {
    const std::string &image = opt.args[0];
    unsigned long basic = 0, code = 0;
    if (opt.basic && !number(opt.basic, 32768, basic))
        return misuse("put", std::string("--basic '") + opt.basic + "' is not a line number (0 to 32768)");
    if (opt.code && !number(opt.code, 65535, code))
        return misuse("put", std::string("--code '") + opt.code + "' is not an address (0 to 65535)");
    if (opt.basic && opt.code) return misuse("put", "--basic and --code exclude each other");
    const bool header = opt.plus3dos || opt.basic || opt.code;

    Opened o;
    if (int status = open_volume(o, image, opt, true)) return status;
    for (size_t i = 1; i < opt.args.size(); ++i) {
        const std::string &file = opt.args[i];
        if (file == "-") return misuse("put", "FILE '-' is not taken; name a file");
        // The host file first: a name that does not exist is not a bad name.
        std::vector<uint8_t> data;
        if (!ferrule::read_file(file, data)) return fail(file, std::strerror(errno));
        const std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
        unsigned user = 0;
        uint8_t name[cpm::kNameLen];
        if (!cpm::escaped_entry_name(base, user, name))
            return fail(file, "not a CP/M name (up to 8 letters, a dot and up to 3 more; no spaces or * ? , : ; "
                              "< > [ ] = | \" / \\; %XX for any other byte)");
        if (!user) user = opt.user;
        const bool headed = plus3_header(data) && data.size() >= 128;
        // A file that has a header keeps it; --basic or --code puts a new
        // one in its place.
        if (header && !(headed && !opt.basic && !opt.code)) {
            if (headed) {
                std::fprintf(stderr, "plinth: %s: its +3DOS header is replaced\n", file.c_str());
                data.erase(data.begin(), data.begin() + 128);
            }
            if (data.size() > 0xFFFF) return fail(file, "too long for a +3DOS header (65535 bytes at most)");
            std::vector<uint8_t> with(PLUS3DOS_HEADER_LEN);
            if (opt.basic)
                plus3dos_header_make(with.data(), 0, uint16_t(data.size()), uint16_t(basic), uint16_t(data.size()));
            else
                plus3dos_header_make(with.data(), 3, uint16_t(data.size()), uint16_t(code), 32768);
            with.insert(with.end(), data.begin(), data.end());
            data.swap(with);
        }
        for (const CpmFile &f : o.vol.files()) {
            if (f.user != user || std::memcmp(f.name, name, cpm::kNameLen) != 0) continue;
            if (!opt.force)
                return fail(image, f.text() +
                                       (f.attrs & cpm::kReadOnly ? ": file exists and is read-only" : ": file exists") +
                                       " (--force replaces it)");
            o.vol.remove(f);
        }
        std::string why;
        if (!o.vol.add(user, name, data, why)) return fail(image, file + ": " + why + "; the image is unchanged");
    }
    return save(o, image);
}

int cmd_rm(const Options &opt) {
    const std::string &image = opt.args[0];
    Opened o;
    if (int status = open_volume(o, image, opt, true)) return status;
    for (size_t i = 1; i < opt.args.size(); ++i) {
        const auto found = matching(o.vol, opt.args[i], opt.user);
        if (found.empty()) return fail(image, opt.args[i] + ": no such file (user " + std::to_string(opt.user) + ")");
        for (const CpmFile &f : found) {
            // CP/M refuses to delete a read-only file; so does rm, unless told.
            if ((f.attrs & cpm::kReadOnly) && !opt.force)
                return fail(image, f.text() + ": read-only (--force deletes it); the image is unchanged");
            o.vol.remove(f);
        }
    }
    return save(o, image);
}

int cmd_read(const Options &opt) {
    const std::string &image = opt.args[0];
    unsigned long first = 0, count = 1;
    if (!number(opt.args[1].c_str(), 0xFFFFFFFF, first))
        return misuse("read", "SECTOR '" + opt.args[1] + "' is not a sector number");
    if (opt.args.size() > 2 && (!number(opt.args[2].c_str(), 0xFFFFFFFF, count) || count == 0))
        return misuse("read", "COUNT '" + opt.args[2] + "' is not a number of sectors");
    Disc disc;
    TempFile copy;
    if (int status = open_image(disc, copy, image, opt.type, opt.compress, opt, false)) return status;
    DSK_GEOMETRY g;
    if (dsk_err_t err = geometry_for(disc.get(), opt, g)) return fail(image, err);
    const unsigned long total = static_cast<unsigned long>(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    if (first >= total || count > total - first) {
        const unsigned long last = first >= total ? first : first + count - 1;
        return fail(image,
                    "sector " + std::to_string(last) + " is past the end (" + std::to_string(total) + " sectors)");
    }
    std::vector<uint8_t> sector(g.dg_secsize);
    for (unsigned long n = 0; n < count && !interrupted(); ++n) {
        if (dsk_err_t err = dsk_lread(disc.get(), &g, sector.data(), dsk_lsect_t(first + n)))
            return fail(image, "sector " + std::to_string(first + n) + ": " + dsk_strerror(err));
        if (std::fwrite(sector.data(), 1, sector.size(), stdout) != sector.size())
            return fail("standard output", std::strerror(errno));
    }
    if (std::fflush(stdout) != 0) return fail("standard output", std::strerror(errno));
    return interrupted() ? 1 : 0;
}
