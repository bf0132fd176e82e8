// A host directory as a CP/M disc: the directory built from the host files,
// sector reads of it, and directory and data writes turned into host files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plinth.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one host directory and the handle that presents it as a disc. A test writes its files and
// parameters first, then calls open(), which builds the CP/M directory; later it edits the bytes
// from directory() and sends them back with write_directory(). Sector arithmetic here assumes the
// default layout: one 9-sector system track and 1K blocks.
class Rcpmfs : public ::testing::Test {
  protected:
    fs::path root, dir;
    DSK_PDRIVER dsk = nullptr;
    DSK_GEOMETRY g{};

    void SetUp() override {
        root = fs::temp_directory_path() / ("rcpmfs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // One level below root, so that root can hold files outside the disc and show anything
        // that leaves it. The name also becomes the label, DISC.
        dir = root / "disc";
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (dsk) dsk_close(&dsk);
        for (auto &e : fs::recursive_directory_iterator(root))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    void put(const std::string &name, const Bytes &data) {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    }
    void ini(const std::string &text) { put(".plinth.ini", Bytes(text.begin(), text.end())); }
    Bytes get(const std::string &name) const {
        std::ifstream f(dir / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string &name) const { return fs::exists(dir / name); }

    // Closes a handle still open, so a test can call it again to have the directory rebuilt. This
    // relies on dsk_close clearing dsk. g is filled only on success and otherwise keeps its old
    // values.
    dsk_err_t open() {
        if (dsk) dsk_close(&dsk);
        dsk_err_t err = dsk_open(&dsk, dir.c_str(), "rcpmfs", nullptr);
        if (err == DSKE_OK) dsk_getgeom(dsk, &g);
        return err;
    }
    // The directory: 64 entries in logical sectors 9 to 12 with the defaults.
    unsigned dir_first() const { return 9; }
    Bytes directory() {
        Bytes out(2048);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(dsk_lread(dsk, &g, &out[i * 512], dir_first() + i), DSKE_OK);
        return out;
    }
    // Stops at the first refused sector; those before it have been written and those after it are
    // not sent.
    dsk_err_t write_directory(const Bytes &d) {
        for (unsigned i = 0; i < 4; ++i)
            if (dsk_err_t err = dsk_lwrite(dsk, &g, &d[i * 512], dir_first() + i)) return err;
        return DSKE_OK;
    }
    // Logical sector of a data block's first sector.
    unsigned block_sector(unsigned block) const { return 9 + block * 2; }
};

// seed tells files apart, and i / 251 makes sectors of one file differ. A byte depends only on its
// place and the seed, so a shorter pattern is the start of a longer one.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed + i / 251);
    return b;
}

uint8_t *entry(Bytes &d, unsigned n) { return &d[n * 32]; }

// Entry layout: user at 0, name and type at 1 to 11, extent at 12, bytes in the last record at 13,
// record count at 15 and one-byte block numbers from 16. name11 must be 11 characters, padded with
// blanks, and blocks at most 16 long; byte 14 stays zero.
void make_entry(uint8_t *e, unsigned user, const char *name11, uint8_t ex, uint8_t s1, uint8_t rc,
                std::initializer_list<uint8_t> blocks) {
    std::memset(e, 0, 32);
    e[0] = uint8_t(user);
    std::memcpy(e + 1, name11, 11);
    e[12] = ex;
    e[13] = s1;
    e[15] = rc;
    unsigned i = 16;
    for (uint8_t b : blocks) e[i++] = b;
}

TEST_F(Rcpmfs, DirectoryBuiltFromHostFiles) {
    put("README.TXT", pattern(3000, 1));
    put("05..GAME.COM", pattern(128, 2));
    ASSERT_EQ(open(), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(dsk), "rcpmfs");
    Bytes d = directory();

    // The label names the directory; the files follow in name order.
    EXPECT_EQ(d[0], 0x20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&d[1]), 11), "DISC       ");
    // 0x61 is 0x01, a label exists, 0x20, update stamps, and 0x40, access stamps.
    EXPECT_EQ(d[12], 0x61);

