// The disc writer on its own: directory entries, extents and blocks, date
// stamps and labels, the errors it gives, and the PCDOS view, read back from
// the image without the writer's code.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include <plinth.h>
#include <tape/tape.h>

#include "discread.h"
#include <discmint/fswrite.h>

namespace {

using dmtest::Bytes;
using dmtest::TempDir;

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + seed) ^ (i >> 8));
    return b;
}

// Writes `files` (name, bytes) to a new raw image and returns its raw copy.
struct Spec {
    bool wide = false;
    bool stamps = true;
    const char *label = nullptr;
    bool dos = false, dos_only = false;
};

Bytes make_disc(const TempDir &tmp, const Spec &s, const std::vector<std::pair<std::string, Bytes>> &files) {
    const std::string path = tmp / "disc.img";
    FS_DISC *d = nullptr;
    EXPECT_EQ(fs_create(&d, path.c_str(), "raw", nullptr, s.wide ? plus3_spec_720k : plus3_spec_180k, s.stamps), 0);
    if (!d) return {};
    if (s.label) {
        char name[12];
        fs_make_label_name(s.label, name);
        EXPECT_EQ(fs_set_label(d, name), 0);
    }
    for (const auto &[name, data] : files) {
        FS_FILE *f = nullptr;
        EXPECT_EQ(fs_file_create(d, &f, 0, name.c_str()), 0) << name;
        if (!f) continue;
        for (uint8_t b : data) EXPECT_EQ(fs_putc(b, f), 0);
        EXPECT_EQ(fs_file_close(&f), 0);
    }
    if (s.dos) { EXPECT_EQ(fs_dos_sync(d, s.wide ? 720 : 180, s.dos_only), 0); }
    EXPECT_EQ(fs_close(&d), 0);
    EXPECT_EQ(d, nullptr);
    return dmtest::raw_copy(path);
}

const uint8_t *dos_entry(const Bytes &raw, bool wide, int i) {
    return &raw[size_t(wide ? 7 : 5) * 512 + size_t(i) * 32];
}

TEST(DiscWriter, SnapshotSizedFileTakesFourEntriesAndFortyNineBlocks) {
    TempDir tmp;
    const Bytes sna = pattern(49179, 1);
    const Bytes raw = make_disc(tmp, {.dos = true}, {{"SNAPSHOTSNA", sna}});
    const auto disc = dmtest::read_cpm(raw, false);
    const auto &f = disc.files.at("SNAPSHOTSNA");
    EXPECT_EQ(f.data, sna);
    ASSERT_EQ(f.entries.size(), 4u);
    const uint8_t rc[] = {0x80, 0x80, 0x80, 1};
    for (int i = 0; i < 4; ++i) {
        const uint8_t *e = &disc.dir[size_t(f.entries[size_t(i)]) * 32];
        EXPECT_EQ(e[12], i) << "EX of entry " << i;
        EXPECT_EQ(e[15], rc[i]) << "RC of entry " << i;
    }
    EXPECT_EQ(disc.dir[size_t(f.entries[3]) * 32 + 13], 27);
    ASSERT_EQ(f.blocks.size(), 49u);
    EXPECT_EQ(f.blocks.front(), 2);
    EXPECT_EQ(f.blocks.back(), 50);

    // Under DOS: the size, and 97 clusters through the same sectors.
    const uint8_t *de = dos_entry(raw, false, 0);
    EXPECT_EQ(std::string(de, de + 11), "SNAPSHOTSNA");
    EXPECT_EQ(de[28] | de[29] << 8 | de[30] << 16, 49179);
    const auto chain = dmtest::fat_chain(raw, de[26] | de[27] << 8);
    ASSERT_EQ(chain.size(), 97u);
    Bytes via_dos;
    for (int c : chain) {
        const size_t at = size_t(c - 2 + 9) * 512;  // cluster 2 is sector 9 on this layout
        via_dos.insert(via_dos.end(), raw.begin() + long(at), raw.begin() + long(at) + 512);
    }
    via_dos.resize(sna.size());
    EXPECT_EQ(via_dos, sna);
    for (int c = 2; c <= 5; ++c) EXPECT_EQ(dmtest::fat_entry(raw, c), 0xFF7) << "cluster " << c;
}

