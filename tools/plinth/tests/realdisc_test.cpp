// plinth ls, get, put and rm on the kinds of disc that real collections
// hold and that nobody here made: images with more tracks than their format,
// sectors sharing a number, +3DOS files longer than their headers, names no
// host file can have, read-only entries, 8-inch discs with skewed sectors.
// Each fixture is laid out here as CP/M sees it, and every file plinth
// extracts is checked against a reader of that layout written below.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "image_util.h"

using namespace imgtest;

namespace {

using Result = ferrule::CommandResult;

Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed + (i >> 8));
    return b;
}

// A CP/M filesystem as CP/M addresses it: logical sectors in order, the
// system tracks first, then the directory blocks and the data. Every entry
// covers 16K: sixteen 1K blocks, or eight 2K blocks with two-byte numbers.
struct CpmModel {
    unsigned sectors, secsize, systracks, blocksize = 1024, dirblocks = 2;
    Bytes bytes;

    CpmModel(unsigned tracks, unsigned sectors_, unsigned secsize_, unsigned systracks_)
        : sectors(sectors_), secsize(secsize_), systracks(systracks_),
          bytes(size_t(tracks) * sectors_ * secsize_, 0xE5) {}

    bool wide() const { return blocksize == 2048; }
    size_t block_at(unsigned b) const { return size_t(systracks) * sectors * secsize + size_t(b) * blocksize; }
    unsigned entries() const { return dirblocks * blocksize / 32; }
    uint8_t *entry(unsigned n) { return &bytes[block_at(0) + 32 * size_t(n)]; }

    // A file of user `user` whose data fill the blocks from `first` on,
    // in entries from `slot` on; `name` is the 11 bytes of the entry.
    void file(unsigned slot, const std::string &name, const Bytes &data, unsigned first, uint8_t user = 0) {
        const size_t extents = std::max<size_t>(1, (data.size() + 16383) / 16384);
        const unsigned per = 16384 / blocksize;
        for (size_t k = 0; k < extents; ++k) {
            uint8_t *e = entry(slot + unsigned(k));
            std::memset(e, 0, 32);
            e[0] = user;
            std::memcpy(e + 1, name.data(), 11);
            const size_t from = k * 16384, n = std::min<size_t>(16384, data.size() - std::min(data.size(), from));
            e[12] = uint8_t(k);
            e[15] = uint8_t((n + 127) / 128);
            for (size_t b = 0; b < (n + blocksize - 1) / blocksize; ++b) {
                const unsigned block = unsigned(first + k * per + b);
                if (wide())
                    ferrule::put_le16(e + 16 + 2 * b, uint16_t(block));
                else
                    e[16 + b] = uint8_t(block);
            }
        }
        std::copy(data.begin(), data.end(), bytes.begin() + long(block_at(first)));
    }
};

// What the directory alone says each file of user 0 holds: every record its
// entries count, by extent number; the key is the name with bit 7 dropped.
std::map<std::string, Bytes> read_cpm(const CpmModel &m) {
    std::map<std::string, Bytes> out;
    for (unsigned n = 0; n < m.entries(); ++n) {
        const uint8_t *e = &m.bytes[m.block_at(0) + 32 * size_t(n)];
        if (e[0] != 0) continue;
        std::string name;
        for (int i = 1; i < 12; ++i) name += char(e[i] & 0x7F);
        Bytes &f = out[name];
        const size_t base = size_t(e[12] + 32 * e[14]) * 16384, end = base + e[15] * 128u;
        if (f.size() < end) f.resize(end);
        for (size_t r = 0; r < e[15]; ++r) {
            const size_t i = r * 128 / m.blocksize;
            const unsigned block = m.wide() ? ferrule::le16(e + 16 + 2 * i) : e[16 + i];
            const size_t at = m.block_at(block) + r * 128 % m.blocksize;
            if (at + 128 > m.bytes.size()) break;  // a block past the disc: the file cannot be read
            std::copy_n(m.bytes.begin() + long(at), 128, f.begin() + long(base + r * 128));
        }
    }
    return out;
}