    const uint8_t *game = entry(d, 1);
    EXPECT_EQ(game[0], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(game + 1), 8), "GAME    ");
    // The top bits of the type bytes carry read-only, system and archive, so they are masked off
    // to compare letters.
    const std::string type{char(game[9] & 0x7F), char(game[10] & 0x7F), char(game[11] & 0x7F)};
    EXPECT_EQ(type, "COM");
    EXPECT_EQ(game[11] & 0x80, 0x80) << "archive set";
    EXPECT_EQ(game[9] & 0x80, 0) << "writable";
    // 128 bytes are one full record, for which the byte count is 0, not 128.
    EXPECT_EQ(game[13], 0);
    EXPECT_EQ(game[15], 1);
    EXPECT_EQ(game[16], 2);

    const uint8_t *readme = entry(d, 2);
    EXPECT_EQ(readme[0], 0);
    EXPECT_EQ(readme[12], 0);
    // 3000 = 23 * 128 + 56, so there are 24 records with 0x38 = 56 bytes in the last, and three 1K
    // blocks.
    EXPECT_EQ(readme[13], 0x38);
    EXPECT_EQ(readme[15], 24);
    EXPECT_EQ(readme[16], 3);
    EXPECT_EQ(readme[17], 4);
    EXPECT_EQ(readme[18], 5);
    EXPECT_EQ(readme[19], 0);

    // Entry 3 stamps entries 0 to 2; the next stamp record is entry 7.
    EXPECT_EQ(d[3 * 32], 0x21);
    // A stamp entry holds ten bytes for each of three entries, from offset 1; entry 1's start at
    // 11.
    EXPECT_NE(d[3 * 32 + 11] | d[3 * 32 + 12], 0) << "GAME.COM's access day";
    EXPECT_EQ(d[4 * 32], 0xE5);
    EXPECT_EQ(d[7 * 32], 0x21);

    // The files read back, the last record padded with end-of-file bytes.
    Bytes sec(512);
    const Bytes want = pattern(3000, 1);
    // Six sectors are 3072 bytes, the 24 records: 3000 of data and 72 of 0x1A.
    for (unsigned s = 0; s < 6; ++s) {
        ASSERT_EQ(dsk_lread(dsk, &g, sec.data(), block_sector(3) + s), DSKE_OK);
        for (unsigned i = 0; i < 512; ++i) {
            const size_t at = s * 512 + i;
            const uint8_t expect = at < 3000 ? want[at] : at < 3072 ? 0x1A : 0xE5;
            ASSERT_EQ(sec[i], expect) << "byte " << at;
        }
    }
    ASSERT_EQ(dsk_lread(dsk, &g, sec.data(), block_sector(2)), DSKE_OK);
    EXPECT_TRUE(std::equal(sec.begin(), sec.begin() + 128, pattern(128, 2).begin()));
}