TEST(DiscWriter, FileSizesAtBlockAndExtentEdges) {
    struct Case {
        bool wide;
        size_t size;
        size_t entries, blocks;
    };
    const Case cases[] = {
        {false, 0, 1, 0},      {false, 1, 1, 1},
        {false, 1024, 1, 1},   {false, 1025, 1, 2},
        {false, 16384, 1, 16}, {false, 16385, 2, 17},
        {true, 2048, 1, 1},    {true, 2049, 1, 2},
        {true, 49179, 4, 25},  {true, 16384 * 32 + 5, 33, 257},  // extent 32: EX wraps to 0 and S2 becomes 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.wide ? " on 720k" : " on 180k"));
        TempDir tmp;
        const Bytes data = pattern(c.size, 3);
        const Bytes raw = make_disc(tmp, {.wide = c.wide, .dos = true}, {{"FILE    BIN", data}});
        const auto disc = dmtest::read_cpm(raw, c.wide);
        ASSERT_EQ(disc.files.count("FILE    BIN"), 1u);
        const auto &f = disc.files.at("FILE    BIN");
        EXPECT_EQ(f.data, data);
        EXPECT_EQ(f.entries.size(), c.entries);
        EXPECT_EQ(f.blocks.size(), c.blocks);
        const uint8_t *de = dos_entry(raw, c.wide, 0);
        EXPECT_EQ(size_t(de[28] | de[29] << 8 | de[30] << 16), c.size);
        const size_t cluster = c.wide ? 1024 : 512;
        EXPECT_EQ(dmtest::fat_chain(raw, de[26] | de[27] << 8).size(), (c.size + cluster - 1) / cluster);
    }
}

TEST(DiscWriter, StampEntriesEveryFourthAndLabelFirst) {
    TempDir tmp;
    const std::vector<std::pair<std::string, Bytes>> files{{"A          ", pattern(10, 1)},
                                                           {"B          ", pattern(10, 2)},
                                                           {"C          ", pattern(10, 3)},
                                                           {"D          ", pattern(10, 4)}};
    {
        const Bytes raw = make_disc(tmp, {}, files);
        const auto disc = dmtest::read_cpm(raw, false);
        EXPECT_EQ(disc.files.at("A          ").entries[0], 0);
        EXPECT_EQ(disc.files.at("C          ").entries[0], 2);
        EXPECT_EQ(disc.files.at("D          ").entries[0], 4);  // entry 3 holds stamps
        for (int i = 3; i < 64; i += 4) EXPECT_EQ(disc.dir[size_t(i) * 32], 0x21) << "entry " << i;
        // Create and update stamps of the three entries before each stamp entry.
        const uint8_t *stamps = &disc.dir[3 * 32];
        for (int j = 0; j < 3; ++j) {
            EXPECT_NE(stamps[1 + 10 * j] | stamps[2 + 10 * j] << 8, 0) << "create stamp of entry " << j;
            EXPECT_EQ(std::memcmp(stamps + 1 + 10 * j, stamps + 5 + 10 * j, 4), 0);
        }
    }
    {
        const Bytes raw = make_disc(tmp, {.label = "my disc", .dos = true}, files);
        const auto disc = dmtest::read_cpm(raw, false);
        const uint8_t *l = &disc.dir[0];
        EXPECT_EQ(l[0], 0x20);
        EXPECT_EQ(std::string(l + 1, l + 12), "MY_DISC    ");
        EXPECT_EQ(l[12], 0x31);
        EXPECT_EQ(disc.files.at("A          ").entries[0], 1);
        EXPECT_EQ(disc.files.at("C          ").entries[0], 4);
        // The label and the files under DOS, dated from their stamps.
        const uint8_t *dl = dos_entry(raw, false, 0);
        EXPECT_EQ(std::string(dl, dl + 11), "MY_DISC    ");
        EXPECT_EQ(dl[11], 0x08);
        EXPECT_NE(dl[24] | dl[25] << 8, 0);
        EXPECT_NE(dos_entry(raw, false, 1)[24] | dos_entry(raw, false, 1)[25] << 8, 0);
    }
    {
        const Bytes raw = make_disc(tmp, {.stamps = false, .label = "X", .dos = true}, files);
        const auto disc = dmtest::read_cpm(raw, false);
        EXPECT_EQ(disc.files.at("A          ").entries[0], 0);
        EXPECT_EQ(disc.files.at("D          ").entries[0], 3);
        for (int i = 0; i < 64; ++i) {
            EXPECT_NE(disc.dir[size_t(i) * 32], 0x20) << "entry " << i;
            EXPECT_NE(disc.dir[size_t(i) * 32], 0x21) << "entry " << i;
        }
        const uint8_t *de = dos_entry(raw, false, 0);
        EXPECT_EQ(std::string(de, de + 11), "A          ");
        EXPECT_EQ(de[22] | de[23] << 8 | de[24] << 16 | de[25] << 24, 0);
    }
}