// The sectors of each track as the disc carries them. Track t of an image
// with `heads` sides is cylinder t / heads, head t % heads; `twin` puts a
// 256-byte sector of the first number ahead of the real one.
std::vector<std::optional<Track>> tracks_of(const CpmModel &m, unsigned heads, uint8_t base, bool twin = false) {
    std::vector<std::optional<Track>> out;
    const size_t track_bytes = size_t(m.sectors) * m.secsize;
    for (size_t t = 0; t * track_bytes < m.bytes.size(); ++t) {
        const uint8_t c = uint8_t(t / heads), h = uint8_t(t % heads);
        Track tr{c, h, 1, 2, 2, {}};
        if (twin) tr.sectors.push_back(Sector{c, h, base, 1, 0, 0, fill(256, 0x5A)});
        for (unsigned j = 0; j < m.sectors; ++j) {
            const auto at = m.bytes.begin() + long(t * track_bytes + j * m.secsize);
            tr.sectors.push_back(Sector{c, h, uint8_t(base + j), 2, 0, 0, Bytes(at, at + m.secsize)});
        }
        out.push_back(tr);
    }
    return out;
}

// CP/M 2.2's translation table for 8-inch single-density discs.
constexpr uint8_t kSkew6[26] = {1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9,  15, 21,
                                2, 8, 14, 20, 26, 6, 12, 18, 24, 4, 10, 16, 22};

// The raw image of an 8-inch disc: the data tracks' sectors in the order the
// table puts them.
Bytes raw_8inch(const CpmModel &m) {
    Bytes out = m.bytes;
    for (size_t t = m.systracks; t < 77; ++t)
        for (unsigned i = 0; i < 26; ++i) {
            const auto from = m.bytes.begin() + long((t * 26 + i) * 128);
            std::copy(from, from + 128, out.begin() + long((t * 26 + kSkew6[i] - 1) * 128));
        }
    return out;
}

Bytes plus3dos(uint8_t type, uint32_t total, uint16_t length, uint16_t param1) {
    Bytes h(128, 0);
    std::memcpy(h.data(), "PLUS3DOS\x1A\x01\x00", 11);
    ferrule::put_le32(&h[11], total);
    h[15] = type;
    ferrule::put_le16(&h[16], length);
    ferrule::put_le16(&h[18], param1);
    ferrule::put_le16(&h[20], 0x8000);
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += h[size_t(i)];
    h[127] = uint8_t(sum);
    return h;
}

const Bytes kPlus3Spec = {0x00, 0x00, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};

class RealDiscs : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path(const std::string &name) const { return dir / name; }
    std::string put_host(const std::string &name, const Bytes &b) const {
        write_all(path(name), b);
        return path(name);
    }
    // Extracts every file into a fresh directory; the files it holds.
    std::map<std::string, Bytes> get_all(const std::string &image, const std::string &options, Result &r) const {
        const std::string out = path("out" + std::to_string(++gets_));
        std::filesystem::create_directories(out);
        r = run("get " + options + " " + image + " '*' " + out);
        std::map<std::string, Bytes> files;
        for (const auto &e : std::filesystem::directory_iterator(out)) files[e.path().filename()] = read_all(e.path());
        return files;
    }

  private:
    mutable int gets_ = 0;
};

