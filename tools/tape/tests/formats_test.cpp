// The shared routines on real files: the +3DOS check, the TAP/ZXT opener
// and the block writer.
#include <gtest/gtest.h>

#include <cstring>

#include <ferrule/file.h>
#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

// Defined in a C source file, so it needs C linkage for the names to match.
extern "C" int tape_header_from_c(void);

namespace {

// Flipping one bit guarantees that the stored sum differs from the computed one. The parameter is
// a copy, so the caller's good file stays intact for the other cases.
Bytes bad_checksum(Bytes f) {
    f[127] ^= 1;
    return f;
}

Bytes other_issue(Bytes f) {
    f[9] = 7;  // issue and version are not looked at
    f[10] = 3;
    // Computed again so that the changed issue and version are the only thing the check could
    // object to.
    f[127] = plus3dos_checksum(f.data());
    return f;
}

Bytes other_signature(Bytes f) {
    f[8] = 0x1B;
    // With a correct sum, only the signature can cause the refusal.
    f[127] = plus3dos_checksum(f.data());
    return f;
}

}  // namespace

// Runs every file through the check twice, with a buffer and without, and expects the same
// verdict.
TEST(Plus3dosHeaderCheck, JudgesSignatureLengthAndChecksum) {
    TempDir dir;
    const Bytes good = plus3dos_file(3, 4, 0x8000, 0, {1, 2, 3, 4});
    const struct {
        const char *what;
        Bytes file;
        int result;
    } cases[] = {
        {"valid", good, 1},
        {"header only", Bytes(good.begin(), good.begin() + 128), 1},
        {"other issue and version", other_issue(good), 1},
        {"127 bytes", Bytes(good.begin(), good.begin() + 127), 0},
        {"bad checksum", bad_checksum(good), 0},
        {"no 0x1A after the signature", other_signature(good), 0},
        {"plain data", pattern(300, 1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "f", c.file);
        uint8_t header[128] = {};
        EXPECT_EQ(plus3dos_header_check((dir / "f").c_str(), header), c.result);
        // The header bytes are handed over even when the verdict is 0, as long as the file has 128
        // of them.
        if (c.file.size() >= 128) { EXPECT_EQ(0, std::memcmp(header, c.file.data(), 128)); }
        EXPECT_EQ(plus3dos_header_check((dir / "f").c_str(), nullptr), c.result);
    }
    // A file that cannot be opened is told apart from one without a header.
    EXPECT_EQ(plus3dos_header_check((dir / "missing").c_str(), nullptr), -1);
}

TEST(Plus3dosHeader, MakeLaysOutEveryField) {
    uint8_t h[128];
    // The numbers are stored low byte first: 6912 is 0x1B00, and with the header 7040 or 0x1B80,
    // hence 0x80, 0x1B at byte 11. 16384 is 0x4000.
    plus3dos_header_make(h, 3, 6912, 16384, 0x8000);
    const Bytes start = {'P', 'L',  'U',  'S',  '3',  'D',  'O',  'S', 0x1A, 1, 0, 0x80, 0x1B, 0, 0,  // 6912 + 128
                         3,   0x00, 0x1B, 0x00, 0x40, 0x00, 0x80, 0};
    EXPECT_EQ(Bytes(h, h + start.size()), start);
    // The expected bytes above cover 0 to 22 and the checksum is byte 127; all between must be
    // zero.
    for (int n = 23; n < 127; ++n) EXPECT_EQ(h[n], 0) << n;
    unsigned sum = 0;
    for (int n = 0; n < 127; ++n) sum += h[n];
    EXPECT_EQ(h[127], uint8_t(sum));

    // The buffer still holds the header made above, so its old type, length and parameters have to
    // be replaced.
    zxt_header_make(h, 49413);
    EXPECT_EQ(0, std::memcmp(h + 15, "TAPEFILE", 8));
    EXPECT_EQ(h[11] | h[12] << 8 | h[13] << 16 | h[14] << 24, 49413);
    EXPECT_EQ(h[127], plus3dos_checksum(h));
}

// A file counts as ZXT only when signature, checksum and "TAPEFILE" are all right. Otherwise it
// opens as a plain TAP, at position 0 and with its size on disc as the length.
TEST(TapeFileOpen, SeesThroughZxtOnlyWithAValidTapefileHeader) {
    TempDir dir;
    const Bytes tap = cat({tap_header(3, "code", 2, 0, 0), tap_block(0xFF, {9, 9})});
    Bytes long_zxt = zxt_file(tap);
    // Writes the checksum anew as well, so the header stays valid and only the length it claims is
    // wrong.
    plus3dos_header_finish(long_zxt.data(), 100000);  // larger than the file
    Bytes bad_zxt = zxt_file(tap);
    bad_zxt[127] ^= 0xFF;
    Bytes short_sig = zxt_file(tap);
    // Signature and "TAPEFILE" are still there, but a header cut to 100 bytes does not count as
    // one.
    short_sig.resize(100);
    const struct {
        const char *what;
        Bytes file;
        int zxt;
        long length;
        long position;
    } cases[] = {
        {"plain TAP", tap, 0, long(tap.size()), 0},
        {"ZXT", zxt_file(tap), 1, long(tap.size()) + 128, 128},
        {"ZXT length past the end", long_zxt, 1, 100000, 128},
        {"ZXT with a bad checksum", bad_zxt, 0, long(bad_zxt.size()), 0},
        {"+3DOS file that is no tape", plus3dos_file(3, 5, 0, 0, {1, 2, 3, 4, 5}), 0, 133, 0},
        {"shorter than a header", short_sig, 0, 100, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "t", c.file);
        // Start values that no case expects, so a result that was not set shows up.
        int zxt = -1;
        long length = -1;
        ferrule::File f{tape_file_open((dir / "t").c_str(), "rb", &zxt, &length)};
        ASSERT_TRUE(f);
        EXPECT_EQ(zxt, c.zxt);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::ftell(f.get()), c.position);
        // The update mode must work too, and null is allowed for both results.
        ferrule::File g{tape_file_open((dir / "t").c_str(), "r+b", nullptr, nullptr)};
        EXPECT_TRUE(g);
    }
    EXPECT_EQ(tape_file_open((dir / "missing").c_str(), "rb", nullptr, nullptr), nullptr);
}

