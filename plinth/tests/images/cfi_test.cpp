// CFI images: track records, run and literal blocks, and the file written
// back on close.
#include "format_util.h"

using namespace imgtest;
using namespace fmttest;

namespace {

// Builds CFI files by hand from length words and blocks, then holds the driver to them both ways:
// images it writes are compared byte for byte, and hand-made files are opened and read. The
// builders nest, blocks being joined first and then wrapped in one record per track. Tracks carry
// no numbers of their own and follow cylinder by cylinder, head by head, so position alone
// identifies them. Written files are read after dsk_close, when their content is complete.
Bytes record(const Bytes &blocks) {
    Bytes out = {uint8_t(blocks.size()), uint8_t(blocks.size() >> 8)};
    append(out, blocks);
    return out;
}

// The top bit of the count word marks a run, which leaves 15 bits for the length, so count must
// not exceed 32767. For 5120, or 0x1400, the bytes are 00 94 and then the value.
Bytes run(uint16_t count, uint8_t v) { return {uint8_t(count), uint8_t(count >> 8 | 0x80), v}; }

// A literal has the same shape as a record: a little-endian length, then the bytes. It must stay
// under 32768 bytes, or the top bit of its length would make it a run.
Bytes literal(const Bytes &bytes) { return record(bytes); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}

// One track of one head and `sectors` sectors, written through the driver;
// the file it leaves.
Bytes written(const TempDir &dir, const Bytes &track, dsk_psect_t sectors, uint32_t secsize) {
    const std::string name = dir / "w.cfi";
    Disc disc;
    EXPECT_EQ(dsk_creat(&disc.d, name.c_str(), "cfi", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(1, 1);
    g.dg_sectors = sectors;
    g.dg_secsize = secsize;
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0), DSKE_OK);
    // The track must hold sectors * secsize bytes. Each sector is overwritten in full, so nothing
    // of the format filler 0 reaches the result.
    for (dsk_psect_t s = 0; s < sectors; ++s)
        EXPECT_EQ(dsk_pwrite(disc.d, &g, track.data() + s * secsize, 0, 0, g.dg_secbase + s), DSKE_OK);
    EXPECT_EQ(dsk_close(&disc.d), DSKE_OK);
    return read_all(name);
}

}  // namespace

TEST(Cfi, TracksAreCompressedIntoRunsAndLiterals) {
    TempDir dir;
    EXPECT_EQ(written(dir, fill(5120, 0xE5), 10, 512), Bytes({0x03, 0x00, 0x00, 0x94, 0xE5}));

    // 5 equal bytes stay in a literal, 6 become a run.
    Bytes t = {1, 7, 7, 7, 7, 7, 2, 9, 9, 9, 9, 9, 9, 3};
    // The 14 bytes above grow to 128 with 114 of 0x55, which end the track as a run. Breaking a
    // literal for a run costs 3 bytes for the run and 2 for the next literal's length, so 5 equal
    // bytes gain nothing and 6 save one.
    t.resize(128, 0x55);
    EXPECT_EQ(written(dir, t, 1, 128),
              record(cat({literal({1, 7, 7, 7, 7, 7, 2}), run(6, 9), literal({3}), run(128 - 14, 0x55)})));

    // 40000 equal bytes: longer than one run can count.
    Bytes big(40000 + 32, 0x11);
    // The tail starts at 0, unlike the 0x11 before it, so the long stretch ends at exactly 40000
    // bytes and splits into 32767 + 7233.
    for (size_t i = 0; i < 32; ++i) big[40000 + i] = uint8_t(i);
    Bytes tail(big.end() - 32, big.end());
    EXPECT_EQ(written(dir, big, 1, uint32_t(big.size())),
              record(cat({run(32767, 0x11), run(7233, 0x11), literal(tail)})));
}

