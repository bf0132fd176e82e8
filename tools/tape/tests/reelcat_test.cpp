// reelcat's three listing styles over one tape that has a bit of everything.
#include <gtest/gtest.h>

#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

Result reelcat(const std::vector<std::string> &args) { return run(REELCAT_EXE, "reelcat", args); }

const Bytes kData = {1, 2, 3, 4, 5};

// One of each header type, a colour-coded name, a header with no data block
// after it, headerless blocks (a snapshot among them), and a header as the
// very last block.
Bytes mixed_tape() {
    return cat({
        tap_header(0, "loader", 5, 10, 5),
        tap_block(0xFF, kData),
        tap_header(0, "norun", 5, 32768, 5),
        tap_block(0xFF, kData),
        // Arrays as SAVE ... DATA leaves them: the variable's name byte in the
        // high byte of parameter 1 (0x81 is a(), 0xC3 is c$()), the low byte 0.
        tap_header(1, "nums", 5, 0x8100, 0),
        tap_block(0xFF, kData),
        tap_header(2, "chars", 5, 0xC300, 0),
        tap_block(0xFF, kData),
        tap_header(3, "screen", 6912, 16384, 32768),
        tap_block(0xFF, kData),
        tap_header(7, "odd", 5, 0, 0),
        tap_header(3, "\x10\x07\x80name", 5, 0, 0),
        tap_block(0xFF, kData),
        tap_block(0x42, kData),
        tap_block(0x53, Bytes(SNA_LEN, 0)),
        tap_block(0x53, Bytes(10, 0)),
        tap_header(3, "last", 5, 0, 0),
    });
}

}  // namespace

TEST(Reelcat, ListsEveryStyle) {
    TempDir dir;
    write_bytes(dir / "t.tap", mixed_tape());
    const struct {
        const char *option;
        const char *listing;
    } cases[] = {
        {nullptr, "loader    \nnorun     \nnums      \nchars     \nscreen    \nodd       \n"
                  "[No data block follows header]\n"
                  "\\020\\07\\0200name   \n"
                  "[Headerless]\n[Headerless .SNA snapshot]\n[Headerless]\nlast      \n"},
        {"-l", "-r--r--r-- BASIC       5 loader    \n"
               "-r--r--r-- BASIC       5 norun     \n"
               "-r--r--r-- Numeric     5 nums      \n"
               "-r--r--r-- String      5 chars     \n"
               "-r--r--r-- Bytes    6912 screen    \n"
               "-r--r--r-- Unknown     5 odd       \n"
               "[No data block follows header]\n"
               "-r--r--r-- Bytes       5 \\020\\07\\0200name   \n"
               "-r--r--r-- [0x42]      7 (Headerless block)\n"
               "-r--r--r-- Snap    49181 (Headerless .SNA snapshot)\n"
               "-r--r--r-- [0x53]     12 (Headerless block)\n"
               "-r--r--r-- Bytes       5 last      \n"},
        {"-3", "Program: loader     LINE 10 \n"
               "Program: norun     \n"
               "Number array: nums       DATA a()\n"
               "Character array: chars      DATA c()$\n"
               "Bytes: screen     CODE 16384,6912\n"
               "Unknown: odd        Type=7 Length=5\n"
               "[No data block follows header]\n"
               "Bytes: \\020\\07\\0200name    CODE 0,5\n"
               "Headerless block: Type=66 length=7\n"
               "Headerless block: .SNA snapshot\n"
               "Headerless block: Type=83 length=12\n"
               "Bytes: last       CODE 0,5\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option ? c.option : "names");
        std::vector<std::string> args;
        if (c.option) args.push_back(c.option);
        args.push_back(dir / "t.tap");
        const Result r = reelcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.listing);
        EXPECT_EQ(r.err, "");
    }
    // The later style option wins; "-L" is the long style too.
    EXPECT_EQ(reelcat({"-3", "-L", dir / "t.tap"}).out, reelcat({"-l", dir / "t.tap"}).out);
}