TEST_F(Rcpmfs, ExtentFieldsFollowBlockSize) {
    // ex and rc belong to the last entry. With 2K blocks an entry covers 32K, two extents: 20000
    // bytes are 157 records, 128 in extent 0 and 29 in extent 1, in one entry. With 1K blocks an
    // entry covers 16K, so 16385 bytes need a second entry with one record.
    struct Case {
        const char *ini;
        size_t size;
        uint8_t ex, rc;
        unsigned entries;
    };
    // The last record's byte count (S1) goes on the last entry only: on the
    // first of two it would cut 12 bytes from a full entry.
    const Case cases[] = {
        {"BlockSize=2048\nTotalBlocks=200\n", 20000, 1, 29, 1},
        {"BlockSize=2048\nTotalBlocks=200\n", 32768, 1, 128, 1},
        {"BlockSize=2048\nTotalBlocks=200\n", 32769, 2, 1, 2},
        {"", 16384, 0, 128, 1},
        {"", 16385, 1, 1, 2},
        {"", 16500, 1, 1, 2},
        {"", 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ini(std::string("[rcpmfs]\nVersion=2\n") + c.ini);
        put("F.DAT", Bytes(c.size, 0x55));
        ASSERT_EQ(open(), DSKE_OK);
        Bytes d = directory();
        unsigned used = 0;
        while (used < 64 && d[used * 32] != 0xE5) ++used;
        EXPECT_EQ(used, c.entries);
        const uint8_t *last = entry(d, c.entries - 1);
        EXPECT_EQ(last[12], c.ex);
        EXPECT_EQ(last[15], c.rc);
        // 16500 & 0x7F is 116, while 16384 gives 0, a full last record.
        EXPECT_EQ(last[13], c.size & 0x7F);
        if (c.entries > 1) { EXPECT_EQ(d[13], 0); }
    }
}

// The refused names have, in turn, a four-letter type, two dots, a blank, more than eight letters,
// a user above 15, a dot with no type and a wildcard.
TEST_F(Rcpmfs, OnlyNamesCpmCanUseAreListed) {
    for (const char *name : {"notes.text", "a.b.c", "a b.txt", "toolongname.c", "17..x.com", "name.", "x*.com"})
        put(name, Bytes(10, 1));
    put("15..ok.z", Bytes(10, 1));
    put("plain", Bytes(10, 1));
    fs::create_directory(dir / "subdir");
    ini("[rcpmfs]\nVersion=2\n");
    ASSERT_EQ(open(), DSKE_OK);
    Bytes d = directory();
    std::vector<std::string> names;
    // A first byte up to 15 is a user number, which marks a file; empty entries hold 0xE5.
    for (unsigned n = 0; n < 64; ++n)
        if (d[n * 32] <= 15) {
            std::string name = std::to_string(d[n * 32]) + ":";
            for (unsigned i = 1; i < 12; ++i) name += char(d[n * 32 + i] & 0x7F);
            names.push_back(name);
        }
    EXPECT_EQ(names, (std::vector<std::string>{"15:OK      Z  ", "0:PLAIN      "}));
}

TEST_F(Rcpmfs, DiscFullLeavesLaterFilesOff) {
    // The directory takes 2 of the 10 blocks and a takes 3, which leaves 5 for the 6 that b needs.
    ini("[rcpmfs]\nVersion=2\nTotalBlocks=10\n");
    put("a", Bytes(3000, 1));  // blocks 2-4
    put("b", Bytes(6000, 2));  // would need 6 more
    put("c", Bytes(100, 3));   // fits, but comes after the file that did not
    ASSERT_EQ(open(), DSKE_OK);
    Bytes d = directory();
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[32], 0xE5);
}

