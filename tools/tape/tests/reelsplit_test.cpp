// reelsplit: one host file per data block, named after its header.
#include <gtest/gtest.h>

#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

// When no output directory is among the arguments, reelsplit writes into its current one, so a
// test that expects files must then pass `cwd`.
Result reelsplit(const std::vector<std::string> &args, const std::string &cwd = "") {
    return run(REELSPLIT_EXE, "reelsplit", args, cwd);
}

// The +3DOS header reelsplit puts before a named block: the tape header's
// fields, and a file length from the block actually on tape.
Bytes headed(uint8_t type, uint16_t length, uint16_t p1, uint16_t p2, const Bytes &data) {
    Bytes f = plus3dos_file(type, length, p1, p2, data);
    // The two lengths differ on purpose: for 3 bytes behind a header that claims 6912, the tape's
    // field stays 6912 while the file length is 3 + 128 = 131.
    plus3dos_header_finish(f.data(), uint32_t(data.size() + 128));
    return f;
}

// Patterned bytes of a snapshot's length, not a real machine state; reelsplit only has to copy the
// block out unchanged.
const Bytes kSnap = pattern(SNA_LEN, 9);

// Ten spaces or a leading zero byte count as no name, so payloads 5 and 6 come out headerless,
// like 7, which has no header at all. Names that open with byte 0x10 or 0x90 give unnamed files,
// which still get their +3DOS header. The name with the zero byte needs an explicit length, since
// a plain literal would end at that byte.
Bytes named_tape() {
    return cat({
        tap_header(3, "ROM", 6912, 0x4000, 0x8000),
        tap_block(0xFF, {1, 2, 3}),
        tap_header(3, "dropped", 1, 0, 0),  // a header straight after a header is dropped
        tap_header(0, "second", 1, 10, 1),
        tap_block(0xFF, {4}),
        tap_header(3, "          ", 1, 0, 0),
        tap_block(0xFF, {5}),
        tap_header(3, std::string("\0abc", 4), 1, 0, 0),
        tap_block(0xFF, {6}),
        tap_block(0xFF, {7}),
        tap_header(3, "\x10\x02name", 1, 0, 0),
        tap_block(0xFF, {8}),
        tap_block(0x53, kSnap),
        tap_header(3, "\x90high", 1, 0, 0),
        tap_block(0xFF, {9}),
    });
}

// The lines follow the order of the tape. Headerless and snapshot blocks share one counter, while
// unnamed files have their own, which is why the snapshot between unnamed.1 and unnamed.2 is
// Block4.
const char *kNamedListing =
    "Writing ROM\nWriting second\nWriting headerless Block1\nWriting headerless Block2\n"
    "Writing headerless Block3\nWriting unnamed.1\nWriting snapshot Block4.sna\nWriting unnamed.2\n";

// The whole listing is compared, so a file made for the dropped header fails here just as a
// missing one does.
void expect_named_files(const std::string &dir) {
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"Block1", "Block2", "Block3", "Block4.sna", "ROM", "second",
                                                       "unnamed.1", "unnamed.2"}));
    EXPECT_EQ(read_bytes(dir + "/ROM"), headed(3, 6912, 0x4000, 0x8000, {1, 2, 3}));
    EXPECT_EQ(read_bytes(dir + "/second"), headed(0, 1, 10, 1, {4}));
    // Headerless files hold the bare payload, without a +3DOS header and without the tape block's
    // flag and checksum.
    EXPECT_EQ(read_bytes(dir + "/Block1"), Bytes{5});
    EXPECT_EQ(read_bytes(dir + "/Block2"), Bytes{6});
    EXPECT_EQ(read_bytes(dir + "/Block3"), Bytes{7});
    EXPECT_EQ(read_bytes(dir + "/unnamed.1"), headed(3, 1, 0, 0, {8}));
    EXPECT_EQ(read_bytes(dir + "/Block4.sna"), kSnap);
    EXPECT_EQ(read_bytes(dir + "/unnamed.2"), headed(3, 1, 0, 0, {9}));
}

}  // namespace

