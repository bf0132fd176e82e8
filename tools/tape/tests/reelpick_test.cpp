// reelpick: named files matched by pattern and extracted behind a +3DOS
// header.
#include <gtest/gtest.h>

#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

// Extracted files land in the working directory, so cwd decides where a test looks for them, and a
// relative tape path in args is resolved from there too.
Result reelpick(const std::vector<std::string> &args, const std::string &cwd) {
    return run(REELPICK_EXE, "reelpick", args, cwd);
}

// What reelpick writes for a header block `h` followed by `data`: the
// header's checksum byte rides along at 22.
Bytes extracted(const Bytes &h, const Bytes &data) {
    // In a 21-byte TAP header block, bytes 0-1 are the block length, 2 the flag, 3 the type, 4-13
    // the name, 14-19 the data length and both parameters, and 20 the checksum. The type goes to
    // byte 15 and the six length and parameter bytes to 16-21. The name is not copied.
    Bytes f(128);
    plus3dos_header_init(f.data());
    std::copy(h.begin() + 3, h.begin() + 4, f.begin() + 15);
    std::copy(h.begin() + 14, h.begin() + 20, f.begin() + 16);
    f[22] = h.back();
    // Finishing comes after the fields are filled in, because a +3DOS header ends in a checksum
    // over its earlier bytes. The total counts the header itself: 3 data bytes give 131.
    plus3dos_header_finish(f.data(), uint32_t(data.size() + 128));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The names differ in one respect at a time: "ABD" and "abd" in case, "AB", "ABD" and "ABDE" in
// length. "ABCDEFGHIJ" fills all ten places of a tape name, and 0x80 lies outside ASCII.
const std::vector<std::string> kNames = {"ABD", "AXD", "ABDE", "ABCDEFGHIJ", "AB", "X\x80Y", "abd"};

Bytes names_tape() {
    Bytes t = tap_block(0x42, {1, 2});  // headerless blocks are passed over
    uint8_t n = 0;
    for (const auto &name : kNames) t = cat({t, tap_header(3, name, 1, 0, 0), tap_block(0xFF, {n++})});
    return t;
}

}  // namespace

TEST(Reelpick, PatternsPickTheirFiles) {
    // Names on tape are padded with spaces to ten, and a "?" may match such a space. So "AB?"
    // picks "AB" as well as "ABD", but not "ABDE", whose fourth letter meets padding in the
    // pattern. A pattern that matches nothing, such as "x*", is no error.
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> files;
    } cases[] = {
        {{"*"}, {"AB", "ABCDEFGHIJ", "ABD", "ABDE", "AXD", "X\x80Y", "abd"}},
        {{"A?D"}, {"ABD", "AXD"}},
        {{"AB*"}, {"AB", "ABCDEFGHIJ", "ABD", "ABDE"}},
        {{"AB?"}, {"AB", "ABD"}},
        {{"X*"}, {"X\x80Y"}},
        {{"X?Y"}, {"X\x80Y"}},
        {{"x*", "ABDE "}, {"ABDE"}},        // case matters; trailing spaces are padding
        {{"ABCDEFGHIJK"}, {"ABCDEFGHIJ"}},  // cut to ten
        {{}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patterns.empty() ? "none" : c.patterns[0]);
        // A fresh directory for each row keeps files of an earlier row from forcing ".1" names.
        TempDir dir;
        write_bytes(dir / "t.tap", names_tape());
        std::filesystem::create_directory(dir / "out");
        std::vector<std::string> args = {"../t.tap"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const Result r = reelpick(args, dir / "out");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The expected names stand in byte order, capitals before small letters, not in tape
        // order.
        EXPECT_EQ(list_dir(dir / "out"), c.files);
    }
}