// The host name plinth gives an entry name: lower case, blanks cut.
std::string host_of(const std::string &name11) {
    auto cut = [](std::string s) {
        for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    const std::string type = cut(name11.substr(8));
    return cut(name11.substr(0, 8)) + (type.empty() ? "" : "." + type);
}

// One row per kind of real disc: ls lists it, get returns what the layout
// holds, and put is refused where the layout is only a guess.
TEST_F(RealDiscs, EachKindIsListedReadAndGuardedFromGuessedWrites) {
    struct Row {
        const char *what, *image;
        Bytes bytes;
        std::map<std::string, Bytes> files;
        const char *note;  // on standard error, for a guessed layout
    };
    std::vector<Row> rows;
    {
        // A CPC data disc of 42 tracks whose directory names blocks 180 on.
        CpmModel m(42, 9, 512, 0);
        m.file(0, "FIRST   BIN", pattern(3000, 1), 2);
        m.file(1, "LATE    BIN", pattern(5000, 2), 180);
        rows.push_back({"42-track CPC data disc", "cpc42.dsk", edsk_image(tracks_of(m, 1, 0xC1), 1), read_cpm(m),
                        "holds 42 cylinders"});
    }
    {
        // Every track carries a 256-byte sector C1 ahead of the real one.
        CpmModel m(40, 9, 512, 0);
        m.file(0, "ADVENT  BAS", pattern(20000, 3), 2);
        m.file(2, "DATA       ", pattern(700, 4), 30);
        rows.push_back(
            {"sector C1 in two sizes", "twin.dsk", edsk_image(tracks_of(m, 1, 0xC1, true), 1), read_cpm(m), nullptr});
    }
    {
        // A PCW 720K disc whose boot sector was left blank.
        CpmModel m(160, 9, 512, 1);
        m.blocksize = 2048;
        m.dirblocks = 4;
        m.file(0, "LETTER  TXT", pattern(40000, 5), 4);
        rows.push_back({"80x2 disc, blank boot sector", "pcw.dsk", edsk_image(tracks_of(m, 2, 1), 2), read_cpm(m),
                        "holds 80 cylinders and 2 sides"});
    }
    {
        // An 8-inch CP/M 2.2 disc: 77 tracks of 26 sectors of 128 bytes,
        // two system tracks, sectors skewed by 6.
        CpmModel m(77, 26, 128, 2);
        m.file(0, "PIP     COM", pattern(7424, 6), 2);
        m.file(1, "STAT    COM", pattern(20000, 7), 10);
        rows.push_back({"8-inch single density", "cpm8.img", raw_8inch(m), read_cpm(m), "256256 bytes"});
    }
    const std::string extra = put_host("extra.txt", pattern(100, 9));
    for (Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string img = put_host(row.image, row.bytes);
        const Result ls = run("ls " + img);
        EXPECT_EQ(ls.status, 0) << ls.out;
        for (const auto &[name, bytes] : row.files) {
            std::string shown = host_of(name);
            for (char &c : shown) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_TRUE(has(ls.out, " " + shown + " ")) << shown << "\n" << ls.out;
        }
        EXPECT_FALSE(has(ls.out, " \n")) << ls.out;
        EXPECT_EQ(has(ls.out, "--format NAME"), row.note != nullptr) << ls.out;
        if (row.note) { EXPECT_TRUE(has(ls.out, row.note)) << ls.out; }

        Result get;
        const auto got = get_all(img, "", get);
        EXPECT_EQ(get.status, 0) << get.out;
        ASSERT_EQ(got.size(), row.files.size()) << get.out;
        for (const auto &[name, bytes] : row.files) {
            ASSERT_TRUE(got.count(host_of(name))) << name;
            EXPECT_EQ(got.at(host_of(name)), bytes) << name;
        }

        const Result put = run("put " + img + " " + extra);
        EXPECT_EQ(put.status, row.note ? 1 : 0) << put.out;
        if (row.note) {
            EXPECT_TRUE(has(put.out, "nothing is written until --format")) << put.out;
            EXPECT_EQ(read_all(img), row.bytes);
        }
    }

    // With the format named, the 8-inch disc is settled and takes files;
    // so does a definition of the user's own that gives the skew.
    const std::string img = path("cpm8.img");
    ASSERT_EQ(run("put --format ibm3740 " + img + " " + extra).status, 0);
    const std::string defs =
        "[eight]\ncylinders=77\nsectors=26\nsecsize=128\nfm=Y\ndatarate=HD\nblocksize=1024\ndirblocks=2\n"
        "systracks=2\nskew=6\n";
    put_host(".plinthrc", Bytes(defs.begin(), defs.end()));
    ScopedEnv home("HOME", dir.path().c_str());
    const Result ls = run("ls --format eight " + img);
    EXPECT_EQ(ls.status, 0) << ls.out;
    for (const char *name : {" PIP.COM 7424", " STAT.COM 20096", " EXTRA.TXT 100"}) {
        std::string squeezed;
        for (char c : ls.out)
            if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
        EXPECT_TRUE(has(squeezed, name)) << name << "\n" << ls.out;
    }
    // As a DSK image the 8-inch disc's 128-byte headers are known by its
    // tracks, and read the same way.
    const std::string dsk = path("cpm8.dsk");
    ASSERT_EQ(run("create --format ibm3740 " + dsk).status, 0);
    ASSERT_EQ(run("put --format ibm3740 " + dsk + " " + extra).status, 0);
    const Result by_tracks = run("ls " + dsk);
    EXPECT_EQ(by_tracks.status, 0) << by_tracks.out;
    EXPECT_TRUE(has(by_tracks.out, "tracks are those of format ") && has(by_tracks.out, "EXTRA.TXT")) << by_tracks.out;

    const Bytes stat = rows.back().files.at("STAT    COM");
    EXPECT_EQ(ferrule::run_command(std::string(PLINTH_TOOL) + " get --format eight " + img + " stat.com -").out,
              std::string(stat.begin(), stat.end()));
}

// A host directory presented as an 8-inch disc skews its sectors as the
// real disc does: read with the skew, every host file comes back whole.
TEST_F(RealDiscs, HostDirectoryWithSkew) {
    const std::string host = path("host");
    std::filesystem::create_directories(host);
    const std::string ini = "[RCPMFS]\nBlockSize=1024\nDirBlocks=2\nTotalBlocks=243\nSysTracks=2\nVersion=2\n"
                            "Skew=6\ncylinders=77\nheads=1\nsectors=26\nsecsize=128\nfm=Y\ndatarate=HD\n";
    write_all(host + "/.plinth.ini", Bytes(ini.begin(), ini.end()));
    const Bytes data = pattern(9000, 23);
    write_all(host + "/prog.com", data);
    const Result r = ferrule::run_command(std::string(PLINTH_TOOL) + " get --format ibm3740 " + host + " prog.com -");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(data.begin(), data.end()));
    // The file's first record is CP/M sector 16 of track 2, which the table
    // puts at sector 20 of that track: logical sector 2 x 26 + 19.
    const Result first = ferrule::run_command(std::string(PLINTH_TOOL) + " read --format ibm3740 " + host + " 71");
    EXPECT_EQ(first.out, std::string(data.begin(), data.begin() + 128));
}