TEST(TapWriteBlock, WritesLengthFlagPayloadAndChecksum) {
    TempDir dir;
    {
        // The inner block ends before the file is read back, so that the stream is closed and its
        // buffer written out by then.
        ferrule::File f = ferrule::open_file(dir / "t", "wb");
        const uint8_t data[] = {0x01, 0x02, 0x80};
        // An empty block may have a null payload. Its length is 2 for flag and checksum, and the
        // checksum equals the flag.
        EXPECT_EQ(tap_write_block(f.get(), nullptr, 0, 0x53), nullptr);
        EXPECT_EQ(tap_write_block(f.get(), data, 3, 0xFF), nullptr);
    }
    // Three data bytes give length 5, and 0xFF ^ 0x01 ^ 0x02 ^ 0x80 is 0x7C.
    EXPECT_EQ(read_bytes(dir / "t"), (Bytes{0x02, 0x00, 0x53, 0x53,  //
                                            0x05, 0x00, 0xFF, 0x01, 0x02, 0x80, 0x7C}));

    // On Linux every write to this device fails for lack of space. Without a buffer the error
    // appears in the write itself and not only when the stream is closed.
    ferrule::File full = ferrule::open_file("/dev/full", "wb");
    ASSERT_TRUE(full);
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    const uint8_t one = 1;
    EXPECT_STREQ(tap_write_block(full.get(), &one, 1, 0xFF), "Cannot write to output file");
}

TEST(SnapshotHeader, RegistersSitAtTheirOffsets) {
    Bytes b(27);
    // Every byte gets a different value that reveals its offset: hl reads 0x1A19, so its low byte
    // comes from offset 9 (0x10 + 9).
    for (size_t n = 0; n < b.size(); ++n) b[n] = uint8_t(0x10 + n);
    SNA_REGS r;
    sna_regs_decode(b.data(), &r);
    EXPECT_EQ(r.i, 0x10);
    EXPECT_EQ(r.hl_, 0x1211);
    EXPECT_EQ(r.af_, 0x1817);
    EXPECT_EQ(r.hl, 0x1A19);
    EXPECT_EQ(r.ix, 0x2221);
    EXPECT_EQ(r.iff, 0x23);
    EXPECT_EQ(r.r, 0x24);
    EXPECT_EQ(r.af, 0x2625);
    EXPECT_EQ(r.sp, 0x2827);
    EXPECT_EQ(r.im, 0x29);
    EXPECT_EQ(r.border, 0x2A);
    Bytes back(27);
    sna_regs_encode(&r, back.data());
    // The round trip also covers the registers not compared one by one above.
    EXPECT_EQ(back, b);
}

TEST(DiscSpec, TheTwoWrittenFormats) {
    PLUS3_DISC_SPEC s;
    plus3_spec_decode(plus3_spec_180k, &s);
    EXPECT_EQ(s.tracks, 40);
    EXPECT_EQ(s.sectors, 9);
    // Sizes are stored as shifts of 128: a size code of 2 means 512 bytes, and block shifts of 3
    // and 4 mean 1024 and 2048.
    EXPECT_EQ(128 << s.size_code, 512);
    EXPECT_EQ(128 << s.block_shift, 1024);
    EXPECT_EQ(s.sidedness, 0);
    plus3_spec_decode(plus3_spec_720k, &s);
    EXPECT_EQ(s.disc_type, 3);
    EXPECT_EQ(s.sidedness, 0x81);  // alternate sides, 80-track drive
    EXPECT_EQ(s.tracks, 80);
    EXPECT_EQ(128 << s.block_shift, 2048);
    EXPECT_EQ(s.dir_blocks, 4);
    uint8_t back[10];
    plus3_spec_encode(&s, back);
    EXPECT_EQ(0, std::memcmp(back, plus3_spec_720k, 10));
}

// The C function joins all its comparisons into one result, so a 0 does not tell which of them
// failed.
TEST(TapeHeader, UsableFromC) { EXPECT_EQ(tape_header_from_c(), 1); }
