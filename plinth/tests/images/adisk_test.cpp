// APRIDISK images: items, run-length sectors, comments, and the file written
// back on close.
#include "format_util.h"

using namespace imgtest;
using namespace fmttest;

namespace {

constexpr uint32_t kDeleted = 0xE31D0000, kSector = 0xE31D0001, kComment = 0xE31D0002, kCreator = 0xE31D0003;
// Stored data is the sector as it stands. Run-length data is a series of three-byte runs, a 16-bit
// count with the low byte first and then the byte to repeat.
constexpr uint16_t kStored = 0x9E90, kRle = 0x3E5A;

Bytes signature() {
    Bytes b(128, 0);
    // The text is 22 characters and two control bytes, 24 in all. The rest of the 128-byte block
    // stays zero.
    std::memcpy(b.data(), "ACT Apricot disk image\x1a\x04", 24);
    return b;
}

// The braced lists in the tests follow this field order, with the cylinder first: {kSector,
// kStored, s2, 1, 1, 9, 20} is cylinder 1, head 1, sector 9 with a 20-byte header. In the file,
// head and sector come before the cylinder.
struct Item {
    uint32_t type;
    uint16_t compression;
    Bytes data;
    uint16_t cyl = 0;
    uint8_t head = 0, sector = 0;
    uint16_t header_size = 16;
};

void put_item(Bytes &out, const Item &it) {
    append32(out, it.type);
    append16(out, it.compression);
    append16(out, it.header_size);
    // This is the length as stored, not as expanded: a 512-byte sector held as one run has 3 here.
    append32(out, uint32_t(it.data.size()));
    append(out, {it.head, it.sector});
    append16(out, it.cyl);
    // The fields above take 16 bytes, and a longer header is padded with 0xAA. header_size must
    // not be below 16, or this resize would cut off fields just written.
    out.resize(out.size() + it.header_size - 16, 0xAA);
    append(out, it.data);
}

Bytes adisk(const std::vector<Item> &items) {
    Bytes out = signature();
    for (const Item &it : items) put_item(out, it);
    return out;
}

// The closing NUL is part of the item's data, so "x" becomes two bytes.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s) + 1); }

// A step of 3 gives 256 different values before repeating, so for the sizes used here the data is
// never uniform and the driver must write it as a stored item, not a run.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 3);
    return b;
}

}  // namespace

TEST(Apridisk, ReadsEveryKindOfItem) {
    TempDir dir;
    const std::string name = dir / "disc.dsk";
    const Bytes s1 = pattern(512, 1), s2 = pattern(512, 2);
    // The deleted item has the same address as the run-length sector after it, so reading 0/0/2
    // also shows that deleted data is not served.
    write_all(name, adisk({
                        {kCreator, kStored, text("someone")},
                        {kSector, kStored, s1, 0, 0, 1},
                        {kDeleted, kStored, pattern(512, 9), 0, 0, 2},
                        {kSector, kRle, {0x00, 0x01, 0x11, 0x00, 0x01, 0x22}, 0, 0, 2},  // 256 x 0x11, 256 x 0x22
                        {kSector, kStored, s2, 1, 1, 9, 20},                             // 4 header bytes skipped
                        {kComment, kStored, text("line one\rline two\r\nline three")},
                    }));
    Disc disc;
    // No type is named, so the library has to recognise the file itself, and the driver name below
    // shows which one it chose.
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(disc.d), "apridisk");
    DSK_GEOMETRY g = geometry(2, 2);
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, s1);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 2), DSKE_OK);
    Bytes runs = fill(256, 0x11);
    append(runs, fill(256, 0x22));
    EXPECT_EQ(buf, runs);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 1, 9), DSKE_OK);
    EXPECT_EQ(buf, s2);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 3), DSKE_NO_ADDRESS_MARK);
    char *comment = nullptr;
    ASSERT_EQ(dsk_get_comment(disc.d, &comment), DSKE_OK);
    // Only the lone carriage return turns into a newline. The CR LF pair comes through as it was.
    EXPECT_STREQ(comment, "line one\nline two\r\nline three");
}