TEST(DiscWriter, LabelNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"my disc", "MY_DISC    "},
        {"a.b.c", "A       B_C"},         // first dot; the second becomes _
        {"games.disc", "GAMES_DISC "},    // more than three after the dot: no type
        {"longname12.x", "LONGNAME12 "},  // a name past eight runs on over the type
        {"x", "X          "},
        {"[a]:b;<c>", "_A__B__C   "},
        {"   ", "_          "},       // the first character stays
        {"\xC1\x62", "AB         "},  // bit 7 cleared
        {"abcdefghijklmnop", "ABCDEFGHIJK"},
    };
    for (const auto &[text, want] : cases) {
        char out[12];
        fs_make_label_name(text, out);
        EXPECT_EQ(std::string(out, 11), want) << text;
        EXPECT_EQ(out[11], 0);
    }
}

TEST(DiscWriter, Stamps) {
    struct Case {
        int year, yday, hour, min;
        unsigned day;
        uint16_t dos_date, dos_time;
    };
    const Case cases[] = {
        {1978, 0, 0, 0, 1, 0, 0},  // before DOS's epoch: no DOS date
        {1980, 0, 12, 34, 731, (0 << 9) | (1 << 5) | 1, 12 * 2048 + 34 * 32},
        {1981, 0, 0, 0, 1097, (1 << 9) | (1 << 5) | 1, 0},
        {2000, 59, 23, 59, 8095, (20 << 9) | (2 << 5) | 29, 23 * 2048 + 59 * 32},  // 29 February
        {2026, 349, 9, 5, 17882, (46 << 9) | (12 << 5) | 16, 9 * 2048 + 5 * 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.year);
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_yday = c.yday;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        uint8_t s[4];
        cpmdir::stamp_from_time(&t, s);
        EXPECT_EQ(unsigned(s[0] | s[1] << 8), c.day);
        EXPECT_EQ(s[2], (c.hour / 10) << 4 | c.hour % 10);
        EXPECT_EQ(s[3], (c.min / 10) << 4 | c.min % 10);
        uint16_t dt, dd;
        cpmdir::stamp_to_dos(s, &dt, &dd);
        EXPECT_EQ(dd, c.dos_date);
        EXPECT_EQ(dt, c.dos_time);
    }
    std::tm early{};
    early.tm_year = 77;
    uint8_t s[4];
    cpmdir::stamp_from_time(&early, s);
    EXPECT_EQ(s[0] | s[1], 0);
}

