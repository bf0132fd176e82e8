// CopyQM images, made by the encoder in qm_encoder.h: header and its byte
// sum, comment, run-length stream and the image checksum.
#include "format_util.h"
#include "qm_encoder.h"

using namespace imgtest;
using namespace fmttest;

namespace {

// Every sector different, with runs inside.
Bytes disc_image(const QmDisc &q) {
    // The cylinder count is signed, and a negative one would turn into a huge size here, so pass
    // positive counts.
    Bytes img(size_t(q.cylinders) * q.heads * q.sectors * q.secsize);
    // In each 64 bytes the first 40 repeat the sector's number and the other 24 change at every
    // step, so the encoder has to emit both fill blocks and literals.
    for (size_t i = 0; i < img.size(); ++i) img[i] = i % 64 < 40 ? uint8_t(i / q.secsize) : uint8_t(i * 13);
    return img;
}

}  // namespace

// Takes a whole image through the encoder and the driver, then checks the comment, the geometry,
// each sector, the limits of the disc and the refusal of changes.
TEST(CopyQm, EncodedImageReadsBackExactly) {
    TempDir dir;
    const std::string name = dir / "disc.cqm";
    QmDisc q;
    q.comment = "Backup of my\r\nsystem disc";
    const Bytes img = disc_image(q);
    write_all(name, qm_file(q, img));
    Disc disc;
    // No driver is named, so the open has to recognise the format by itself.
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(disc.d), "qm");
    char *comment = nullptr;
    ASSERT_EQ(dsk_get_comment(disc.d, &comment), DSKE_OK);
    EXPECT_STREQ(comment, q.comment.c_str());
    DSK_GEOMETRY g = geom_of(disc.d);
    EXPECT_EQ(g.dg_cylinders, 2u);
    EXPECT_EQ(g.dg_heads, 2u);
    EXPECT_EQ(g.dg_sectors, 9u);
    EXPECT_EQ(g.dg_secbase, 1u);
    EXPECT_EQ(g.dg_secsize, 512u);
    EXPECT_EQ(g.dg_datarate, RATE_DD);
    EXPECT_EQ(g.dg_sidedness, SIDES_ALT);
    Bytes buf(512);
    size_t offset = 0;
    // Cylinder, then head, then sector: the order in which the image stores them, so the offset
    // just moves on by 512 each time.
    for (dsk_pcyl_t c = 0; c < 2; ++c)
        for (dsk_phead_t h = 0; h < 2; ++h)
            for (dsk_psect_t s = 1; s <= 9; ++s, offset += 512) {
                ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), c, h, s), DSKE_OK);
                ASSERT_TRUE(std::equal(buf.begin(), buf.end(), img.begin() + long(offset))) << c << h << s;
            }
    // The disc has cylinders 0 and 1, heads 0 and 1, and sectors 1 to 9; each of these four reads
    // steps just outside one of those ranges.
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 2, 0, 1), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 2, 1), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 0), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 10), DSKE_NO_ADDRESS_MARK);
    g.dg_secsize = 1024;
    buf.resize(1024);
    EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, 0, 9), DSKE_BAD_PARAMETER);  // larger than its sectors
    EXPECT_EQ(dsk_pwrite(disc.d, &g, buf.data(), 0, 0, 1), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_ptrack_autoformat(disc.d, &g, 0, 0, 0xE5), DSKE_UNSUPPORTED);
    // A second handle, because the first still holds the open image.
    Disc made;
    EXPECT_EQ(dsk_creat(&made.d, (dir / "new.cqm").c_str(), "qm", nullptr), DSKE_UNSUPPORTED);
}

// Feeds hand-made streams to the driver to fix what it accepts, what it fills in and what it
// rejects. The disc is 1 * 2 * 9 * 320 = 5760 bytes, small enough for one fill block.
TEST(CopyQm, StreamsAndChecksums) {
    TempDir dir;
    QmDisc small;
    small.cylinders = 1;
    small.sectors = 9;
    small.secsize = 320;
    const Bytes e5 = fill(5760, 0xE5);
    Bytes one_block;
    // A negative count means a fill block: -5760 is stored as 0xE980 and followed by the one byte
    // to repeat.
    append16(one_block, uint16_t(-5760));
    one_block.push_back(0xE5);
    Bytes half = e5;
    // What the stream leaves out is expected to read as F6, from byte 2880 to the end.
    std::fill(half.begin() + 2880, half.end(), 0xF6);
    Bytes half_stream;
    append16(half_stream, uint16_t(-2880));
    half_stream.push_back(0xE5);
    Bytes overlong = one_block;
    append16(overlong, 100);  // past the image: ignored
    append(overlong, fill(100, 1));
    // The count promises 100 literal bytes but 99 follow.
    Bytes cut_literal;
    append16(cut_literal, 100);
    append(cut_literal, fill(99, 1));
    Bytes no_fill_byte;
    append16(no_fill_byte, uint16_t(-10));
    // Two 16-bit counts of zero, which add nothing to the image.
    Bytes empty_blocks = {0, 0, 0, 0};
    append(empty_blocks, one_block);

    struct Case {
        const char *what;
        Bytes stream;
        uint32_t checksum;
        dsk_err_t err;
        Bytes image;
    };
    // A checksum of 0 stands for none given, so it is not compared. For the half stream the
    // checksum covers the whole image with its F6 tail, not just the bytes that were stored.
    const Case cases[] = {
        {"one fill block", one_block, qm_checksum(e5), DSKE_OK, e5},
        {"no checksum given", one_block, 0, DSKE_OK, e5},
        {"wrong checksum", one_block, qm_checksum(e5) ^ 1, DSKE_REJECTED, {}},
        {"stream stops half way", half_stream, qm_checksum(half), DSKE_OK, half},
        {"block past the image", overlong, qm_checksum(e5), DSKE_OK, e5},
        {"empty blocks", empty_blocks, 0, DSKE_OK, e5},
        {"literal cut short", cut_literal, 0, DSKE_REJECTED, {}},
        {"fill byte missing", no_fill_byte, 0, DSKE_REJECTED, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir / "case.cqm";
        write_all(name, qm_file(small, c.stream, c.checksum));
        Disc disc;
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "qm", nullptr), c.err);
        // A rejected image leaves no handle, so there is nothing to read back.
        if (!disc.d) continue;
        DSK_GEOMETRY g = geom_of(disc.d);
        Bytes got(5760), buf(320);
        for (dsk_phead_t h = 0; h < 2; ++h)
            for (dsk_psect_t s = 0; s < 9; ++s) {
                // Sector numbers start at 1 while s counts from 0. Head 1's first sector goes to
                // (1 * 9 + 0) * 320 = 2880 in the result.
                ASSERT_EQ(dsk_pread(disc.d, &g, buf.data(), 0, h, s + 1), DSKE_OK);
                std::copy(buf.begin(), buf.end(), got.begin() + (h * 9 + s) * 320);
            }
        EXPECT_EQ(got, c.image);
    }
}