TEST(Apridisk, DamagedFilesAreRejected) {
    TempDir dir;
    const Item good{kSector, kStored, pattern(512, 0), 0, 0, 1};
    Bytes cut = adisk({good});
    // One byte goes, so the header still promises 512 bytes where 511 remain.
    cut.pop_back();
    Bytes tail = adisk({good});
    tail.resize(tail.size() + 15, 0);  // an item header cut short ends the image
    Bytes deleted_cut = adisk({good, {kDeleted, kStored, pattern(512, 0)}});
    // The deleted item keeps 412 of its 512 bytes. This is accepted, unlike the same damage to a
    // live sector.
    deleted_cut.resize(deleted_cut.size() - 100);
    struct Case {
        const char *what;
        Bytes file;
        dsk_err_t err;
    };
    // Most bad items follow a good one, so the failure comes from the later item and not from the
    // check on the first. The two runs of 0xFFFF would expand to 131070 bytes. In the part-run
    // case the first three bytes already give 512 bytes of 7, and the single byte left over is
    // dropped.
    const Case cases[] = {
        {"signature only", signature(), DSKE_REJECTED},
        {"wrong signature",
         [] {
             Bytes b = adisk({{kSector, kStored, {1}}});
             b[3] = 'X';
             return b;
         }(),
         DSKE_REJECTED},
        {"bad first type", adisk({{0xE31D0004, kStored, {1}}}), DSKE_REJECTED},
        {"bad later type", adisk({good, {0x12345678, kStored, {1}}}), DSKE_REJECTED},
        {"bad compression", adisk({good, {kSector, 0x1234, {1}}}), DSKE_REJECTED},
        {"run item of 2 bytes", adisk({good, {kSector, kRle, {1, 0}}}), DSKE_REJECTED},
        {"data cut short", cut, DSKE_REJECTED},
        {"header cut short", tail, DSKE_OK},
        {"deleted item cut short", deleted_cut, DSKE_OK},
        {"sector expands past 32k", adisk({{kSector, kRle, {0xFF, 0xFF, 1, 0xFF, 0xFF, 2}}}), DSKE_REJECTED},
        {"part-run ignored", adisk({{kSector, kRle, {0x00, 0x02, 7, 0x00}, 0, 0, 1}}), DSKE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir / "case.dsk";
        write_all(name, c.file);
        Disc disc;
        EXPECT_EQ(dsk_open(&disc.d, name.c_str(), "apridisk", nullptr), c.err);
        // A rejected open leaves the handle null. Every accepted case holds sector 0/0/1, so the
        // read below applies to all of them.
        if (!disc.d) continue;
        DSK_GEOMETRY g = geometry();
        Bytes buf(512);
        EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    }
}

// What the driver writes: the signature, its creator item, one item per
// sector (a run for a sector of one repeated byte), then the comment with
// lone carriage returns.
TEST(Apridisk, WrittenBackItemByItem) {
    TempDir dir;
    const std::string name = dir / "new.dsk";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "apridisk", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(1, 1);
    g.dg_sectors = 2;
    ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0xE5), DSKE_OK);
    const Bytes data = pattern(512, 5);
    // Formatting made both sectors uniform, and this write changes only the second, so the file
    // should hold one run and one stored item.
    ASSERT_EQ(dsk_pwrite(disc.d, &g, data.data(), 0, 0, 2), DSKE_OK);
    ASSERT_EQ(dsk_set_comment(disc.d, "one\ntwo\r\nthree"), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);

    // The run count 0x00, 0x02 is 512. The creator text is spelled out in three tests, which must
    // change together if the driver's text does.
    const Bytes expected = adisk({
        {kCreator, kStored, text("PLINTH v1.1.12")},
        {kSector, kRle, {0x00, 0x02, 0xE5}, 0, 0, 1},
        {kSector, kStored, data, 0, 0, 2},
        {kComment, kStored, text("one\rtwo\r\nthree")},
    });
    EXPECT_EQ(read_all(name), expected);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.dsk"});

    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, fill(512, 0xE5));
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 2), DSKE_OK);
    EXPECT_EQ(buf, data);
    char *comment = nullptr;
    ASSERT_EQ(dsk_get_comment(disc.d, &comment), DSKE_OK);
    EXPECT_STREQ(comment, "one\ntwo\r\nthree");
}

TEST(Apridisk, NewImageClosedAtOnce) {
    TempDir dir;
    const std::string name = dir / "empty.dsk";
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), "apridisk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    // The creator item is written even with no sectors, so the file is more than the bare
    // signature that DamagedFilesAreRejected expects to be refused.
    EXPECT_EQ(read_all(name), adisk({{kCreator, kStored, text("PLINTH v1.1.12")}}));
}

TEST(Apridisk, UnchangedImageIsNotRewritten) {
    TempDir dir;
    const std::string name = dir / "keep.dsk";
    // The creator item comes last here and has foreign text. A rewrite would put the driver's own
    // creator item first, so equal bytes prove that none took place.
    const Bytes file = adisk({{kSector, kStored, pattern(512, 1), 0, 0, 1}, {kCreator, kStored, text("x")}});
    write_all(name, file);
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry();
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    EXPECT_EQ(read_all(name), file);
}

