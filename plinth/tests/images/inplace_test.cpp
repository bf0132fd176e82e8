// MYZ80 and NanoWasp images: fixed layouts read and written in place.
#include "format_util.h"

using namespace imgtest;
using namespace fmttest;

// Follows one image from creation through a read beyond its end and a write that leaves a gap,
// then reopens it to see that the sector comes back from the file.
TEST(Myz80, NewImageGrowsAsSectorsAreWritten) {
    TempDir dir;
    const std::string name = dir / "hd.img";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "myz80", nullptr), DSKE_OK);
    // A new image is just the 256-byte header; no sector has been stored yet.
    EXPECT_EQ(read_all(name), fill(256, 0xE5));

    DSK_GEOMETRY g = geom_of(disc.d);
    EXPECT_EQ(g.dg_cylinders, 64u);
    EXPECT_EQ(g.dg_sectors, 128u);
    EXPECT_EQ(g.dg_secbase, 0u);
    EXPECT_EQ(g.dg_secsize, 1024u);
    EXPECT_EQ(g.dg_datarate, RATE_ED);

    Bytes buf(1024, 0);
    // The last sector of the last cylinder. The read succeeds and gives E5 filler, where NanoWasp
    // reports a missing address mark on an empty file.
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 63, 0, 127), DSKE_OK);  // past the file's end
    EXPECT_EQ(buf, fill(1024, 0xE5));

    Bytes data(1024);
    // Neighbouring bytes differ and none of the 256 values is missing, so the data cannot be
    // mistaken for E5 padding.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_EQ(dsk_pwrite(disc.d, &g, data.data(), 1, 0, 0), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);

    const Bytes b = read_all(name);
    // Cylinder 1 starts 128 * 1024 = 131072 bytes after the header. The write therefore pads all
    // of cylinder 0 with E5 and ends the file right after its own 1024 bytes.
    ASSERT_EQ(b.size(), 256u + 131072 + 1024);
    EXPECT_TRUE(all_are(b.data(), 256 + 131072, 0xE5));
    EXPECT_EQ(Bytes(b.end() - 1024, b.end()), data);

    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "myz80", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 0, 0), DSKE_OK);
    EXPECT_EQ(buf, data);
}

// Three files that differ only in the header: a full one, one with a single wrong byte, and one of
// 255 bytes, one short of a header.
TEST(Myz80, HeaderMustBeAllE5) {
    TempDir dir;
    Bytes img = fill(256 + 1024, 0xE5);
    const std::string good = dir / "good", bad = dir / "bad", shortf = dir / "short";
    write_all(good, img);
    // Index 199 lies well inside the 256 bytes, so a check of just the first few would miss it.
    img[199] = 0x00;
    write_all(bad, img);
    write_all(shortf, fill(255, 0xE5));
    Disc disc;
    EXPECT_EQ(dsk_open(&disc.d, good.c_str(), "myz80", nullptr), DSKE_OK);
    // Closed by hand because the same handle variable is used for the next open.
    dsk_close(&disc.d);
    EXPECT_EQ(dsk_open(&disc.d, bad.c_str(), "myz80", nullptr), DSKE_REJECTED);
    EXPECT_EQ(dsk_open(&disc.d, shortf.c_str(), "myz80", nullptr), DSKE_REJECTED);
}

// Addresses off the disc, in both drivers, fail without touching the file.
TEST(FixedGeometry, AddressesOffTheDiscAreRefused) {
    TempDir dir;
    struct Case {
        const char *type;
        dsk_pcyl_t c;
        dsk_phead_t h;
        dsk_psect_t s;
        uint32_t secsize;
        dsk_err_t err;
    };
    // Each row breaks one limit and keeps the other values valid. Myz80 numbers its sectors 0 to
    // 127, so 128 is the first one off the track; NanoWasp numbers them 1 to 10, so both 0 and 11
    // are wrong.
    const Case cases[] = {
        {"myz80", 0, 0, 128, 1024, DSKE_NO_ADDRESS_MARK},  // would reach the next cylinder
        {"myz80", 64, 0, 0, 1024, DSKE_NO_ADDRESS_MARK},   {"myz80", 0, 1, 0, 1024, DSKE_NO_ADDRESS_MARK},  // one head
        {"myz80", 0, 0, 127, 2048, DSKE_BAD_PARAMETER},    // larger than a sector
        {"nanowasp", 0, 0, 0, 512, DSKE_NO_ADDRESS_MARK},  // not in the skew table
        {"nanowasp", 0, 0, 11, 512, DSKE_NO_ADDRESS_MARK}, {"nanowasp", 40, 0, 1, 512, DSKE_NO_ADDRESS_MARK},
        {"nanowasp", 0, 2, 1, 512, DSKE_NO_ADDRESS_MARK},  {"nanowasp", 0, 0, 1, 1024, DSKE_BAD_PARAMETER},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.c) + "/" + std::to_string(k.h) + "/" +
                     std::to_string(k.s) + " size " + std::to_string(k.secsize));
        // Cases of one type share a file name, so a later case creates its image over the earlier
        // one.
        const std::string name = dir / k.type;
        Disc disc;
        ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), k.type, nullptr), DSKE_OK);
        DSK_GEOMETRY g = geom_of(disc.d);
        // The size comes from the caller's geometry, not the driver's own, so the driver has to
        // compare the two.
        g.dg_secsize = k.secsize;
        const Bytes before = read_all(name);
        // Sized for the requested sector, so even a transfer that wrongly went ahead would stay
        // inside the buffer.
        Bytes buf(k.secsize, 0x11);
        EXPECT_EQ(dsk_pwrite(disc.d, &g, buf.data(), k.c, k.h, k.s), k.err);
        EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), k.c, k.h, k.s), k.err);
        ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
        // Compared after the close, so that a write held back until then would show as well.
        EXPECT_EQ(read_all(name), before);
    }
}