// Each file has one thing wrong. Where a header byte is changed by hand, the balancing byte at 132
// is corrected too, so that the byte sum cannot be the reason for the rejection.
TEST(CopyQm, HeadersThatAreNotCopyQm) {
    TempDir dir;
    QmDisc q;
    const Bytes img = disc_image(q);
    const Bytes good = qm_file(q, img);
    struct Case {
        const char *what;
        Bytes file;
    };
    Bytes sum_one = good;
    // The exception: here the sum itself is the fault, raised from 0 to 1.
    sum_one[132] = uint8_t(sum_one[132] + 1);
    Bytes signature = good;
    signature[1] = 'X';
    // 'X' is 7 more than 'Q', so the balancing byte goes down by 7 and the sum stays zero.
    signature[132] = uint8_t(signature[132] + 'Q' - 'X');
    QmDisc neg = q;
    neg.cylinders = -2;
    QmDisc with_comment = q;
    with_comment.comment = "x";
    Bytes comment_cut = qm_header(with_comment, 0);
    // The length goes from 1 to 200, so 199 comes off the balancing byte. The file ends with the
    // header, so none of the claimed comment is there.
    comment_cut[111] = 200;
    comment_cut[132] = uint8_t(comment_cut[132] - 199);
    // The negative count gets an empty image, as disc_image could not size one for it.
    const Case cases[] = {
        {"byte sum 1", sum_one},
        {"signature", signature},
        {"short header", Bytes(good.begin(), good.begin() + 132)},
        {"negative cylinders", qm_file(neg, Bytes{})},
        {"comment past the end", comment_cut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir / "case.cqm";
        write_all(name, c.file);
        Disc disc;
        EXPECT_EQ(dsk_open(&disc.d, name.c_str(), "qm", nullptr), DSKE_REJECTED);
    }
}

TEST(CopyQm, GeometryAndSectorIds) {
    TempDir dir;
    struct Case {
        uint16_t sectors;
        uint8_t density;
        dsk_rate_t rate;
        uint8_t rwgap, fmtgap;
    };
    // The density gives the data rate, but the gaps also depend on the sector count: 8 and 15
    // sectors share density 1 and differ in their read/write gap.
    const Case cases[] = {
        {9, 0, RATE_DD, 42, 82},  {8, 1, RATE_HD, 42, 80},  {10, 2, RATE_ED, 12, 23},
        {15, 1, RATE_HD, 27, 80}, {18, 1, RATE_HD, 27, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        QmDisc q;
        q.sectors = c.sectors;
        q.density = c.density;
        // An unusual first sector number, so an ID that ignored the header's base would stand out.
        q.secbase = 0x41;
        const std::string name = dir / "g.cqm";
        write_all(name, qm_file(q, fill(size_t(2) * 2 * c.sectors * 512, 0xE5)));
        Disc disc;
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), "qm", nullptr), DSKE_OK);
        DSK_GEOMETRY g = geom_of(disc.d);
        EXPECT_EQ(g.dg_datarate, c.rate);
        EXPECT_EQ(g.dg_rwgap, c.rwgap);
        EXPECT_EQ(g.dg_fmtgap, c.fmtgap);
        EXPECT_EQ(g.dg_secbase, 0x41u);
        DSK_FORMAT id;
        // The counter runs on across tracks, from where the probe left it.
        ASSERT_EQ(dsk_psecid(disc.d, &g, 0, 0, &id), DSKE_OK);
        // Taken from the driver rather than assumed, since opening the image may already have
        // moved the counter.
        const dsk_psect_t first = id.fmt_sector;
        // One step more than a full turn, to see the wrap. With 9 sectors and a first ID of 0x41,
        // step 8 gives 0x49, step 9 is back at 0x41 and step 10 gives 0x42.
        for (unsigned i = 1; i <= c.sectors + 1u; ++i) {
            // The cylinder changes at each step, yet the sector number keeps counting; just the
            // cylinder in the ID follows the request.
            ASSERT_EQ(dsk_psecid(disc.d, &g, i % 2, 1, &id), DSKE_OK);
            EXPECT_EQ(id.fmt_sector, 0x41 + (first - 0x41 + i) % c.sectors);
            EXPECT_EQ(id.fmt_cylinder, i % 2);
            EXPECT_EQ(id.fmt_secsize, 512u);
        }
        EXPECT_EQ(dsk_psecid(disc.d, &g, 2, 0, &id), DSKE_NO_ADDRESS_MARK);
    }
}