TEST(Apridisk, SectorIdsWalkTheTrack) {
    TempDir dir;
    const std::string name = dir / "ids.dsk";
    write_all(name, adisk({
                        {kCreator, kStored, text("x")},
                        {kSector, kStored, pattern(512, 1), 3, 1, 7},
                        {kSector, kStored, pattern(256, 2), 4, 0, 1},
                        {kSector, kStored, pattern(256, 3), 3, 1, 2},
                    }));
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(5, 2);
    // The walk follows the order of items in the file, skips the one for cylinder 4, and starts
    // again after the last match: 7, 2, then 7. The handle keeps the position between calls.
    const dsk_psect_t expected[] = {7, 2, 7};
    const uint32_t sizes[] = {512, 256, 512};
    for (int i = 0; i < 3; ++i) {
        DSK_FORMAT id{};
        ASSERT_EQ(dsk_psecid(disc.d, &g, 3, 1, &id), DSKE_OK);
        EXPECT_EQ(id.fmt_cylinder, 3u);
        EXPECT_EQ(id.fmt_head, 1u);
        EXPECT_EQ(id.fmt_sector, expected[i]);
        EXPECT_EQ(id.fmt_secsize, sizes[i]);
    }
    DSK_FORMAT id;
    EXPECT_EQ(dsk_psecid(disc.d, &g, 3, 0, &id), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 4, 0), DSKE_OK);
    // Cylinder 4 head 1 lies within the geometry of 5 cylinders and 2 heads, yet the seek fails
    // because no item has that address.
    EXPECT_EQ(dsk_pseek(disc.d, &g, 4, 1), DSKE_SEEK_FAIL);  // no sectors there
    EXPECT_EQ(dsk_pseek(disc.d, &g, 5, 0), DSKE_SEEK_FAIL);  // outside the geometry
}

// Sector 0 of cylinder 0 after a creator item is found, not taken for the
// creator's empty slot; a sector stored shorter than asked reads with a data
// error and cannot be written.
TEST(Apridisk, SectorSizesAndEmptySlots) {
    TempDir dir;
    const std::string name = dir / "odd.dsk";
    const Bytes s0 = pattern(512, 4), small = pattern(256, 6);
    write_all(
        name,
        adisk({{kCreator, kStored, text("x")}, {kSector, kStored, s0, 0, 0, 0}, {kSector, kStored, small, 0, 0, 1}}));
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry();
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 0), DSKE_OK);
    EXPECT_EQ(buf, s0);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_DATA_ERROR);
    Bytes expected = small;
    // Along with the error, the buffer gets the 256 stored bytes and then 0xE5 up to the size
    // asked for.
    append(expected, fill(256, 0xE5));
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(dsk_pwrite(disc.d, &g, buf.data(), 0, 0, 1), DSKE_BAD_PARAMETER);
    g.dg_secsize = 256;
    EXPECT_EQ(dsk_pwrite(disc.d, &g, s0.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    // Only 256 bytes were read this time. The rest of the buffer is left over from the earlier
    // read, so it is not compared.
    EXPECT_TRUE(std::equal(s0.begin(), s0.begin() + 256, buf.begin()));
}

// A uniform sector longer than a run can count is written back stored, not
// as a run whose count has wrapped.
TEST(Apridisk, LongUniformSectorIsWrittenStored) {
    TempDir dir;
    const std::string name = dir / "long.dsk";
    // The sector is given as stored data, for which 70000 bytes are accepted. The 32k limit in
    // DamagedFilesAreRejected was met by a run-length item.
    write_all(name,
              adisk({{kSector, kStored, fill(70000, 0x11), 0, 0, 1}, {kSector, kStored, pattern(512, 1), 0, 0, 2}}));
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry();
    Bytes buf(512, 0x22);
    // Changing sector 2 is what makes the close rewrite the file, and the long sector is written
    // again with it. As a 16-bit count, 70000 would wrap to 4464.
    ASSERT_EQ(dsk_pwrite(disc.d, &g, buf.data(), 0, 0, 2), DSKE_OK);
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
    EXPECT_EQ(read_all(name), adisk({{kCreator, kStored, text("PLINTH v1.1.12")},
                                     {kSector, kStored, fill(70000, 0x11), 0, 0, 1},
                                     {kSector, kRle, {0x00, 0x02, 0x22}, 0, 0, 2}}));
}