TEST_F(Rcpmfs, SystemTracksComeFromBootFile) {
    ASSERT_EQ(open(), DSKE_OK);
    Bytes sec(512);
    ASSERT_EQ(dsk_pread(dsk, &g, sec.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(sec, Bytes(512, 0xE5));
    const Bytes boot = pattern(512 * 9, 9);
    // Sector 5 starts at 4 * 512 = 2048, past the end of a file that does not exist yet. The gap
    // is filled with 0xE5, as the unwritten track read above.
    ASSERT_EQ(dsk_pwrite(dsk, &g, &boot[512 * 4], 0, 0, 5), DSKE_OK);
    Bytes host = get(".plinth.boot");
    ASSERT_EQ(host.size(), 512u * 5);
    EXPECT_EQ(Bytes(host.begin(), host.begin() + 2048), Bytes(2048, 0xE5));
    EXPECT_TRUE(std::equal(host.begin() + 2048, host.end(), boot.begin() + 2048));
    put(".plinth.boot", boot);
    ASSERT_EQ(dsk_pread(dsk, &g, sec.data(), 0, 0, 1), DSKE_OK);
    EXPECT_TRUE(std::equal(sec.begin(), sec.end(), boot.begin()));

    // A wrong data rate finds no sector.
    DSK_GEOMETRY hd = g;
    hd.dg_datarate = RATE_HD;
    EXPECT_EQ(dsk_pread(dsk, &hd, sec.data(), 0, 0, 1), DSKE_NO_ADDRESS_MARK);
}

TEST_F(Rcpmfs, DirectoryWritesChangeHostFiles) {
    put("README.TXT", pattern(3000, 1));
    put("KEEP.ME", pattern(600, 3));
    ini("[rcpmfs]\nVersion=2\n");
    ASSERT_EQ(open(), DSKE_OK);
    Bytes d = directory();
    ASSERT_EQ(d[0 * 32 + 1], 'K');
    ASSERT_EQ(d[1 * 32 + 1], 'R');

    // Renamed (the new name clears the archive bit), made read-only and
    // system; KEEP.ME erased.
    std::memcpy(entry(d, 1) + 1, "NOTES   DOC", 11);
    // Set after the memcpy, which overwrites the flag bits with plain letters. Bit 7 of byte 9 is
    // read-only and of byte 10 system.
    entry(d, 1)[9] |= 0x80;
    entry(d, 1)[10] |= 0x80;
    entry(d, 0)[0] = 0xE5;
    ASSERT_EQ(write_directory(d), DSKE_OK);
    EXPECT_FALSE(exists("README.TXT"));
    EXPECT_FALSE(exists("keep.me"));
    EXPECT_FALSE(exists("KEEP.ME"));
    ASSERT_TRUE(exists("notes.doc"));
    EXPECT_EQ(get("notes.doc"), pattern(3000, 1));
    struct stat st;
    ASSERT_EQ(::stat((dir / "notes.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Zeroed, since getxattr does not terminate the string. Where the host file system has no such
    // attributes the checks are skipped.
    char attr[8] = {};
    if (::getxattr((dir / "notes.doc").c_str(), "user.cpm.attrib", attr, sizeof attr) >= 0) {
        EXPECT_STREQ(attr, "S");
        // Reopened, the directory shows the same attributes.
        ASSERT_EQ(open(), DSKE_OK);
        Bytes again = directory();
        EXPECT_EQ(again[9] & 0x80, 0x80);
        EXPECT_EQ(again[10] & 0x80, 0x80);
        EXPECT_EQ(again[11] & 0x80, 0);
    }
}

TEST_F(Rcpmfs, NewFileFromDataThenDirectory) {
    ini("[rcpmfs]\nVersion=2\n");
    ASSERT_EQ(open(), DSKE_OK);
    // As a CP/M BDOS writes: data into free blocks, then the entry.
    const Bytes data = pattern(2500, 4);
    // Filled up to three whole 1K blocks. No entry claims these blocks yet, so the driver has to
    // keep the data until one does.
    Bytes padded = data;
    padded.resize(3072, 0x1A);
    for (unsigned s = 0; s < 6; ++s) ASSERT_EQ(dsk_lwrite(dsk, &g, &padded[s * 512], block_sector(2) + s), DSKE_OK);
    Bytes d = directory();
    // 20 records with 2500 & 0x7F = 68 bytes in the last: 19 * 128 + 68 = 2500, so the host file
    // gets none of the padding.
    make_entry(entry(d, 0), 3, "NEW     BIN", 0, 2500 & 0x7F, 20, {2, 3, 4});
    ASSERT_EQ(write_directory(d), DSKE_OK);
    EXPECT_EQ(get("03..new.bin"), data);

    // Shortened to two records: the host file is cut.
    entry(d, 0)[15] = 2;
    // Two full records are 256 bytes and fit in block 2, so the byte count is cleared and blocks 3
    // and 4 are given up.
    entry(d, 0)[13] = 0;
    entry(d, 0)[17] = 0;
    entry(d, 0)[18] = 0;
    ASSERT_EQ(write_directory(d), DSKE_OK);
    EXPECT_EQ(get("03..new.bin"), Bytes(data.begin(), data.begin() + 256));

    // Reopened, the disc gives back what was written.
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    ASSERT_EQ(open(), DSKE_OK);
    Bytes again = directory();
    EXPECT_EQ(again[0], 3);
    EXPECT_EQ(again[15], 2);
}

TEST_F(Rcpmfs, EntryFarPastAnyCpmFileIsNotPadded) {
    ini("[rcpmfs]\nVersion=2\n");
    ASSERT_EQ(open(), DSKE_OK);
    Bytes d = directory();
    make_entry(entry(d, 0), 0, "HUGE    DAT", 0, 0x40, 1, {10});
    entry(d, 0)[14] = 200;  // S2: an extent 800M into the file
    ASSERT_EQ(write_directory(d), DSKE_OK);
    Bytes data(512, 0x42);
    ASSERT_EQ(dsk_lwrite(dsk, &g, data.data(), block_sector(10)), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    // The file may be absent, but if it is there it must not have grown past 32 << 20 bytes, 32M.
    EXPECT_FALSE(fs::exists(dir / "huge.dat") && fs::file_size(dir / "huge.dat") > (32u << 20));
}

TEST_F(Rcpmfs, EntryNamesNeverLeaveTheDirectory) {
    ini("[rcpmfs]\nVersion=2\n");
    put("victim", Bytes(10, 7));
    ASSERT_EQ(open(), DSKE_OK);
    const Bytes ini_before = get(".plinth.ini");
    struct Case {
        const char *name11;
        unsigned user;
    };
    // The rows try a parent directory, a path separator, an empty name, the parameter file, a
    // blank within a name, a control character and the name of a file that already exists.
    const Case cases[] = {
        {"..         ", 0}, {"../X       ", 0}, {"A/B        ", 0},    {"           ", 0},
        {".PLINTH INI", 0}, {"A B        ", 0}, {"X\x01         ", 0}, {"VICTIM     ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name11);
        Bytes d = directory();
        make_entry(entry(d, 5), c.user, c.name11, 0, 0, 1, {40});
        EXPECT_EQ(write_directory(d), DSKE_READ_ONLY);
        Bytes data(512, 0x41);
        // The refused entry does not own block 40, so the write succeeds but must reach no host
        // file.
        ASSERT_EQ(dsk_lwrite(dsk, &g, data.data(), block_sector(40)), DSKE_OK);
        // Erasing entry 5 lets the same sector be accepted, and the next row starts from a good
        // directory.
        d[5 * 32] = 0xE5;
        ASSERT_EQ(write_directory(d), DSKE_OK);
    }
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(root)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"disc"});
    left.clear();
    for (auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".plinth.ini", "victim"}));
    EXPECT_EQ(get("victim"), Bytes(10, 7));
    EXPECT_EQ(get(".plinth.ini"), ini_before);
}

// Symbolic links in the directory: one to a file outside it reads, and reads
// read-only, but nothing written to the disc reaches that file (its data, its
// length, its attributes, its name); one to a file inside is that file. The
// system tracks never follow a link out. A refused rename says the disc is
// read-only rather than passing on a host error.
TEST_F(Rcpmfs, LinksOutOfTheDirectoryAreReadOnly) {
    ini("[rcpmfs]\nVersion=2\n");
    const Bytes outside = pattern(1000, 3), boot = pattern(9 * 512, 4);
    {
        std::ofstream(root / "outside.txt", std::ios::binary)
            .write(reinterpret_cast<const char *>(outside.data()), std::streamsize(outside.size()));
        std::ofstream(root / "boot", std::ios::binary)
            .write(reinterpret_cast<const char *>(boot.data()), std::streamsize(boot.size()));
    }
    put("real.dat", pattern(1000, 5));
    fs::create_symlink("../outside.txt", dir / "out.txt");
    fs::create_symlink("real.dat", dir / "in.txt");
    fs::create_symlink(root / "boot", dir / ".plinth.boot");
    const auto mode = [](const fs::path &p) { return fs::status(p).permissions(); };
    const fs::perms outside_mode = mode(root / "outside.txt");
    ASSERT_EQ(open(), DSKE_OK);
    Bytes d = directory();
    // IN.TXT, OUT.TXT and REAL.DAT in name order, in blocks 2, 3 and 4.
    ASSERT_EQ(std::string(reinterpret_cast<char *>(entry(d, 1) + 1), 8), "OUT     ");
    EXPECT_EQ(entry(d, 0)[9] & 0x80, 0) << "a link inside is writable";
    EXPECT_EQ(entry(d, 1)[9] & 0x80, 0x80) << "a link out reads read-only";
    Bytes sector(512);
    ASSERT_EQ(dsk_lread(dsk, &g, sector.data(), block_sector(3)), DSKE_OK);
    EXPECT_EQ(sector, Bytes(outside.begin(), outside.begin() + 512));

    const Bytes before = d;
    struct Change {
        const char *what;
        void (*edit)(uint8_t *e);
    } changes[] = {
        {"cut", [](uint8_t *e) { e[15] = 1; }},
        {"writable", [](uint8_t *e) { e[9] &= 0x7F; }},
        {"system", [](uint8_t *e) { e[10] |= 0x80; }},
        {"renamed", [](uint8_t *e) { std::memcpy(e + 1, "OTHER   ", 8); }},
    };
    // Each edit starts from the good directory, so it is refused on its own account, and the disc
    // must then read as if it had not been tried.
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        Bytes changed = before;
        c.edit(entry(changed, 1));
        EXPECT_EQ(write_directory(changed), DSKE_READ_ONLY);
        EXPECT_EQ(directory(), before);
    }
    const Bytes ones(512, 0x41);
    EXPECT_EQ(dsk_lwrite(dsk, &g, ones.data(), block_sector(3)), DSKE_READ_ONLY);
    // Sector 0 lies in the system track, which .plinth.boot would serve but for its being a link
    // out.
    EXPECT_EQ(dsk_lwrite(dsk, &g, ones.data(), 0), DSKE_READ_ONLY);
    ASSERT_EQ(dsk_lread(dsk, &g, sector.data(), 0), DSKE_OK);
    EXPECT_EQ(sector, Bytes(512, 0xE5)) << "system tracks from a link out";

    // Through the link inside: REAL.DAT cut to one record.
    Bytes cut = before;
    // IN.TXT is 1000 bytes, 8 records; one full record leaves 128. REAL.DAT's own entry is not
    // touched though the file behind it shrinks.
    entry(cut, 0)[15] = 1;
    entry(cut, 0)[13] = 0;
    EXPECT_EQ(write_directory(cut), DSKE_OK);
    EXPECT_EQ(get("real.dat"), pattern(128, 5));
    // A rename onto a name the directory holds is refused, and says so.
    Bytes clash = cut;
    std::memcpy(entry(clash, 2) + 1, "IN      TXT", 11);
    const dsk_err_t err = write_directory(clash);
    EXPECT_EQ(err, DSKE_READ_ONLY);
    EXPECT_STREQ(dsk_strerror(err), "Disc is read-only.");
    EXPECT_EQ(directory(), cut);

    // Closed before the files are compared, so that anything written on closing is seen as well.
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    std::ifstream f(root / "outside.txt", std::ios::binary), b(root / "boot", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(f), {}), outside);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(b), {}), boot);
    EXPECT_EQ(mode(root / "outside.txt"), outside_mode);
    EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
    EXPECT_FALSE(exists("other.txt"));
}

