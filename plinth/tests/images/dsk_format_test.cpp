// Creating and formatting DSK and Extended DSK images: the bytes of fresh
// images, growth track by track, and refusals that leave the disc block alone.
#include <gtest/gtest.h>

#include "image_util.h"

using namespace imgtest;

namespace {

// Creates and formats DSK and Extended DSK images through the library and checks the resulting
// files at fixed offsets: a 256-byte disc block, then tracks of a 256-byte block plus sector data,
// 4864 bytes for nine sectors of 512. Most checks run for both types, which differ in where track
// and sector sizes are kept. Tracks are laid down in cylinder and head order, because a new one
// can only go where no existing data has to move. Several tests read the file while the handle is
// still open, so a format must have reached the file when the call returns.
struct Disc {
    DSK_PDRIVER d = nullptr;
    // Runs after the explicit closes in the tests too, so it relies on the handle being null once
    // dsk_close has succeeded.
    ~Disc() {
        if (d) dsk_close(&d);
    }
};

// Formats cylinders [from, to) on `heads` heads, cylinder by cylinder.
dsk_err_t format_range(DSK_PDRIVER d, DSK_GEOMETRY g, dsk_pcyl_t from, dsk_pcyl_t to, dsk_phead_t heads) {
    for (dsk_pcyl_t c = from; c < to; ++c)
        for (dsk_phead_t h = 0; h < heads; ++h)
            if (dsk_err_t e = dsk_ptrack_autoformat(d, &g, c, h, 0xE5); e != DSKE_OK) return e;
    return DSKE_OK;
}

// Nine sectors of 512 bytes with IDs 0xC1 to 0xC9, instead of counting from 1.
DSK_GEOMETRY cpc_data() {
    DSK_GEOMETRY g{};
    dsk_std_format(&g, FMT_CPCDATA, nullptr, nullptr);
    return g;
}

}  // namespace

TEST(DskCreate, EmptyImageIsOneDiscBlock) {
    TempDir dir;
    for (const char *type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const std::string name = dir / (std::string("new.") + type);
        Disc disc;
        ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
        const Bytes b = read_all(name);
        ASSERT_EQ(b.size(), 256u);
        const char *sig = std::string(type) == "dsk" ? "MV - CPCEMU Disk-File\r\nDisk-Info\r\n"
                                                     : "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
        // Both signatures are 34 bytes long, so the creator field follows at 0x22 in either type.
        EXPECT_EQ(std::string(b.begin(), b.begin() + 34), sig);
        // The explicit length of 9 keeps the closing NUL in the comparison.
        EXPECT_EQ(std::string(b.begin() + 0x22, b.begin() + 0x2B), std::string("(PLINTH)\0", 9));
        // This covers the track and side counts at 0x30 and 0x31 as well as the size fields: all
        // are zero until a track is formatted.
        EXPECT_TRUE(std::all_of(b.begin() + 0x2B, b.end(), [](uint8_t v) { return v == 0; }));
    }
}

TEST(DskFormat, FortyTrackCpcDataImage) {
    TempDir dir;
    for (const char *type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const bool ext = std::string(type) == "edsk";
        const std::string name = dir / (std::string("cpc.") + type);
        Disc disc;
        ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        DSK_GEOMETRY g = cpc_data();
        g.dg_cylinders = 1;  // the driver raises it as the image grows
        for (dsk_pcyl_t c = 0; c < 40; ++c) ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, c, 0, 0xE5), DSKE_OK);
        EXPECT_EQ(g.dg_cylinders, 40u);
        EXPECT_EQ(g.dg_heads, 1u);
        ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);

        const Bytes b = read_all(name);
        ASSERT_EQ(b.size(), 256u + 40 * 4864);
        EXPECT_EQ(b[0x30], 40);
        EXPECT_EQ(b[0x31], 1);
        // A DSK has one track size for the whole image here. An Extended DSK leaves it zero and
        // gives each track a byte in the table at 0x34, in units of 256: 0x13 is 19, and 19 * 256
        // = 4864.
        EXPECT_EQ(ferrule::le16(&b[0x32]), ext ? 0 : 4864);
        // The 204 entries fill the disc block to its end, 0x34 + 204 = 256. Those past track 39
        // must be zero.
        for (size_t i = 0; i < 204; ++i) ASSERT_EQ(b[0x34 + i], ext && i < 40 ? 0x13 : 0) << i;

        // Track 1's block and data.
        const uint8_t *t = &b[256 + 4864];
        EXPECT_EQ(std::string(t, t + 12), "Track-Info\r\n");
        const uint8_t fields[] = {1, 0, 1, 2, 2, 9, 0x52, 0xE5};  // cyl side rate mode N count gap filler
        EXPECT_EQ(Bytes(t + 0x10, t + 0x18), Bytes(fields, fields + 8));
        for (int s = 0; s < 9; ++s) {
            const uint8_t *e = t + 0x18 + 8 * s;
            // An entry holds cylinder, head, sector ID, size code, two status bytes and a
            // little-endian stored length. Size code 2 means 128 << 2 = 512 bytes; only the
            // Extended type also stores that length, as 00 02.
            const uint8_t want[] = {1, 0, uint8_t(0xC1 + s), 2, 0, 0, 0, uint8_t(ext ? 2 : 0)};
            EXPECT_EQ(Bytes(e, e + 8), Bytes(want, want + 8)) << s;
        }
        EXPECT_TRUE(std::all_of(t + 256, t + 4864, [](uint8_t v) { return v == 0xE5; }));
    }
}