// A blank 720K disc from create reads back as 720K: a 300K file and a second
// one put without --format both come back whole. A blank disc that carries
// no specification is a guess that no file confirms: ls says so and fails,
// and nothing is written to it.
TEST_F(RealDiscs, NoByteLostOnABlank720KDisc) {
    const std::string img = path("blank.dsk");
    ASSERT_EQ(run("create --format pcw720 " + img).status, 0);
    const Bytes big = pattern(300 * 1024, 11), small = pattern(5000, 12);
    const std::string a = put_host("big.bin", big), b = put_host("small.bin", small);
    Result r = run("put --format pcw720 " + img + " " + a);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("put " + img + " " + b);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto got = get_all(img, "", r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(got.at("big.bin"), big);
    EXPECT_EQ(got.at("small.bin"), small);

    // So does a format of the user's own that gives its CP/M keys.
    const std::string defs = "[bigblk]\ncylinders=80\nheads=2\nsectors=9\nblocksize=4096\ndirblocks=1\nsystracks=2\n";
    put_host(".plinthrc", Bytes(defs.begin(), defs.end()));
    {
        ScopedEnv home("HOME", dir.path().c_str());
        const std::string own = path("own.dsk");
        ASSERT_EQ(run("create --format bigblk " + own).status, 0);
        r = run("put " + own + " " + a);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(ferrule::run_command(std::string(PLINTH_TOOL) + " get --format bigblk " + own + " big.bin -").out,
                  std::string(big.begin(), big.end()));
    }

    CpmModel m(160, 9, 512, 1);
    const std::string old = put_host("old.dsk", edsk_image(tracks_of(m, 2, 1), 2));
    r = run("ls " + old);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "no file on the disc confirms")) << r.out;
    EXPECT_FALSE(has(r.out, "0 files")) << r.out;
    EXPECT_EQ(run("put " + old + " " + b).status, 1);
    EXPECT_EQ(run("put --format pcw720 " + old + " " + b).status, 0);
    EXPECT_EQ(ferrule::run_command(std::string(PLINTH_TOOL) + " get " + old + " small.bin - 2>/dev/null").out,
              std::string(small.begin(), small.end()));
}

