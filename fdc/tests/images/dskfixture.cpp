/*
 * Builds disc images in memory and gives tests a scratch directory and byte-level file access. A
 * disc description is a plain tree of tracks and sectors that a test can alter before build()
 * turns it into bytes. Sector contents come from one formula, so a test can recompute what any
 * intact sector should hold. build() lays the tracks out in disc order and pads them by the rules
 * of the standard or the extended layout.
 */
#include "dskfixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <ferrule/file.h>
#include <ferrule/le.h>

namespace fdcimg {

// Adding i >> 8 makes successive 256-byte blocks differ, since the sum is cut to 8 bits. For (1,
// 0, 1), offset 0 gives 38 and offset 256 gives 39, not 38 again.
uint8_t pattern(int c, int h, int r, int i) { return static_cast<uint8_t>(c * 7 + h * 13 + r * 31 + i + (i >> 8)); }

Bytes pattern_bytes(int c, int h, int r, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = pattern(c, h, r, static_cast<int>(i));
    return b;
}

FxTrack plain_track(int cylinder, int head, int count, int first, int n) {
    FxTrack t;
    t.cylinder = cylinder;
    t.head = head;
    for (int i = 0; i < count; ++i) {
        FxSector s;
        s.c = static_cast<uint8_t>(cylinder);
        s.h = static_cast<uint8_t>(head);
        s.r = static_cast<uint8_t>(first + i);
        s.n = static_cast<uint8_t>(n);
        // The pattern uses the narrowed s.r, so data and ID agree even when first + i passes 255.
        // Size code 2 gives 128 << 2 = 512 bytes.
        s.data = pattern_bytes(cylinder, head, s.r, size_t(128) << n);
        t.sectors.push_back(std::move(s));
    }
    return t;
}

FxDisc plain_disc(bool extended, int tracks, int sides, int count, int first, int n) {
    FxDisc d;
    d.extended = extended;
    d.tracks = tracks;
    d.sides = sides;
    for (int c = 0; c < tracks; ++c)
        for (int h = 0; h < sides; ++h) d.list.push_back(plain_track(c, h, count, first, n));
    return d;
}

namespace {

// Extended images keep each sector at its own length, while standard ones use the first sector's
// size code for the whole track.
size_t stored_length(const FxDisc &disc, const FxTrack &t, const FxSector &s) {
    if (disc.extended) return s.data.size();
    return t.sectors.empty() ? 0 : size_t(128) << (t.sectors[0].n & 7);
}

Bytes track_bytes(const FxDisc &disc, const FxTrack &t) {
    Bytes b(256, 0);
    std::memcpy(b.data(), "Track-Info\r\n", 12);
    b[0x10] = static_cast<uint8_t>(t.cylinder);
    b[0x11] = static_cast<uint8_t>(t.head);
    b[0x14] = t.sectors.empty() ? 2 : t.sectors[0].n;
    b[0x15] = static_cast<uint8_t>(t.sectors.size());
    b[0x16] = 0x52;
    b[0x17] = 0xE5;
    // The ID list starts at 0x18 in the 256-byte header, which leaves room for 232 / 8 = 29
    // entries.
    for (size_t i = 0; i < t.sectors.size() && i < 29; ++i) {
        const FxSector &s = t.sectors[i];
        uint8_t *e = &b[0x18 + 8 * i];
        e[0] = s.c;
        e[1] = s.h;
        e[2] = s.r;
        e[3] = s.n;
        e[4] = s.st1;
        e[5] = s.st2;
        // Only extended entries carry a stored length, which is how a sector with several copies
        // shows its full size.
        if (disc.extended) ferrule::put_le16(e + 6, static_cast<uint16_t>(s.data.size()));
    }
    for (const FxSector &s : t.sectors) {
        Bytes data = s.data;
        data.resize(stored_length(disc, t, s), 0);
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

}  // namespace

Bytes build(const FxDisc &disc) {
    const size_t slots = size_t(disc.tracks) * size_t(std::max(disc.sides, 1));
    std::vector<const FxTrack *> at(slots, nullptr);
    for (const FxTrack &t : disc.list) {
        const size_t index = disc.sides > 1 ? size_t(t.cylinder) * 2 + size_t(t.head) : size_t(t.cylinder + t.head);
        if (index >= slots) throw std::invalid_argument("track outside the disc");
        // The list may come in any order; if two tracks share a slot, the later one wins. The
        // pointers refer into disc.list, which must stay unchanged until the blocks are built.
        at[index] = &t;
    }
    Bytes out(256, 0);
    const char *sig =
        disc.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n" : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    // Both signatures are exactly 34 bytes, so the creator text follows directly at 0x22.
    std::memcpy(out.data(), sig, 34);
    std::memcpy(out.data() + 0x22, "(TEST)", 6);
    out[0x30] = static_cast<uint8_t>(disc.tracks);
    out[0x31] = static_cast<uint8_t>(disc.sides);

    std::vector<Bytes> blocks;
    size_t largest = 0;
    for (const FxTrack *t : at) {
        blocks.push_back(t && !t->absent ? track_bytes(disc, *t) : Bytes{});
        largest = std::max(largest, blocks.back().size());
    }
    if (!disc.extended) {
        const size_t size = disc.track_size ? size_t(disc.track_size) : largest;
        ferrule::put_le16(&out[0x32], static_cast<uint16_t>(size));
        for (Bytes &b : blocks) {
            // Every slot takes the same space here, so a missing or absent track becomes zeros,
            // and a given track_size below the content cuts it.
            b.resize(size, 0);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        Bytes &b = blocks[i];
        // Sizes are stored in units of 256 bytes, so round up: nine 512-byte sectors plus the
        // header make 4864 bytes, entry 19. An empty block stays empty and gets entry 0.
        b.resize((b.size() + 255) / 256 * 256, 0);
        out[0x34 + i] = static_cast<uint8_t>(b.size() / 256);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fdcimg.XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable buffer ending in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool write_bytes(const std::string &file, const Bytes &bytes) {
    ferrule::File f = ferrule::open_file(file, "wb");
    if (!f) return false;
    // fwrite() may only fill the stream's buffer, so the flush is checked too, to catch an error
    // such as a full disk.
    return std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() && std::fflush(f.get()) == 0;
}

Bytes read_bytes(const std::string &file) {
    Bytes out;
    ferrule::read_file(file, out);
    return out;
}

}  // namespace fdcimg
