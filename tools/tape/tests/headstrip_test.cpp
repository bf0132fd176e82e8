// headstrip: the data a +3DOS header describes, without the header.
#include <gtest/gtest.h>

#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

// A +3DOS file whose header gives `file_length`, followed by `data`.
Bytes headed(uint32_t file_length, const Bytes &data) {
    Bytes f = plus3dos_file(3, uint16_t(data.size()), 0, 0, data);
    // Replaces the length that plus3dos_file put in and renews the checksum, so the header passes
    // the check even when its length does not fit the data.
    plus3dos_header_finish(f.data(), file_length);
    return f;
}

}  // namespace

// Lengths include the 128 header bytes: 428 describes all 300 bytes of data, 228 only the first
// 100, and 429 one byte more than there is. 127 does not even cover the header and is reported
// like a file that ends early.
TEST(Headstrip, CopiesWhatTheHeaderDescribes) {
    const Bytes data = pattern(300, 3);
    Bytes bad_sum = headed(428, data);
    bad_sum[127] ^= 1;
    Bytes no_sig = headed(428, data);
    no_sig[8] = 0;
    // With the sum put right, the missing 0x1A is the only reason for the refusal.
    no_sig[127] = plus3dos_checksum(no_sig.data());
    const char *no_header = "headstrip: No +3DOS header on input file.\n";
    const char *early_end = "headstrip: Unexpected end-of-file on input file.\n";
    const struct {
        const char *what;
        Bytes input;
        int status;
        Bytes output;
        const char *err;
    } cases[] = {
        {"whole file", headed(428, data), 0, data, ""},
        {"data past the length stays behind", headed(228, data), 0, Bytes(data.begin(), data.begin() + 100), ""},
        {"length 128: empty", headed(128, data), 0, {}, ""},
        {"length past the end", headed(429, data), 1, {}, early_end},
        {"length below 128", headed(127, data), 1, {}, early_end},
        {"wrong checksum", bad_sum, 1, {}, no_header},
        {"no 0x1A", no_sig, 1, {}, no_header},
        {"shorter than a header", Bytes(data.begin(), data.begin() + 100), 1, {}, no_header},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that an output from an earlier one cannot be mistaken
        // for this one's.
        TempDir dir;
        write_bytes(dir / "in", c.input);
        const Result r = run(HEADSTRIP_EXE, "headstrip", {dir / "in", dir / "out"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_EQ(read_bytes(dir / "out"), c.output);
        } else {
            // A failed run must not leave even a partial output.
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        }
    }
}

TEST(Headstrip, TakesNoOptions) {
    Result r = run(HEADSTRIP_EXE, "headstrip", {"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "headstrip: No options..\n");
    // The one word starting with a dash that is tested here to succeed, with the usage on standard
    // output.
    r = run(HEADSTRIP_EXE, "headstrip", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Syntax: headstrip infile outfile\n");
}

TEST(Headstrip, FiltersStandardInputToStandardOutput) {
    TempDir dir;
    // 133 is the header plus five bytes of data. With no file names given, the input arrives on
    // standard input.
    write_bytes(dir / "in", headed(133, {5, 4, 3, 2, 1}));
    const Result r = run(HEADSTRIP_EXE, "headstrip", {}, "", dir / "in");
    EXPECT_EQ(r.status, 0);
    // None of the bytes is zero, so the comparison with a string literal covers them all.
    EXPECT_EQ(r.out, "\5\4\3\2\1");
}