TEST(DiscWriter, Errors) {
    TempDir tmp;
    const std::string path = tmp / "disc.img";
    FS_DISC *d = nullptr;
    ASSERT_EQ(fs_create(&d, path.c_str(), "raw", nullptr, plus3_spec_180k, true), 0);
    FS_FILE *f = nullptr;
    ASSERT_EQ(fs_file_create(d, &f, 0, "SAME    BIN"), 0);
    ASSERT_EQ(fs_file_close(&f), 0);
    EXPECT_EQ(fs_file_create(d, &f, 0, "SAME    BIN"), FS_FILE_EXISTS);
    EXPECT_EQ(fs_file_create(d, &f, 0, "SAME    \xC2IN"), FS_FILE_EXISTS);  // attribute bits do not count
    EXPECT_EQ(fs_file_create(d, &f, 1, "SAME    BIN"), 0);                  // another user's file
    ASSERT_EQ(fs_file_close(&f), 0);

    // Room for 173 blocks of data on the 180k disc: the 174th block is
    // buffered whole, the next byte needs it written and fails, and the file
    // keeps the blocks that fitted.
    ASSERT_EQ(fs_file_create(d, &f, 0, "BIG     BIN"), 0);
    dsk_err_t e = 0;
    size_t written = 0;
    while ((e = fs_putc(0x55, f)) == 0) ++written;
    EXPECT_EQ(e, FS_DISK_FULL);
    EXPECT_EQ(written, 174u * 1024);
    EXPECT_EQ(fs_file_close(&f), FS_DISK_FULL);
    EXPECT_EQ(f, nullptr);

    // Fill the directory with empty files: 64 entries, less 16 stamp entries.
    int made = 0;
    for (int i = 0; i < 64; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07d   ", i);
        e = fs_file_create(d, &f, 0, name);
        if (e) break;
        ++made;
        fs_file_close(&f);
    }
    EXPECT_EQ(e, FS_DIRECTORY_FULL);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(fs_close(&d), 0);
    EXPECT_STREQ(fs_strerror(FS_DISK_FULL), "Disk full.");
    EXPECT_STREQ(fs_strerror(FS_DIRECTORY_FULL), "Directory full.");
    EXPECT_STREQ(fs_strerror(FS_FILE_EXISTS), "File exists.");
    EXPECT_STREQ(fs_strerror(FS_DOS_MISALIGNED), "DOS clusters don't align with CP/M blocks.");
    EXPECT_STREQ(fs_strerror(DSKE_NO_DATA), dsk_strerror(DSKE_NO_DATA));

    const auto disc = dmtest::read_cpm(dmtest::raw_copy(path), false);
    EXPECT_EQ(disc.files.at("BIG     BIN").data.size(), 173u * 1024);
    EXPECT_EQ(made, 48 - 2 - 11);  // 64 entries less 16 of stamps: SAME twice, BIG's eleven, the empty files
}

// Without its directory a disc's files are lost, so a directory that cannot
// be written is the result of closing even when the image itself closes.
TEST(DiscWriter, CloseReportsAFailedDirectoryWrite) {
    TempDir tmp;
    FS_DISC *d = nullptr;
    ASSERT_EQ(fs_create(&d, (tmp / "disc.img").c_str(), "raw", nullptr, plus3_spec_180k, true), 0);
    FS_FILE *f = nullptr;
    ASSERT_EQ(fs_file_create(d, &f, 0, "F       BIN"), 0);
    ASSERT_EQ(fs_file_close(&f), 0);
    d->geometry.dg_cylinders = 1;  // the directory's track is now off the disc
    EXPECT_LT(fs_close(&d), 0);
    EXPECT_EQ(d, nullptr);
}

TEST(DiscWriter, DosOnlyBootSectorAndFreeDirectoryClusters) {
    TempDir tmp;
    const Bytes raw =
        make_disc(tmp, {.wide = true, .dos = true, .dos_only = true}, {{"F       BIN", pattern(5000, 9)}});
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 11), (Bytes{0xEB, 0x40, 0x90, 'I', 'B', 'M', ' ', ' ', '3', '.', '3'}));
    EXPECT_EQ(raw[0x42], 0xCD);
    EXPECT_EQ(raw[0x43], 0x18);
    EXPECT_EQ(raw[510], 0x55);
    EXPECT_EQ(raw[511], 0xAA);
    EXPECT_EQ(raw[21], 0xF9);
    EXPECT_EQ(raw[13], 2);
    for (int c = 2; c <= 11; ++c) EXPECT_EQ(dmtest::fat_entry(raw, c), 0) << "cluster " << c;
    const uint8_t *de = dos_entry(raw, true, 0);
    EXPECT_EQ(de[26] | de[27] << 8, 12);  // CP/M block 4 is DOS cluster 12
}

}  // namespace