TEST_F(Rcpmfs, ParameterFile) {
    struct Case {
        const char *text;
        dsk_err_t err;
    };
    const Case cases[] = {
        {"[other]\nBlockSize=2048\n", DSKE_REJECTED},
        {"[rcpmfs]\nFormat=nosuch\n", DSKE_BAD_FORMAT},
        {"[rcpmfs]\nBlockSize=100\n", DSKE_BAD_FORMAT},
        {"; comment\nignored=1\n[RCPMFS]\nFormat=cpcdata ; data disc\nSysTracks=0\n[later]\nBlockSize=3\n", DSKE_OK},
    };
    // A file without the section is rejected and a bad value is a format error. In the last row
    // the section name matches in capitals, and keys before it or in another section are ignored,
    // or BlockSize=3 would fail.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ini(c.text);
        EXPECT_EQ(open(), c.err);
    }
    EXPECT_EQ(g.dg_secbase, 0xC1u);
    Bytes sec(512);
    ASSERT_EQ(dsk_pread(dsk, &g, sec.data(), 0, 0, 0xC1), DSKE_OK);
    EXPECT_EQ(sec[0], 0x20) << "the directory starts the disc";
}

TEST_F(Rcpmfs, CreateWritesParametersThatReadBack) {
    const fs::path made = root / "new";
    DSK_PDRIVER h = nullptr;
    ASSERT_EQ(dsk_creat(&h, made.c_str(), "rcpmfs", nullptr), DSKE_OK);
    DSK_GEOMETRY geom;
    ASSERT_EQ(dsk_getgeom(h, &geom), DSKE_OK);
    EXPECT_EQ(geom.dg_cylinders, 40u);
    // Formatting to another geometry on an empty disc rewrites the file.
    DSK_GEOMETRY cpc;
    ASSERT_EQ(dsk_std_format(&cpc, FMT_CPCSYS, nullptr, nullptr), DSKE_OK);
    // CPC system discs have two system tracks, which leaves (40 - 2) * 9 / 2 = 171 blocks of 1K.
    ASSERT_EQ(dsk_ptrack_autoformat(h, &cpc, 0, 0, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&h), DSKE_OK);
    std::ifstream f(made / ".plinth.ini");
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find("[RCPMFS]\n"), std::string::npos);
    EXPECT_NE(text.find("SysTracks=2 "), std::string::npos);
    EXPECT_NE(text.find("TotalBlocks=171 "), std::string::npos);
    EXPECT_NE(text.find("Format=cpcsys\n"), std::string::npos);
    // With no type given, the directory has to be recognised and the rewritten parameters used.
    ASSERT_EQ(dsk_open(&h, made.c_str(), nullptr, nullptr), DSKE_OK);
    ASSERT_EQ(dsk_getgeom(h, &geom), DSKE_OK);
    EXPECT_EQ(geom.dg_secbase, 0x41u);
    dsk_close(&h);

    // A file in the way is not a directory.
    std::ofstream(root / "plainfile") << "x";
    EXPECT_EQ(dsk_creat(&h, (root / "plainfile").c_str(), "rcpmfs", nullptr), DSKE_REJECTED);
    EXPECT_EQ(dsk_open(&h, (root / "plainfile").c_str(), "rcpmfs", nullptr), DSKE_REJECTED);
}