// Tries the last valid cylinder and head of each driver, then the first ones beyond, and checks
// that a refused format does not grow the file.
TEST(FixedGeometry, SeeksAndFormatsStayOnTheDisc) {
    TempDir dir;
    Disc disc;
    const std::string hd = dir / "hd", nw = dir / "nw";
    ASSERT_EQ(dsk_creat(&disc.d, hd.c_str(), "myz80", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geom_of(disc.d);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 63, 0), DSKE_OK);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 64, 0), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 64, 0, 0xE5), DSKE_SEEK_FAIL);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    // Still the bare header: the format of cylinder 64 added nothing.
    EXPECT_EQ(read_all(hd).size(), 256u);

    ASSERT_EQ(dsk_creat(&disc.d, nw.c_str(), "nanowasp", nullptr), DSKE_OK);
    g = geom_of(disc.d);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 39, 1), DSKE_OK);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 40, 0), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 0, 2), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 2, 0xE5), DSKE_SEEK_FAIL);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    // A new NanoWasp image has no header, so it stays empty until something is written.
    EXPECT_EQ(read_all(nw).size(), 0u);
}

TEST(Myz80, FormatFillsTheCylinder) {
    TempDir dir;
    const std::string name = dir / "hd.img";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "myz80", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geom_of(disc.d);
    // The 0x00 filler differs from the E5 padding, so the checks below can tell formatted bytes
    // from skipped ones.
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 2, 0, 0x00), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    const Bytes b = read_all(name);
    // Cylinders 0 and 1 are padding and cylinder 2 is the formatted one, hence three cylinders
    // after the header.
    ASSERT_EQ(b.size(), 256u + 3 * 131072);
    EXPECT_TRUE(all_are(b.data(), 256 + 2 * 131072, 0xE5));
    EXPECT_TRUE(all_are(b.data() + 256 + 2 * 131072, 131072, 0x00));
}

// Reads a prepared image to check where each sector number lies within its track, and that side 0
// is stored whole before side 1.
TEST(NanoWasp, SectorsFollowTheSkewTable) {
    TempDir dir;
    const std::string name = dir / "mbee.img";
    // Each 512-byte block holds its own number.
    Bytes img(409600);
    // The number wraps at 256, but the loop below reads just blocks 30 to 39, where each value is
    // unique.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i / 512);
    write_all(name, img);
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "nanowasp", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geom_of(disc.d);
    EXPECT_EQ(g.dg_heads, 2u);
    EXPECT_EQ(g.dg_cylinders, 40u);
    EXPECT_EQ(g.dg_secbase, 1u);
    EXPECT_EQ(g.dg_datarate, RATE_DD);
    // Entry s - 1 is the block within the track that holds sector s. Sector 1 is in block 1, so on
    // cylinder 3 it is block 3 * 10 + 1 = 31 of the file; sector 4 comes first, in block 0.
    const unsigned place[] = {1, 4, 7, 0, 3, 6, 9, 2, 5, 8};
    Bytes buf(512);
    for (dsk_psect_t s = 1; s <= 10; ++s) {
        ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 3, 0, s), DSKE_OK);
        EXPECT_EQ(buf, fill(512, uint8_t(3 * 10 + place[s - 1]))) << s;
    }
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 4), DSKE_OK);
    EXPECT_EQ(buf, Bytes(img.begin(), img.begin() + 512));
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 1, 1), DSKE_OK);
    // Side 1 starts after 40 * 10 = 400 blocks, and sector 1 is one block further: 401 * 512 =
    // 205312.
    EXPECT_EQ(buf, Bytes(img.begin() + 205312, img.begin() + 205312 + 512));
}

TEST(NanoWasp, FormatPadsTheFileUpToTheTrack) {
    TempDir dir;
    const std::string name = dir / "mbee.img";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "nanowasp", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geom_of(disc.d);
    Bytes buf(512);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_NO_ADDRESS_MARK);  // empty file
    // Cylinder 2 on side 0 starts at 2 * 10 * 512 = 10240. The gap before it is filled with E5 and
    // the track adds 5120 bytes, 15360 in all.
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 2, 0, 0x42), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    const Bytes b = read_all(name);
    ASSERT_EQ(b.size(), 15360u);
    EXPECT_TRUE(all_are(b.data(), 10240, 0xE5));
    EXPECT_TRUE(all_are(b.data() + 10240, 5120, 0x42));
}