TEST(DskFormat, EverySectorSurvivesCloseAndReopen) {
    TempDir dir;
    for (const char *type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const std::string name = dir / (std::string("rt.") + type);
        DSK_GEOMETRY g = geometry(40, 2);
        {
            Disc disc;
            ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
            ASSERT_EQ(format_range(disc.d, g, 0, 40, 2), DSKE_OK);
            Bytes buf(512);
            // 40 cylinders, 2 heads and 9 sectors make 720 logical sectors. Each starts 7 higher
            // than the one before, so neighbours swapped or shifted would show: sector 300 starts
            // at 2100 mod 256 = 52.
            for (dsk_lsect_t s = 0; s < 720; ++s) {
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(s * 7 + i);
                ASSERT_EQ(dsk_lwrite(disc.d, &g, buf.data(), s), DSKE_OK) << s;
            }
            // Closed explicitly so that its result is checked, which the destructor does not do.
            ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
        }
        Disc disc;
        // No type is given, so the driver must be recognised from the file's content.
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
        EXPECT_STREQ(dsk_driver_name(disc.d), type);
        Bytes buf(512);
        for (dsk_lsect_t s = 0; s < 720; ++s) {
            ASSERT_EQ(dsk_lread(disc.d, &g, buf.data(), s), DSKE_OK) << s;
            for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], uint8_t(s * 7 + i)) << s << " " << i;
        }
    }
}

TEST(DskFormat, CpcDataDiscProbesFromItsSectorIds) {
    TempDir dir;
    const std::string name = dir / "probe.dsk";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "edsk", nullptr), DSKE_OK);
    ASSERT_EQ(format_range(disc.d, cpc_data(), 0, 40, 1), DSKE_OK);
    DSK_GEOMETRY g;
    // Nothing passes the geometry in here; it has to be worked out from the formatted disc.
    ASSERT_EQ(dsk_getgeom(disc.d, &g), DSKE_OK);
    EXPECT_EQ(g.dg_secbase, 0xC1u);
    EXPECT_EQ(g.dg_cylinders, 40u);
}

TEST(DskDetect, EachFileGoesToItsOwnClass) {
    TempDir dir;
    const Track t{0, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0xAA)}};
    write_all(dir / "a.dsk", dsk_image({t}, 1, 256 + 512));
    write_all(dir / "a.edsk", edsk_image({t}, 1));
    write_all(dir / "a.img", fill(1024, 0xE5));
    Bytes head = dsk_image({t}, 1, 768);
    // The cut leaves the 34-byte signature whole but the disc block short of its 256 bytes, which
    // must be enough to reject the file.
    head.resize(100);
    write_all(dir / "short.dsk", head);

    struct Row {
        const char *file, *type;
        dsk_err_t err;
        const char *driver;
    };
    // A forced type is not replaced by another that would fit, and type names are case-sensitive.
    // The file without a signature falls to the raw driver.
    const Row rows[] = {
        {"a.dsk", nullptr, DSKE_OK, "dsk"},           {"a.edsk", nullptr, DSKE_OK, "edsk"},
        {"a.img", nullptr, DSKE_OK, "raw"},           {"a.edsk", "dsk", DSKE_REJECTED, nullptr},
        {"a.dsk", "edsk", DSKE_REJECTED, nullptr},    {"a.dsk", "DSK", DSKE_NO_DRIVER, nullptr},
        {"short.dsk", "dsk", DSKE_REJECTED, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.file) + " as " + (r.type ? r.type : "(any)"));
        Disc disc;
        EXPECT_EQ(dsk_open(&disc.d, (dir / r.file).c_str(), r.type, nullptr), r.err);
        if (r.driver)
            EXPECT_STREQ(dsk_driver_name(disc.d), r.driver);
        else
            EXPECT_EQ(disc.d, nullptr);
    }
}