TEST(Cfi, ReadsTracksOfTheGeometry) {
    TempDir dir;
    const std::string name = dir / "disc.cfi";
    Bytes t1 = fill(512, 0xE5);
    for (size_t i = 0; i < 512; ++i) t1.push_back(uint8_t(i));
    // Cylinder 0 head 0, cylinder 0 head 1, cylinder 1 head 0.
    write_all(name,
              cat({record(run(1024, 0xAA)), record(cat({run(512, 0xE5), literal(Bytes(t1.begin() + 512, t1.end()))})),
                   record(run(1024, 0xCC))}));
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "cfi", nullptr), DSKE_OK);
    // With two heads, cylinder c head h is record c * 2 + h: cylinder 1 head 0 is the third
    // record, and cylinder 1 head 1 would be a fourth.
    DSK_GEOMETRY g = geometry(2, 2);
    g.dg_sectors = 2;
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 1, 2), DSKE_OK);
    EXPECT_EQ(buf, Bytes(t1.begin() + 512, t1.end()));
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, fill(512, 0xCC));
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 3), DSKE_NO_ADDRESS_MARK);  // past the track's data
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 0), DSKE_NO_ADDRESS_MARK);  // before dg_secbase
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 1, 1), DSKE_NO_ADDRESS_MARK);  // no such track
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 2, 1), DSKE_NO_ADDRESS_MARK);  // head off the geometry
    EXPECT_EQ(dsk_pseek(disc.d, &g, 1, 0), DSKE_OK);
    // The same absent track gives a seek error here but a missing address mark when read.
    EXPECT_EQ(dsk_pseek(disc.d, &g, 1, 1), DSKE_SEEK_FAIL);

    // Nine sectors: sector dg_secbase + 9 is past the end.
    const std::string nine = dir / "nine.cfi";
    write_all(nine, record(run(9 * 512, 0x00)));
    Disc d9;
    ASSERT_EQ(dsk_open(&d9.d, nine.c_str(), "cfi", nullptr), DSKE_OK);
    g = geometry();
    EXPECT_EQ(dsk_pread(d9.d, &g, buf.data(), 0, 0, 9), DSKE_OK);
    EXPECT_EQ(dsk_pread(d9.d, &g, buf.data(), 0, 0, 10), DSKE_NO_ADDRESS_MARK);
}

TEST(Cfi, MalformedRecordsAreRejected) {
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        dsk_err_t err;
    };
    // A record needs room for a block header and at least one byte. The 0x8000 word in the third
    // case is a run header with nothing after it, and the three long runs add up to 98301 bytes. A
    // lone byte after a whole record cannot hold a length word and is tolerated.
    const Case cases[] = {
        {"record of 2 bytes", {0x02, 0x00, 0x01, 0x80}, DSKE_REJECTED},
        {"record cut short", {0x05, 0x00, 0x00, 0x94, 0xE5}, DSKE_REJECTED},
        {"run without its byte", record({0x01, 0x00, 0x07, 0x00, 0x80}), DSKE_REJECTED},
        {"empty literal", record({0x00, 0x00, 0x07}), DSKE_REJECTED},
        {"literal past the record", record({0x03, 0x00, 0x07, 0x08}), DSKE_REJECTED},
        {"track past 64k", record(cat({run(32767, 1), run(32767, 2), run(32767, 3)})), DSKE_REJECTED},
        {"odd byte at the end", cat({record(run(512, 1)), {0x07}}), DSKE_OK},
        {"empty file", {}, DSKE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir / "case.cfi";
        write_all(name, c.file);
        // Declared inside the loop, so an image that opened is closed before the next case
        // rewrites the same file.
        Disc disc;
        EXPECT_EQ(dsk_open(&disc.d, name.c_str(), "cfi", nullptr), c.err);
    }
}

// A track never formatted between two that were keeps its place: it is
// written as a record of no bytes, and the tracks after it stay put.
TEST(Cfi, GapsBetweenTracksKeepTheirPlace) {
    TempDir dir;
    const std::string name = dir / "gap.cfi";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "cfi", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(3, 1);
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0x10), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 2, 0, 0x12), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    // The gap is a run of zero bytes that still carries a value, 03 00 00 80 E5 in the file. A
    // literal of zero bytes would not do, as the driver rejects that on opening.
    EXPECT_EQ(read_all(name), cat({record(run(4608, 0x10)), record(run(0, 0xE5)), record(run(4608, 0x12))}));

    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "cfi", nullptr), DSKE_OK);
    Bytes buf(512);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 0, 1), DSKE_NO_ADDRESS_MARK);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, fill(512, 0x12));
}

TEST(Cfi, FormatRefusesTracksTooLongToStore) {
    TempDir dir;
    const std::string name = dir / "big.cfi";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "cfi", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry();
    g.dg_sectors = 8;
    g.dg_secsize = 16384;
    // Eight sectors of 16384 bytes make 131072, twice 64K.
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0xE5), DSKE_BAD_PARAMETER);
    g = geometry();
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 1, 0xE5), DSKE_SEEK_FAIL);  // head off the geometry
    // The low 16 bits of 0x20000 are zero, so a cylinder cut to 16 bits would pass as cylinder 0.
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0x20000, 0, 0xE5), DSKE_SEEK_FAIL);
}
