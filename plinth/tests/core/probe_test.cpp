// Geometry probing: the header search with its data-rate fallbacks, the
// sector-size branches and the four boot-sector tests.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <ferrule/le.h>

#include "testdriver.h"

namespace {

using Boot = std::array<unsigned char, 512>;

// Builds a sector with a jump, a media byte at 21 and little-endian words at 11, 19, 24 and 26. No
// cylinder count is stored, so the code under test has to divide: 2880 sectors / (18 * 2) gives 80
// cylinders.
Boot dos_boot(uint16_t secsize, uint16_t total, uint16_t spt, uint16_t heads) {
    Boot b{};
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    ferrule::put_le16(&b[11], secsize);
    ferrule::put_le16(&b[19], total);
    b[21] = 0xF0;
    ferrule::put_le16(&b[24], spt);
    ferrule::put_le16(&b[26], heads);
    return b;
}

// Bytes past the list stay zero, so {0, 0, 40, 1, 6} also has zero gaps. The list must not exceed
// 512 bytes, as the copy has no bounds check.
Boot plus3_spec(std::initializer_list<unsigned char> spec) {
    Boot b{};
    std::copy(spec.begin(), spec.end(), b.begin());
    return b;
}

struct Expect {
    dsk_pcyl_t cyls;
    dsk_phead_t heads;
    dsk_psect_t secs;
    uint32_t size;
    dsk_rate_t rate;
    dsk_gap_t rwgap, fmtgap;
    dsk_sides_t sides;
};

void expect_geom(const DSK_GEOMETRY &g, const Expect &e, const std::string &what) {
    EXPECT_EQ(g.dg_cylinders, e.cyls) << what;
    EXPECT_EQ(g.dg_heads, e.heads) << what;
    EXPECT_EQ(g.dg_sectors, e.secs) << what;
    EXPECT_EQ(g.dg_secsize, e.size) << what;
    EXPECT_EQ(g.dg_datarate, e.rate) << what;
    EXPECT_EQ(g.dg_rwgap, e.rwgap) << what;
    EXPECT_EQ(g.dg_fmtgap, e.fmtgap) << what;
    EXPECT_EQ(g.dg_sidedness, e.sides) << what;
}

TEST(BootSectorTests, DosParameterBlock) {
    DSK_GEOMETRY g{};
    ASSERT_EQ(dg_bpb2geom(&g, dos_boot(512, 2880, 18, 2).data()), DSKE_OK);
    expect_geom(g, {80, 2, 18, 512, RATE_HD, 0x1B, 0x50, SIDES_ALT}, "1.44M");
    EXPECT_EQ(g.dg_secbase, 1u);
    ASSERT_EQ(dg_bpb2geom(&g, dos_boot(512, 1600, 10, 2).data()), DSKE_OK);
    expect_geom(g, {80, 2, 10, 512, RATE_SD, 0x0C, 0x17, SIDES_ALT}, "800k");

    struct Bad {
        const char *what;
        Boot b;
    };
    // The parameter block is sound, 720 / (9 * 2) = 40 cylinders, so only the last byte can cause
    // the refusal. 0x90 there is a type byte that dg_typebyte2geom turns into FMT_1440F.
    Boot cpm86 = dos_boot(512, 720, 9, 2);
    cpm86[511] = 0x90;
    Boot nojump = dos_boot(512, 720, 9, 2);
    nojump[0] = 0x12;
    nojump[21] = 0x00;  // not a media byte either
    // 17 sectors fail by integer division: 17 / (9 * 2) is 0 cylinders. Zero heads or sectors
    // would make the divisor 0, so they have to be caught before dividing. 384 is a multiple of
    // 128 but no power of two, and 16384 is a power of two that is too large.
    const Bad bad[] = {
        {"CP/M-86 type byte", cpm86},
        {"sector size 300", dos_boot(300, 720, 9, 2)},
        {"sector size 0", dos_boot(0, 720, 9, 2)},
        {"sector size 384", dos_boot(384, 720, 9, 2)},
        {"sector size 16K", dos_boot(16384, 720, 9, 2)},
        {"no cylinders", dos_boot(512, 17, 9, 2)},
        {"no heads", dos_boot(512, 720, 9, 0)},
        {"no sectors", dos_boot(512, 720, 0, 2)},
        {"no jump, no BPB", nojump},
    };
    for (const auto &c : bad) EXPECT_EQ(dg_bpb2geom(&g, c.b.data()), DSKE_BAD_FORMAT) << c.what;
    // cpm86 would be refused as DSKE_BAD_FORMAT, so this result shows that pointers are checked
    // before the sector's contents.
    EXPECT_EQ(dg_bpb2geom(nullptr, cpm86.data()), DSKE_BAD_POINTER);
    EXPECT_EQ(dg_label2geom(&g, nullptr), DSKE_BAD_POINTER);
}

TEST(BootSectorTests, Plus3Specification) {
    DSK_GEOMETRY g{};
    Boot blank;
    blank.fill(0xE5);
    ASSERT_EQ(dg_spec2geom(&g, blank.data()), DSKE_OK);
    expect_geom(g, {40, 1, 9, 512, RATE_SD, 0x2A, 0x52, SIDES_ALT}, "never written");

    // The low two bits of byte 1 choose the sides: 0x81 gives 1, alternating heads, and 0x42 below
    // gives 2, out and back. Size code 2 means 128 << 2 = 512, and the last two bytes are the
    // gaps.
    ASSERT_EQ(dg_spec2geom(&g, plus3_spec({3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52}).data()), DSKE_OK);
    expect_geom(g, {80, 2, 9, 512, RATE_SD, 0x2A, 0x52, SIDES_ALT}, "PCW 720k");
    ASSERT_EQ(dg_spec2geom(&g, plus3_spec({0, 0x42, 80, 18, 2, 1, 3, 2, 0x1B, 0x54}).data()), DSKE_OK);
    expect_geom(g, {80, 2, 18, 512, RATE_HD, 0x1B, 0x54, SIDES_OUTBACK}, "outback HD");

    // A PCW boot sector jumps over its signature to a spec at offset 128.
    Boot pcw{};
    pcw[0] = 0xE9;
    std::memcpy(&pcw[43], "CP/M", 4);
    std::memcpy(&pcw[51], "DSK", 3);
    std::memcpy(&pcw[124], "CP/M", 4);
    const unsigned char spec[10] = {3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52};
    std::memcpy(&pcw[128], spec, 10);
    ASSERT_EQ(dg_spec2geom(&g, pcw.data()), DSKE_OK);
    EXPECT_EQ(g.dg_cylinders, 80u);
    // The specification at 128 is still intact, so the refusal shows that one wrong signature
    // letter is enough to stop it being used.
    pcw[51] = 'X';
    EXPECT_EQ(dg_spec2geom(&g, pcw.data()), DSKE_BAD_FORMAT);

    // Size code 6 is the largest accepted, 128 << 6 = 8192. Below, code 7 gives 16384, and 0x19
    // gives 128 << 25, which is 2 to the 32nd and wraps to 0 in 32 bits.
    ASSERT_EQ(dg_spec2geom(&g, plus3_spec({0, 0, 40, 1, 6}).data()), DSKE_OK);
    EXPECT_EQ(g.dg_secsize, 8192u);
    // Size codes past 8K: 16K, and a shift that leaves a size of 0.
    for (auto bad : {plus3_spec({1, 0, 40, 9, 2}), plus3_spec({0, 3, 40, 9, 2}), plus3_spec({0, 0, 0, 9, 2}),
                     plus3_spec({0, 0, 40, 0, 2}), plus3_spec({0, 0, 40, 9, 7}), plus3_spec({0, 0, 40, 9, 0x19})})
        EXPECT_EQ(dg_spec2geom(&g, bad.data()), DSKE_BAD_FORMAT);
}

TEST(BootSectorTests, LabelAndTypeByte) {
    DSK_GEOMETRY g{};
    Boot label{};
    // A label opens with printable text, then has the sector size at 14, sectors at 16, cylinders
    // at 18 and heads at 22. The cylinder count is stored, not derived from a total as in the DOS
    // block.
    std::memcpy(label.data(), "APRICOT ", 8);
    ferrule::put_le16(&label[14], 512);
    ferrule::put_le16(&label[16], 18);
    ferrule::put_le16(&label[18], 80);
    label[22] = 2;
    ASSERT_EQ(dg_label2geom(&g, label.data()), DSKE_OK);
    expect_geom(g, {80, 2, 18, 512, RATE_HD, 0x1B, 0x50, SIDES_ALT}, "label");
    label[3] = 0x1F;
    EXPECT_EQ(dg_label2geom(&g, label.data()), DSKE_BAD_FORMAT);

    // Printable text is a label too, but its "geometry" is not a disc's.
    Boot basic{};
    // The text check passes, so the numbers must fail. Offset 14 holds O and a quote, 0x224F =
    // 8783 as a sector size, and offset 18 holds GO, 0x4F47 = 20295 cylinders.
    const char text[] = "10 PRINT \"HELLO\": GOTO 10";
    std::memcpy(basic.data(), text, sizeof text - 1);
    EXPECT_EQ(dg_label2geom(&g, basic.data()), DSKE_BAD_FORMAT) << g.dg_cylinders << " cylinders";
    struct LabelCase {
        const char *what;
        uint16_t size, sectors, cylinders;
    };
    for (const LabelCase &c : {LabelCase{"sector size 0", 0, 18, 80}, LabelCase{"sector size 300", 300, 18, 80},
                               LabelCase{"sector size 16K", 16384, 18, 80}, LabelCase{"no cylinders", 512, 18, 0}}) {
        Boot b = label;
        b[3] = 'I';
        ferrule::put_le16(&b[14], c.size);
        ferrule::put_le16(&b[16], c.sectors);
        ferrule::put_le16(&b[18], c.cylinders);
        EXPECT_EQ(dg_label2geom(&g, b.data()), DSKE_BAD_FORMAT) << c.what;
    }

    const std::pair<unsigned char, dsk_format_t> rows[] = {
        {0x00, FMT_160K}, {0x01, FMT_320K}, {0x0C, FMT_1200F}, {0x10, FMT_360K},
        {0x40, FMT_360K}, {0x11, FMT_720K}, {0x48, FMT_720F},  {0x90, FMT_1440F},
    };
    for (auto [byte, row] : rows) {
        Boot b{};
        b[511] = byte;
        DSK_GEOMETRY want;
        dsk_std_format(&want, row, nullptr, nullptr);
        ASSERT_EQ(dg_typebyte2geom(&g, b.data()), DSKE_OK) << int(byte);
        // Comparing the whole structure takes in the fields expect_geom leaves out, such as
        // dg_secbase.
        EXPECT_EQ(std::memcmp(&g, &want, sizeof g), 0) << int(byte);
    }
    Boot other{};
    other[511] = 0x02;
    EXPECT_EQ(dg_typebyte2geom(&g, other.data()), DSKE_BAD_FORMAT);
}

// Probing through a driver that reads headers only at one rate and mode.
struct ProbeCase {
    const char *what;
    // Rate and mode at which the disc's headers can be read. want.rate can differ, as when a CPC
    // disc is found at HD but reported as SD.
    dsk_rate_t rate;
    bool fm;
    dsk_psect_t base;
    unsigned secs, size;
    void (*fill)(testdrv::Disc &);
    dsk_err_t result;
    Expect want;
};

void no_fill(testdrv::Disc &) {}
// The second sector on the track holds the count, high byte first; 800 / 10 sectors a track gives
// 80 cylinders.
void bbc_800(testdrv::Disc &d) {
    auto &s = d.tracks[{0, 0}][1].data;
    s[6] = 3;  // 0x320 = 800 sectors: 80 tracks
    s[7] = 0x20;
}
void bbc_bad(testdrv::Disc &d) { d.tracks[{0, 0}][1].data[7] = 0x99; }
// The count is 24 bits, low byte first, at 252 to 254 of the first sector: 1280 / 16 = 80
// cylinders on one head.
void acorn_1280(testdrv::Disc &d) { ferrule::put_le24(&d.tracks[{0, 0}][0].data[252], 1280); }
void adfs_e(testdrv::Disc &d) {
    const unsigned char sig[4] = {0x0A, 0x05, 0x02, 0x02};
    std::memcpy(&d.tracks[{0, 0}][0].data[4], sig, 4);
}
void dos_720(testdrv::Disc &d) {
    const Boot b = dos_boot(512, 1440, 9, 2);
    d.tracks[{0, 0}][0].data.assign(b.begin(), b.end());
}

TEST(Probe, HeaderSearchAndSizeBranches) {
    const ProbeCase cases[] = {
        {"CPC data from its header",
         RATE_SD,
         false,
         0xC1,
         9,
         512,
         no_fill,
         DSKE_OK,
         {40, 1, 9, 512, RATE_SD, 0x2A, 0x52, SIDES_ALT}},
        {"CPC system at HD",
         RATE_HD,
         false,
         0x41,
         9,
         512,
         no_fill,
         DSKE_OK,
         {40, 1, 9, 512, RATE_SD, 0x2A, 0x52, SIDES_ALT}},
        {"DOS 720k found at DD keeps DD",
         RATE_DD,
         false,
         1,
         9,
         512,
         dos_720,
         DSKE_OK,
         {80, 2, 9, 512, RATE_DD, 0x2A, 0x52, SIDES_ALT}},
        {"BBC 200k in FM",
         RATE_SD,
         true,
         0,
         10,
         256,
         bbc_800,
         DSKE_OK,
         {80, 1, 10, 256, RATE_SD, 0x2A, 0x50, SIDES_ALT}},
        {"BBC with a bad count", RATE_SD, true, 0, 10, 256, bbc_bad, DSKE_BAD_FORMAT, {}},
        {"Acorn 320k",
         RATE_SD,
         false,
         0,
         16,
         256,
         acorn_1280,
         DSKE_OK,
         {80, 1, 16, 256, RATE_SD, 0x12, 0x60, SIDES_OUTOUT}},
        {"Acorn with no count", RATE_SD, false, 0, 16, 256, no_fill, DSKE_BAD_FORMAT, {}},
        {"Acorn 800k (ADFS E)",
         RATE_SD,
         false,
         0,
         5,
         1024,
         adfs_e,
         DSKE_OK,
         {80, 2, 5, 1024, RATE_SD, 0x04, 0x05, SIDES_ALT}},
        {"Acorn 1600k at HD",
         RATE_HD,
         false,
         0,
         10,
         1024,
         no_fill,
         DSKE_OK,
         {80, 2, 10, 1024, RATE_HD, 0x04, 0x05, SIDES_ALT}},
        {"128-byte sectors", RATE_SD, false, 1, 26, 128, no_fill, DSKE_BAD_FORMAT, {}},
    };
    for (const auto &c : cases) {
        testdrv::Disc disc;
        disc.rate = c.rate;
        disc.fm = c.fm;
        for (dsk_pcyl_t cyl = 0; cyl < 2; ++cyl)
            for (dsk_phead_t h = 0; h < 2; ++h) disc.add_track(cyl, h, c.base, c.secs, c.size, 0);
        // Has to follow add_track, since the fill functions index sectors that must already exist.
        c.fill(disc);
        DSK_PDRIVER dsk = testdrv::open(disc);
        DSK_GEOMETRY g;
        EXPECT_EQ(dsk_getgeom(dsk, &g), c.result) << c.what;
        if (c.result == DSKE_OK) expect_geom(g, c.want, c.what);
        dsk_close(&dsk);
    }
}

// The first sector number, 0xC1, is enough to settle the format, so t_read must not be reached;
// the disc's counter would show a single call.
TEST(Probe, CpcDiscNeverReadsBootSector) {
    testdrv::Disc disc;
    disc.add_track(0, 0, 0xC1, 9, 512);
    DSK_PDRIVER dsk = testdrv::open(disc);
    DSK_GEOMETRY g;
    ASSERT_EQ(dsk_getgeom(dsk, &g), DSKE_OK);
    EXPECT_EQ(g.dg_secbase, 0xC1u);
    EXPECT_EQ(disc.reads, 0);
    dsk_close(&dsk);
}

TEST(Probe, UnformattedAndUnreadableDiscs) {
    // t_secid counts a call before it looks for a track, and with no tracks it fails at the
    // matching rate too, so the search runs through its fallbacks.
    testdrv::Disc empty;
    DSK_PDRIVER dsk = testdrv::open(empty);
    DSK_GEOMETRY g;
    EXPECT_EQ(dsk_getgeom(dsk, &g), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(empty.secids, 4);  // SD, HD, DD, then FM
    dsk_close(&dsk);

    // Without sector IDs the boot sector is read with row 0's geometry.
    testdrv::Disc failing;
    failing.add_track(0, 0, 1, 9, 512);
    // t_read tests fail_with before rate and mode, so this error comes back whatever geometry the
    // boot sector is read with, and the probe has to pass it on.
    failing.fail_with = DSKE_DATA_ERROR;
    dsk = testdrv::open(failing, testdrv::dc_test_nosecid);
    EXPECT_EQ(dsk_getgeom(dsk, &g), DSKE_DATA_ERROR);
    dsk_close(&dsk);
    EXPECT_EQ(dsk_getgeom(nullptr, &g), DSKE_BAD_POINTER);
}

}  // namespace