TEST(Reelpick, ListsEveryHeaderAndWritesHeadedFiles) {
    TempDir dir;
    // The header of "scr" claims 100 bytes but its block carries 3. The extracted file is
    // therefore 131 bytes long, while bytes 16-17 of its header still say 100.
    const Bytes prog = tap_header(0, "run", 3, 10, 3), nums = tap_header(1, "n", 2, 0x4161, 0),
                chars = tap_header(2, "c", 2, 0x4262, 0), code = tap_header(3, "scr", 100, 16384, 32768),
                odd = tap_header(0x44, "odd", 2, 0, 0);
    write_bytes(dir / "t.zxt", zxt_file(cat({prog, tap_block(0xFF, {1, 2, 3}), nums, tap_block(0xFF, {4, 5}), chars,
                                             tap_block(0xFF, {6, 7}), code, tap_block(0xFF, {8, 9, 10}), odd,
                                             tap_block(0xFF, {11, 12})})));
    const Result r = reelpick({"t.zxt", "scr", "r*"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Every header gets a line in tape order, whatever the order of the patterns; only picked
    // files gain " - extracted".
    EXPECT_EQ(r.out, "Program: run         - extracted\n"
                     "Number array: n         \n"
                     "Character array:c         \n"
                     "Bytes: scr         - extracted\n"
                     "Data: odd       \n");
    EXPECT_EQ(read_bytes(dir / "run"), extracted(prog, {1, 2, 3}));
    // The file length comes from the data block, not from the header.
    EXPECT_EQ(read_bytes(dir / "scr"), extracted(code, {8, 9, 10}));
}

// Nothing is replaced: neither a file from before the run nor one the run
// itself made. Each name grows by ".1" until it is free.
TEST(Reelpick, SameNameTwiceReplacesNothing) {
    TempDir dir;
    const Bytes h = tap_header(3, "twin", 1, 0, 0);
    write_bytes(dir / "t.tap", cat({h, tap_block(0xFF, {1}), h, tap_block(0xFF, {2})}));
    write_bytes(dir / "twin", {7});
    const Result r = reelpick({"t.tap", "twin"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The listing shows the tape name, not the name the file ended up with.
    EXPECT_EQ(r.out, "Bytes: twin        - extracted\nBytes: twin        - extracted\n");
    EXPECT_EQ(read_bytes(dir / "twin"), Bytes{7});
    EXPECT_EQ(read_bytes(dir / "twin.1"), extracted(h, {1}));
    // The suffix is added to the last name tried, not counted up: "twin" and "twin.1" are taken,
    // so the second block goes to "twin.1.1", not "twin.2".
    EXPECT_EQ(read_bytes(dir / "twin.1.1"), extracted(h, {2}));
}

TEST(Reelpick, NamesFromTheTapeStayInTheOutputDirectory) {
    TempDir dir;
    // Something else may have left /tmp/evil there, so the test compares before and after instead
    // of requiring that it be absent.
    const bool tmp_evil_before = std::filesystem::exists("/tmp/evil");
    Bytes t;
    for (const char *name : {"../evil", "/tmp/evil", "..", "."})
        t = cat({t, tap_header(3, name, 1, 0, 0), tap_block(0xFF, {1})});
    write_bytes(dir / "t.tap", t);
    std::filesystem::create_directory(dir / "out");
    const Result r = reelpick({"../t.tap", "*"}, dir / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out", "t.tap"}));
    // A slash becomes an underscore, so "../evil" turns into ".._evil" with its dots kept. A name
    // that is only "." or ".." has each dot replaced instead, giving "_" and "__".
    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{".._evil", "_", "__", "_tmp_evil"}));
    EXPECT_EQ(std::filesystem::exists("/tmp/evil"), tmp_evil_before);
}

TEST(Reelpick, FailuresEndTheLineAndReadingGoesOn) {
    TempDir dir;
    const Bytes h = tap_header(3, "cut", 4, 0, 0);
    // An empty name cannot be created: its block is passed over and the next
    // header is still found. The tape then ends inside a block.
    write_bytes(dir / "t.tap", cat({tap_header(3, "", 1, 0, 0), tap_block(0xFF, {1}), h, {6, 0, 0xFF, 1, 2}}));
    const Result r = reelpick({"t.tap", "*"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Bytes: " + std::string(10, ' ') + "\nBytes: cut       \n");
    EXPECT_EQ(r.err, "File creation failed for : No such file or directory.\n"
                     "Unexpected End-Of-File or error on TAP: t.tap: the tape ends inside a block.\n");
    // The partial file stays on disc. Its header already gives the full 132 bytes, taken from the
    // block length, though only 130 were written.
    Bytes partial = extracted(h, {1, 2, 3, 4});
    partial.resize(128 + 2);
    EXPECT_EQ(read_bytes(dir / "cut"), partial);
}

TEST(Reelpick, CommandLineAndOpenErrors) {
    TempDir dir;
    // The tape is the only required argument; with no patterns the run succeeds and extracts
    // nothing, as the empty row in PatternsPickTheirFiles shows.
    Result r = reelpick({}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Syntax: REELPICK tapfile member member ... \n");
    r = reelpick({"missing.tap", "*"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open missing.tap: No such file or directory\n");
}

// A block length of 0 ends the tape, as it ends reelcat's listing.
TEST(Reelpick, ZeroLengthEndsTheTape) {
    // The count is even so that a reader which skipped zero lengths two bytes at a time would
    // arrive exactly at "after" and extract it.
    const Bytes zeros(3000, 0);
    const Bytes after = cat({tap_header(3, "after", 1, 0, 0), tap_block(0xFF, {2})});
    const Bytes first = cat({tap_header(3, "A", 1, 0, 0), tap_block(0xFF, {1})});
    const struct {
        Bytes tape;
        std::string out;
    } cases[] = {
        {cat({first, zeros, after}), "Bytes: A           - extracted\n"},
        {cat({first, tap_header(3, "lost", 1, 0, 0), zeros, after}),
         "Bytes: A           - extracted\nBytes: lost      \n"},
    };
    // In the second row the zero length stands where the data of "lost" should be: its header is
    // listed, no file is made, and the run still succeeds.
    for (const auto &c : cases) {
        TempDir dir;
        write_bytes(dir / "t.tap", c.tape);
        const Result r = reelpick({"t.tap", "*"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A", "t.tap"}));
    }
}