TEST(Reelsplit, NamedHeaderlessAndUnnamedBlocks) {
    TempDir dir;
    write_bytes(dir / "t.tap", named_tape());
    // The tape stays one level up, so that the listing of cwd shows nothing but what reelsplit
    // wrote.
    std::filesystem::create_directory(dir / "cwd");
    const Result r = reelsplit({"../t.tap"}, dir / "cwd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kNamedListing);
    expect_named_files(dir / "cwd");
}

TEST(Reelsplit, ZxtGivesTheSameFilesWithoutItsHeader) {
    TempDir dir;
    // The numbering must match the plain TAP run too: a ZXT header taken for tape data would shift
    // or add blocks.
    write_bytes(dir / "t.zxt", zxt_file(named_tape()));
    std::filesystem::create_directory(dir / "cwd");
    const Result r = reelsplit({"../t.zxt"}, dir / "cwd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNamedListing);
    expect_named_files(dir / "cwd");
}

TEST(Reelsplit, ThawreelTapeTwiceIntoOneDirectoryReplacesNothing) {
    TempDir dir;
    const Bytes sna = snapshot(0x8000);
    write_bytes(dir / "in.sna", sna);
    ASSERT_EQ(run(THAWREEL_EXE, "thawreel", {dir / "in.sna", dir / "t.tap"}).status, 0);
    const Bytes tap = read_bytes(dir / "t.tap");
    std::filesystem::create_directory(dir / "out");
    const std::string out = dir / "out";

    Result r = reelsplit({dir / "t.tap", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Output directory is " + out + "\nWriting " + out + "/unnamed.1\nWriting snapshot " + out +
                         "/Block1.sna\n");
    // The loader's name opens with colour codes: unnamed.1 holds the BASIC.
    EXPECT_EQ(read_bytes(out + "/unnamed.1"), headed(0, 77, 0, 77, Bytes(tap.begin() + 24, tap.begin() + 101)));
    // The header block takes 21 bytes and the BASIC block 77 + 4 = 81, so the snapshot block
    // starts at 102. Its length and flag take 3 more, and the last byte is its checksum.
    EXPECT_EQ(read_bytes(out + "/Block1.sna"), Bytes(tap.begin() + 105, tap.end() - 1));

    // The second run replaces nothing, numbered blocks included.
    write_bytes(out + "/Block1.sna", {0});
    r = reelsplit({dir / "t.tap", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Output directory is " + out + "\nWriting " + out + "/unnamed.1.1\nWriting snapshot " + out +
                         "/Block1.sna.1\n");
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"Block1.sna", "Block1.sna.1", "unnamed.1", "unnamed.1.1"}));
    EXPECT_EQ(read_bytes(out + "/Block1.sna"), Bytes{0});
    EXPECT_EQ(read_bytes(out + "/Block1.sna.1").size(), size_t(SNA_LEN));
}

TEST(Reelsplit, NamesFromTheTapeStayInTheOutputDirectory) {
    TempDir dir;
    // The host may already have a file of this name, so the test compares before and after instead
    // of requiring that it is absent.
    const bool tmp_evil_before = std::filesystem::exists("/tmp/evil");
    write_bytes(dir / "t.tap",
                cat({tap_header(3, "../evil", 1, 0, 0), tap_block(0xFF, {1}), tap_header(3, "/tmp/evil", 1, 0, 0),
                     tap_block(0xFF, {2}), tap_header(3, "..", 1, 0, 0), tap_block(0xFF, {3}),
                     tap_header(3, ".", 1, 0, 0), tap_block(0xFF, {4}), tap_header(3, "a/../../b", 1, 0, 0),
                     tap_block(0xFF, {5}), tap_header(3, "..\\x", 1, 0, 0), tap_block(0xFF, {6})}));
    std::filesystem::create_directory(dir / "out");
    const Result r = reelsplit({dir / "t.tap", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A name such as "../evil" taken literally would put a file beside the tape, where this
    // listing would show it.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out", "t.tap"}));
    // Slashes and backslashes become underscores, and a name of nothing but dots has its dots
    // replaced as well: ".." gives "__", while the dots in ".._evil" stay.
    EXPECT_EQ(list_dir(dir / "out"),
              (std::vector<std::string>{".._evil", ".._x", "_", "__", "_tmp_evil", "a_.._.._b"}));
    EXPECT_EQ(read_bytes(dir / "out/.._evil"), headed(3, 1, 0, 0, {1}));
    EXPECT_EQ(std::filesystem::exists("/tmp/evil"), tmp_evil_before);
}

TEST(Reelsplit, TapeEndingInsideABlock) {
    const Bytes whole = cat({tap_header(3, "data", 4, 0, 0), tap_block(0xFF, {1, 2, 3, 4})});
    // The whole tape is 21 header bytes plus an 8-byte data block. Keeping 22 leaves half of the
    // length field, 26 leaves two of the four data bytes, and 28 leaves all the data but no
    // checksum. An output file exists only once the data block's length has been read in full.
    const struct {
        const char *what;
        size_t keep;
        const char *err;
        std::vector<std::string> files;
    } cases[] = {
        {"in a header", 10, "Unexpected EOF", {}},
        {"in a data block", 21 + 5, "Error reading TAP file", {"data"}},
        {"before the checksum", 21 + 7, "Error reading TAP file", {"data"}},
        {"in a length field", 22, "Unexpected EOF", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "t.tap", Bytes(whole.begin(), whole.begin() + long(c.keep)));
        std::filesystem::create_directory(dir / "out");
        const Result r = reelsplit({dir / "t.tap", dir / "out"});
        EXPECT_EQ(r.status, 1);
        // The parentheses make the right side a std::string first; adding ": " straight to the
        // `const char *` would not compile.
        EXPECT_EQ(r.err, c.err + (": " + dir / "t.tap") + ": the tape ends inside a block\n");
        EXPECT_EQ(list_dir(dir / "out"), c.files);
    }
    // The file being written when the tape broke off keeps what there was.
    TempDir dir;
    write_bytes(dir / "t.tap", Bytes(whole.begin(), whole.begin() + 26));
    ASSERT_EQ(reelsplit({"t.tap"}, dir.path()).status, 1);
    // The header is built for all four bytes, a file length of 132, and the file is then cut to
    // 130: it describes the block as the tape announced it, not the two bytes that arrived.
    Bytes partial = headed(3, 4, 0, 0, {1, 2, 3, 4});
    partial.resize(128 + 2);
    EXPECT_EQ(read_bytes(dir / "data"), partial);
}

TEST(Reelsplit, CommandLineAndOpenErrors) {
    TempDir dir;
    Result r = reelsplit({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Syntax: reelsplit tapfile { <output-dir> }\n");
    r = reelsplit({dir / "missing.tap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open " + dir / "missing.tap" + ": No such file or directory\n");
    // Without a header the block is called Block1, which is the name the next error must show.
    write_bytes(dir / "t.tap", tap_block(0xFF, {1}));
    r = reelsplit({dir / "t.tap", dir / "nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "nowhere/Block1" + ": No such file or directory\n");

    // A name grows by ".1" for each file in its way, up to 110 characters.
    write_bytes(dir / "named.tap", cat({tap_header(3, "x", 1, 0, 0), tap_block(0xFF, {1})}));
    std::filesystem::create_directory(dir / "full");
    std::string name = "x";
    // The names have 1, 3, 5 up to 109 characters, each one taken by an empty file. The loop
    // leaves `name` at 111, one step past the limit.
    for (; name.size() <= 110; name += ".1") write_bytes(dir / "full" + "/" + name, {});
    r = reelsplit({"../named.tap"}, dir / "full");
    EXPECT_EQ(r.status, 1);
    // The message names the last file found in the way, 109 characters long, not the 111-character
    // name that could not be used.
    EXPECT_EQ(r.err, name.substr(0, 109) + ": File name too long\n");
}

// A block length of 0 ends the tape, as it ends reelcat's listing: zero
// filler after the last block makes no files, and a header whose data block
// has length 0 makes none either.
TEST(Reelsplit, ZeroLengthEndsTheTape) {
    const Bytes zeros(3000, 0);
    // A complete header and block behind the zeros: a reader that skipped the filler would make a
    // file called "after".
    const Bytes after = cat({tap_header(3, "after", 1, 0, 0), tap_block(0xFF, {2})});
    for (const Bytes &tail : {cat({zeros, after}), cat({tap_header(3, "lost", 1, 0, 0), zeros, after})}) {
        TempDir dir;
        write_bytes(dir / "t.tap", cat({tap_header(3, "A", 1, 0, 0), tap_block(0xFF, {1}), tail}));
        std::filesystem::create_directory(dir / "out");
        const Result r = reelsplit({dir / "t.tap", dir / "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"A"});
    }
}