// A +3 game keeps more on the disc than its header's length: ls shows both,
// get gives the header's length and says what it left out, --whole gives
// every record.
TEST_F(RealDiscs, Plus3FileLongerThanItsHeader) {
    CpmModel m(40, 9, 512, 1);
    std::copy(kPlus3Spec.begin(), kPlus3Spec.end(), m.bytes.begin());
    Bytes file = plus3dos(3, 128 + 644, 644, 32768);
    const Bytes body = pattern(10 * 1024 - 128, 13);
    file.insert(file.end(), body.begin(), body.end());
    m.file(0, "GAME    BIN", file, 2);
    const std::string img = put_host("game.dsk", edsk_image(tracks_of(m, 1, 1), 1));
    const Bytes whole = read_cpm(m).at("GAME    BIN");

    const Result ls = run("ls " + img);
    EXPECT_TRUE(has(ls.out, "644") && has(ls.out, "CODE 32768,644; " + std::to_string(whole.size() - 128))) << ls.out;
    struct Case {
        const char *options;
        size_t from, to;  // the part of the CP/M file returned
        bool warned;
    };
    const Case cases[] = {{"", 128, 772, true},
                          {"--keep-header", 0, 772, true},
                          {"--whole", 128, whole.size(), false},
                          {"--whole --keep-header", 0, whole.size(), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Result r;
        const auto got = get_all(img, c.options, r);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(got.at("game.bin"), Bytes(whole.begin() + long(c.from), whole.begin() + long(c.to)));
        EXPECT_EQ(has(r.out, std::to_string(whole.size() - 772) + " bytes past the length"), c.warned) << r.out;
    }
}

// Names holding 0x7F, "/" and a control byte come out as %XX and go back
// on the same; a file that cannot be read is named and the others still
// come; the files made get the usual mode.
TEST_F(RealDiscs, OddNamesAndUnreadableFilesDoNotStopAWildcard) {
    CpmModel m(40, 9, 512, 1);
    std::copy(kPlus3Spec.begin(), kPlus3Spec.end(), m.bytes.begin());
    m.file(0,
           std::string("AB\x7F"
                       "C    BIN",
                       11),
           pattern(900, 14), 2);
    m.file(1, "A/B     TXT", pattern(300, 15), 3);
    m.file(2, "BROKEN  BIN", pattern(100, 16), 4);
    m.entry(2)[16] = 250;  // past the last block
    m.file(3, std::string("LAST\x01   DAT", 11), pattern(2000, 17), 5);
    const std::string img = put_host("odd.dsk", edsk_image(tracks_of(m, 1, 1), 1));
    const auto want = read_cpm(m);

    const Result ls = run("ls " + img);
    EXPECT_EQ(ls.status, 1);
    EXPECT_TRUE(has(ls.out, "plinth: " + img + ": BROKEN.BIN")) << ls.out;
    Result r;
    const auto got = get_all(img, "", r);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "BROKEN.BIN: directory entry 2 names block 250")) << r.out;
    ASSERT_EQ(got.size(), 3u) << r.out;
    EXPECT_EQ(got.at("ab%7Fc.bin"), want.at(std::string("AB\x7F"
                                                        "C    BIN",
                                                        11)));
    EXPECT_EQ(got.at("a%2Fb.txt"), want.at("A/B     TXT"));
    EXPECT_EQ(got.at("last%01.dat"), want.at(std::string("LAST\x01   DAT", 11)));

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat((dir / "out1/a%2Fb.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // Back onto a fresh disc under the same entry names.
    const std::string fresh = path("fresh.dsk");
    ASSERT_EQ(run("create " + fresh).status, 0);
    r = run("put " + fresh + " '" + path("out1/ab%7Fc.bin") + "' '" + path("out1/a%2Fb.txt") + "' '" +
            path("out1/last%01.dat") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto again = get_all(fresh, "", r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(again, got);
}

// CP/M will not delete a read-only file, and neither does rm unless forced;
// put names it read-only. A file that already has a +3DOS header keeps it;
// --basic replaces it and says so.
TEST_F(RealDiscs, ReadOnlyEntriesAndHeadersAlreadyThere) {
    CpmModel m(40, 9, 512, 1);
    std::copy(kPlus3Spec.begin(), kPlus3Spec.end(), m.bytes.begin());
    m.file(0, "KEEP    BIN", pattern(600, 18), 2);
    m.entry(0)[9] |= 0x80;
    const std::string img = put_host("ro.dsk", edsk_image(tracks_of(m, 1, 1), 1));
    const Bytes before = read_all(img);
    Result r = run("rm " + img + " keep.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "KEEP.BIN: read-only (--force deletes it)")) << r.out;
    EXPECT_EQ(read_all(img), before);
    r = run("put " + img + " " + put_host("keep.bin", pattern(10, 19)));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "KEEP.BIN: file exists and is read-only")) << r.out;
    EXPECT_EQ(run("rm --force " + img + " keep.bin").status, 0);
    EXPECT_FALSE(has(run("ls " + img).out, "KEEP.BIN"));

    Bytes headed = plus3dos(3, 128 + 300, 300, 40000);
    const Bytes body = pattern(300, 20);
    headed.insert(headed.end(), body.begin(), body.end());
    const std::string host = put_host("code.bin", headed);
    ASSERT_EQ(run("put " + img + " " + host).status, 0);
    EXPECT_TRUE(has(run("ls " + img).out, "CODE 40000,300"));
    EXPECT_EQ(ferrule::run_command(std::string(PLINTH_TOOL) + " get --keep-header " + img + " code.bin -").out,
              std::string(headed.begin(), headed.end()));
    r = run("put --force --basic 10 " + img + " " + host);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "its +3DOS header is replaced")) << r.out;
    EXPECT_TRUE(has(run("ls " + img).out, "BASIC LINE 10"));
    EXPECT_EQ(ferrule::run_command(std::string(PLINTH_TOOL) + " get " + img + " code.bin -").out,
              std::string(body.begin(), body.end()));
}