TEST_F(Rcpmfs, Version2HasNoLabelOrStamps) {
    ini("[rcpmfs]\nVersion=2\n");
    ASSERT_EQ(open(), DSKE_OK);
    EXPECT_EQ(directory(), Bytes(2048, 0xE5));
}

TEST_F(Rcpmfs, FormattingTheDirectoryTrackErasesFiles) {
    put("GONE.TXT", Bytes(100, 1));
    put(".plinth.boot", Bytes(512, 2));
    ASSERT_EQ(open(), DSKE_OK);
    // Cylinder 1 holds logical sectors 9 to 17, the directory among them. Filling it with 0xE5
    // makes each entry read as erased. The boot file belongs to cylinder 0 and stays.
    ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, 1, 0, 0xE5), DSKE_OK);
    EXPECT_FALSE(exists("GONE.TXT"));
    EXPECT_TRUE(exists(".plinth.boot"));
}

TEST_F(Rcpmfs, HeadersComeRoundTheTrack) {
    ASSERT_EQ(open(), DSKE_OK);
    DSK_FORMAT id;
    std::vector<unsigned> seen;
    // Ten calls on nine sectors: each returns the next header, and the tenth starts again at 1.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(dsk_psecid(dsk, &g, 2, 0, &id), DSKE_OK);
        seen.push_back(id.fmt_sector);
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1}));
    EXPECT_EQ(id.fmt_cylinder, 2u);
    EXPECT_EQ(id.fmt_secsize, 512u);
    EXPECT_EQ(dsk_psecid(dsk, &g, 40, 0, &id), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pseek(dsk, &g, 39, 0), DSKE_OK);
    EXPECT_NE(dsk_pseek(dsk, &g, 40, 0), DSKE_OK);
    unsigned char st = 0x24;
    EXPECT_EQ(dsk_drive_status(dsk, &g, 0, &st), DSKE_OK);
}

}  // namespace