// Each refusal must leave the file untouched and the disc block in memory as
// it was: a later successful format writes the block out again, so a change
// that leaked into memory would show in the file then.
TEST(DskFormat, RefusalsLeaveTheDiscBlockAsItWas) {
    struct Row {
        const char *what;
        const char *type;
        dsk_pcyl_t cyls;  // formatted beforehand, one head
        dsk_pcyl_t c;
        dsk_phead_t h;
        dsk_psect_t sectors;  // of 512 bytes, for the refused format
        dsk_err_t err;
    };
    // Turning a one-sided image two-sided would move cylinder 1 from track index 1 to 2. Ten
    // sectors need 256 + 5120 = 5376 bytes, more than the 4864 of a DSK track or of the slot
    // before track 2. The list starts at 0x18 with 8 bytes an entry, so 29 headers fill the block
    // exactly and 30 run past it.
    const Row rows[] = {
        {"head 1 of a one-sided image with two tracks", "dsk", 2, 0, 1, 9, DSKE_READ_ONLY},
        {"head 1 of a one-sided edsk with two tracks", "edsk", 2, 0, 1, 9, DSKE_READ_ONLY},
        {"cylinder 5 when the table stops at 3", "edsk", 4, 5, 0, 9, DSKE_READ_ONLY},
        {"a track larger than the dsk track size", "dsk", 3, 3, 0, 10, DSKE_READ_ONLY},
        {"an existing edsk track grown", "edsk", 3, 1, 0, 10, DSKE_READ_ONLY},
        {"more headers than the track block holds", "edsk", 3, 3, 0, 30, DSKE_OVERRUN},
        {"a third head", "dsk", 3, 0, 2, 9, DSKE_BAD_PARAMETER},
    };
    TempDir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = dir / "refuse.img";
        Disc disc;
        ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), r.type, nullptr), DSKE_OK);
        DSK_GEOMETRY g = geometry(r.cyls, 1);
        ASSERT_EQ(format_range(disc.d, g, 0, r.cyls, 1), DSKE_OK);
        const Bytes before = read_all(name);

        // The refused call gets its own copy, so whatever it does to the geometry cannot affect
        // the format that follows.
        DSK_GEOMETRY big = g;
        big.dg_sectors = r.sectors;
        std::vector<DSK_FORMAT> list(r.sectors, DSK_FORMAT{r.c, r.h, 1, 512});
        for (dsk_psect_t i = 0; i < r.sectors; ++i) list[i].fmt_sector = 1 + i;
        EXPECT_EQ(dsk_pformat(disc.d, &big, r.c, r.h, list.data(), 0xE5), r.err);
        EXPECT_EQ(read_all(name), before);

        // The next cylinder in order is a valid place in every row, so this succeeds and has the
        // disc block written out from memory.
        ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, r.cyls, 0, 0xE5), DSKE_OK);
        const Bytes after = read_all(name);
        EXPECT_EQ(after[0x30], r.cyls + 1);
        EXPECT_EQ(after[0x31], 1);
        // Compares the track size word and the table entries of the earlier tracks. It stops
        // before the new track's entry, which does change in an Extended DSK.
        EXPECT_TRUE(std::equal(before.begin() + 0x32, before.begin() + 0x34 + r.cyls, after.begin() + 0x32));
    }
}

// An image with an unformatted track between two formatted ones (as copied
// from a protected disc): a new track there would shift the data after it.
TEST(DskFormat, NoNewTrackBeforeAnExistingOne) {
    TempDir dir;
    const std::string name = dir / "gap.edsk";
    const Track t0{0, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0x11)}};
    const Track t2{2, 0, 1, 2, 2, {sector(2, 0, 1, 2, 0x22)}};
    write_all(name, edsk_image({t0, std::nullopt, t2}, 1));
    const Bytes before = read_all(name);
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(3, 1);
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 1, 0, 0xE5), DSKE_READ_ONLY);
    EXPECT_EQ(read_all(name), before);
    Bytes buf(512);
    // The refusal must also leave the open handle able to find cylinder 2 where it was.
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, fill(512, 0x22));
}

TEST(DskFormat, SecondSideOnlyWhileTheImageHasOneTrack) {
    TempDir dir;
    const std::string name = dir / "two.dsk";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "dsk", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(1, 1);
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0xE5), DSKE_OK);
    // With a single track stored, going two-sided moves nothing: cylinder 0 head 0 is index 0 with
    // one head or two. From then on the index is cylinder * 2 + head.
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 1, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 1, 0, 0xE5), DSKE_OK);
    EXPECT_EQ(g.dg_heads, 2u);
    EXPECT_EQ(g.dg_cylinders, 2u);
    const Bytes b = read_all(name);
    EXPECT_EQ(b[0x30], 2);
    EXPECT_EQ(b[0x31], 2);
    // The header counts 2 cylinders of 2 heads, yet the file holds only the three tracks formatted
    // so far.
    EXPECT_EQ(b.size(), 256u + 3 * 4864);
    EXPECT_EQ(b[256 + 2 * 4864 + 0x10], 1);  // cylinder 1 head 0 is track index 2
    // A cylinder equal to the track count is a place to format next.
    EXPECT_EQ(dsk_pseek(disc.d, &g, 2, 0), DSKE_OK);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 3, 0), DSKE_SEEK_FAIL);
}