// The reasons given: the host's for a file that is not there, "1 entry"
// for a directory one entry short.
TEST_F(RealDiscs, MessagesSayWhatIsWrong) {
    const std::string img = path("m.dsk");
    ASSERT_EQ(run("create " + img).status, 0);
    Result r = run("put " + img + " " + path("nosuchfile"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "nosuchfile: No such file or directory")) << r.out;

    CpmModel m(40, 9, 512, 1);
    std::copy(kPlus3Spec.begin(), kPlus3Spec.end(), m.bytes.begin());
    for (unsigned n = 0; n < 64; ++n) m.file(n, "F" + std::to_string(100 + n) + "     BIN", pattern(10, n), 2 + n);
    const std::string full = put_host("full.dsk", edsk_image(tracks_of(m, 1, 1), 1));
    r = run("put " + full + " " + put_host("one.bin", pattern(10, 1)));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "directory full: 1 entry needed, 0 free")) << r.out;
}

// As root: a device node, a FIFO and a symbolic link named as the target of
// convert, create and get --force. The device and the FIFO stay what they
// were; the link stays a link and the file it names is the one replaced.
TEST_F(RealDiscs, NothingButARegularFileIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    const std::string img = path("src.dsk");
    ASSERT_EQ(run("create " + img).status, 0);
    ASSERT_EQ(run("put " + img + " " + put_host("a.bin", pattern(700, 21))).status, 0);
    const std::string dev = path("full"), fifo = path("fifo"), link = path("link"), behind = path("behind");
    ASSERT_EQ(::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    put_host("behind", pattern(5, 22));
    ASSERT_EQ(::symlink(behind.c_str(), link.c_str()), 0);
    const std::string commands[] = {"convert " + img + " TARGET --type edsk", "create TARGET",
                                    "get --force " + img + " a.bin TARGET"};
    for (const std::string &command : commands) {
        for (const std::string &target : {dev, fifo}) {
            std::string cmd = command;
            cmd.replace(cmd.find("TARGET"), 6, target);
            SCOPED_TRACE(cmd);
            const Result r = run(cmd);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(has(r.out, "not a regular file")) << r.out;
            struct stat st;
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(target == dev ? S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7) : S_ISFIFO(st.st_mode));
        }
        std::string cmd = command;
        cmd.replace(cmd.find("TARGET"), 6, link);
        SCOPED_TRACE(cmd);
        const Result r = run(cmd);
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_NE(read_all(behind), pattern(5, 22));
        put_host("behind", pattern(5, 22));
    }
}

}  // namespace
