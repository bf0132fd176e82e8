// Helpers for the image tests: a scratch directory, whole-file access, and a
// builder that lays out DSK and Extended DSK files byte by byte, so a test
// shows exactly the IDs, sizes and status bytes that matter.
#pragma once
#include <ferrule/child.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/le.h>

#include "plinth.h"

namespace imgtest {

using Bytes = std::vector<uint8_t>;

class TempDir {
  public:
    // Under $TMPDIR, or under `base` when given.
    explicit TempDir(const char *base = std::getenv("TMPDIR")) {
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/plinth-img-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::string path_;
};

inline Bytes read_all(const std::string &name) {
    Bytes b;
    ferrule::read_file(name, b);
    return b;
}

inline void write_all(const std::string &name, const Bytes &bytes) {
    ferrule::File f = ferrule::open_file(name, "wb");
    if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
}

inline bool exists(const std::string &name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

using ferrule::in_child;

// One sector as a DSK file records it.
struct Sector {
    uint8_t c, h, r, n;
    uint8_t st1 = 0, st2 = 0;
    Bytes data;  // stored bytes; in Extended DSK their count is the stored length
};

struct Track {
    uint8_t cyl = 0, side = 0;
    uint8_t rate = 1, mode = 2;  // SD/DD, MFM
    uint8_t size_code = 2;
    std::vector<Sector> sectors;
};

inline Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// A sector whose bytes all equal `v`, of the size its N gives.
inline Sector sector(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint8_t v) {
    return Sector{c, h, r, n, 0, 0, fill(size_t(128) << n, v)};
}

// The track block: 256 bytes, or more when the sector list runs past 0x100
// (then the data start at the next 256-byte boundary after the list).
inline void put_track_block(Bytes &out, const Track &t) {
    Bytes blk(std::max<size_t>(256, (0x18 + 8 * t.sectors.size() + 255) / 256 * 256), 0);
    std::memcpy(blk.data(), "Track-Info\r\n", 12);
    blk[0x10] = t.cyl;
    blk[0x11] = t.side;
    blk[0x12] = t.rate;
    blk[0x13] = t.mode;
    blk[0x14] = t.size_code;
    blk[0x15] = uint8_t(t.sectors.size());
    blk[0x16] = 0x52;
    blk[0x17] = 0xE5;
    for (size_t i = 0; i < t.sectors.size(); ++i) {
        const Sector &s = t.sectors[i];
        uint8_t *e = &blk[0x18 + 8 * i];
        e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n, e[4] = s.st1, e[5] = s.st2;
        ferrule::put_le16(e + 6, uint16_t(s.data.size()));
    }
    out.insert(out.end(), blk.begin(), blk.end());
}

// An Extended DSK image; an empty optional is an absent track (table 0).
inline Bytes edsk_image(const std::vector<std::optional<Track>> &tracks, uint8_t sides) {
    Bytes out(256, 0);
    std::memcpy(out.data(), "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34);
    out[0x30] = uint8_t(sides ? tracks.size() / sides : 0);
    out[0x31] = sides;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) continue;
        const size_t start = out.size();
        put_track_block(out, *tracks[i]);
        for (const Sector &s : tracks[i]->sectors) out.insert(out.end(), s.data.begin(), s.data.end());
        out.resize(start + (out.size() - start + 255) / 256 * 256, 0);
        out[0x34 + i] = uint8_t((out.size() - start) / 256);
    }
    return out;
}

// A CPCEMU DSK image: every sector slot is 128 << size_code bytes and every
// track `track_size` bytes.
inline Bytes dsk_image(const std::vector<Track> &tracks, uint8_t sides, uint16_t track_size) {
    Bytes out(256, 0);
    std::memcpy(out.data(), "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34);
    out[0x30] = uint8_t(tracks.size() / sides);
    out[0x31] = sides;
    ferrule::put_le16(&out[0x32], track_size);
    for (const Track &t : tracks) {
        const size_t start = out.size();
        Track copy = t;
        for (Sector &s : copy.sectors) s.data.resize(size_t(128) << t.size_code, 0);
        put_track_block(out, copy);
        for (Sector &s : copy.sectors) { out.insert(out.end(), s.data.begin(), s.data.end()); }
        out.resize(start + track_size, 0);
    }
    return out;
}

// A geometry of one head, `cyls` cylinders, 9 sectors of 512 bytes.
inline DSK_GEOMETRY geometry(dsk_pcyl_t cyls = 40, dsk_phead_t heads = 1, dsk_psect_t base = 1) {
    DSK_GEOMETRY g{};
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = cyls;
    g.dg_heads = heads;
    g.dg_secbase = base;
    return g;
}

}  // namespace imgtest