TEST(Reelcat, ZxtListsAsItsTape) {
    TempDir dir;
    const Bytes tap = mixed_tape();
    write_bytes(dir / "t.tap", tap);
    Bytes zxt = zxt_file(tap);
    write_bytes(dir / "t.zxt", zxt);
    plus3dos_header_finish(zxt.data(), 1000000);  // length past the end of the file
    write_bytes(dir / "long.zxt", zxt);
    const std::string expect = reelcat({dir / "t.tap"}).out;
    EXPECT_EQ(reelcat({dir / "t.zxt"}).out, expect);
    EXPECT_EQ(reelcat({dir / "long.zxt"}).out, expect);
}

// A TAP has no end marker: the end of the file between blocks, or a block
// length of 0, ends it properly. A tape that ends inside a block is listed as
// far as it goes and fails.
TEST(Reelcat, TapeEndingInsideABlockFails) {
    const Bytes two = cat({tap_header(3, "one", 5, 0, 0), tap_block(0xFF, kData)});
    const struct {
        const char *what;
        Bytes tape;
        const char *listing;
        bool cut;
    } cases[] = {
        {"a zero length ends the listing", cat({two, {0, 0, 0xFF}, tap_header(3, "two", 1, 0, 0)}), "one       \n",
         false},
        {"empty file", {}, "", false},
        {"header cut short", cat({two, Bytes(two.begin(), two.begin() + 12)}), "one       \n", true},
        {"data block cut short", cat({tap_block(0x42, kData), Bytes(two.begin(), two.begin() + 25)}),
         "[Headerless]\none       \n", true},
        {"checksum missing", Bytes(two.begin(), two.end() - 1), "one       \n", true},
        {"length and flag cut short", cat({two, {7}}), "one       \n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "t.tap", c.tape);
        const Result r = reelcat({dir / "t.tap"});
        EXPECT_EQ(r.status, c.cut ? 1 : 0);
        EXPECT_EQ(r.out, c.listing);
        EXPECT_EQ(r.err, c.cut ? "reelcat: " + dir / "t.tap" + ": the tape ends inside a block\n" : "");
    }
}

// A block whose checksum does not match gets a note after its line; the data
// block behind a header is checked too, though it is not listed.
TEST(Reelcat, NotesWrongChecksums) {
    const Bytes header = tap_header(3, "code", 5, 0, 0), data = tap_block(0xFF, kData);
    Bytes bad_header = header, bad_data = data;
    bad_header.back() ^= 0x5A;
    bad_data.back() ^= 0x5A;
    const auto note = [](const Bytes &good) {
        char line[64];
        std::snprintf(line, sizeof line, "[Bad checksum: 0x%02x, should be 0x%02x]\n", good.back() ^ 0x5A, good.back());
        return std::string(line);
    };
    const struct {
        const char *what;
        Bytes tape;
        std::string listing;
    } cases[] = {
        {"header", cat({bad_header, data}), "code      \n" + note(header)},
        {"data after a header", cat({header, bad_data}), "code      \n" + note(data)},
        {"headerless", bad_data, "[Headerless]\n" + note(data)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "t.tap", c.tape);
        const Result r = reelcat({dir / "t.tap"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.listing);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Reelcat, CommandLine) {
    TempDir dir;
    write_bytes(dir / "-odd.tap", cat({tap_header(3, "a", 1, 0, 0), tap_block(0xFF, {0})}));
    write_bytes(dir / "b.tap", tap_block(0xFF, {0}));

    Result r = reelcat({"-l", "--", dir / "-odd.tap"});
    EXPECT_EQ(r.out, "-r--r--r-- Bytes       1 a         \n");

    // Several files: each named first; one that will not open is reported.
    r = reelcat({dir / "-odd.tap", dir / "missing.tap", dir / "b.tap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n" + dir / "-odd.tap" + ":\na         \n\n" + dir / "b.tap" + ":\n[Headerless]\n");
    EXPECT_EQ(r.err, "Couldn't open " + dir / "missing.tap" + ": No such file or directory\n");

    for (const auto &args : {std::vector<std::string>{}, {"-l"}, {"-3", "--"}}) {
        r = reelcat(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Syntax: reelcat { -l | -3 } tapfile tapfile ...\n");
        EXPECT_EQ(r.out, "");
    }
}
