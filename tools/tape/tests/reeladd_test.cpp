// reeladd: members appended as header and data blocks, to TAP and ZXT tapes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ferrule/le.h>
#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

Result reeladd(const std::vector<std::string> &args, const std::string &cwd) {
    return run(REELADD_EXE, "reeladd", args, cwd);
}

}  // namespace

TEST(Reeladd, NewTapeFromPlainAndHeadedMembers) {
    TempDir dir;
    const Bytes small = {1, 2, 3, 4, 5}, largest = pattern(65533, 1), screen = pattern(7000, 2);
    write_bytes(dir / "prog.bin", small);
    write_bytes(dir / "largest.bin", largest);
    // A file off a +3 disc: its header's length and parameters count, and
    // only that much of the data goes on tape.
    write_bytes(dir / "scr.p3", plus3dos_file(3, 6912, 16384, 0x1234, screen));
    std::filesystem::create_directory(dir / "subdir");
    write_bytes(dir / "subdir/verylongname.bin", {9, 8, 7});
    write_bytes(dir / "t.tap", {0xAA});  // -N starts afresh

    const Result r = reeladd(
        {"-N", "-a", "32768", "t.tap", "prog.bin", "scr.p3", "subdir/verylongname.bin", "largest.bin"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "File prog.bin appended OK\nFile scr.p3 appended OK\n"
                     "File subdir/verylongname.bin appended OK\nFile largest.bin appended OK\n");
    // A member is named by its base name; the largest a block can carry fits.
    EXPECT_EQ(read_bytes(dir / "t.tap"),
              cat({tap_header(3, "prog.bin", 5, 32768, 32768), tap_block(0xFF, small),
                   tap_header(3, "scr.p3", 6912, 16384, 0x1234),
                   tap_block(0xFF, Bytes(screen.begin(), screen.begin() + 6912)),
                   tap_header(3, "verylongna", 3, 32768, 32768), tap_block(0xFF, {9, 8, 7}),
                   tap_header(3, "largest.bin", 65533, 32768, 32768), tap_block(0xFF, largest)}));
}

// A load address is decimal, or hexadecimal after 0x or &; anything else,
// or one past 64K, is refused before the tape is touched.
TEST(Reeladd, LoadAddresses) {
    const struct {
        const char *address;
        int param1;  // -1: refused
    } cases[] = {
        {"32768", 32768}, {"0x8000", 32768}, {"0XfFfF", 65535}, {"&4000", 16384}, {"0", 0},   {"65536", -1},
        {"0x", -1},       {"&", -1},         {"12ab", -1},      {"x100", -1},     {"-5", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        TempDir dir;
        write_bytes(dir / "m", {1});
        const Result r = reeladd({"-N", "-a", c.address, "t.tap", "m"}, dir.path());
        if (c.param1 < 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with(std::string("reeladd: ") + c.address + ": ")) << r.err;
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"m"});
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_bytes(dir / "t.tap"),
                      cat({tap_header(3, "m", 1, uint16_t(c.param1), 32768), tap_block(0xFF, {1})}));
        }
    }
}

// A member that a block cannot carry, or that is no file at all, is refused
// whole; the others still go on, and the run fails. A new tape that gets
// nothing is not made, so no tape of 0 bytes is ever left.
TEST(Reeladd, RefusedMembersFailTheRun) {
    TempDir dir;
    write_bytes(dir / "big.bin", pattern(65534, 1));
    write_bytes(dir / "big.p3", plus3dos_file(3, 65534, 0, 0, pattern(65534, 2)));
    std::filesystem::create_directory(dir / "sub");
    write_bytes(dir / "ok", {5});
    const std::string err = "File big.bin is too large for a tape block (65534 bytes, at most 65533).\n"
                            "File big.p3 is too large for a tape block (65534 bytes, at most 65533).\n"
                            "sub: Is a directory\n";

    Result r = reeladd({"-N", "new.tap", "big.bin", "big.p3", "sub", "ok"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "File ok appended OK\n");
    EXPECT_EQ(read_bytes(dir / "new.tap"), cat({tap_header(3, "ok", 1, 0, 32768), tap_block(0xFF, {5})}));

    r = reeladd({"-N", "none.tap", "big.bin", "big.p3", "sub"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.tap"));
    // -N over an old tape: nothing appended, so the old tape stays.
    write_bytes(dir / "old.tap", {0xAA});
    EXPECT_EQ(reeladd({"-N", "old.tap", "sub"}, dir.path()).status, 1);
    EXPECT_EQ(read_bytes(dir / "old.tap"), Bytes{0xAA});
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.bin", "big.p3", "new.tap", "ok", "old.tap", "sub"}));
}

TEST(Reeladd, AppendsAtTheEndAndHeaderlessOnRequest) {
    TempDir dir;
    const Bytes old = cat({tap_header(0, "boot", 1, 10, 1), tap_block(0xFF, {0x0D})});
    write_bytes(dir / "t.tap", old);
    ::chmod((dir / "t.tap").c_str(), 0640);
    write_bytes(dir / "a", {1});
    write_bytes(dir / "b", {2, 3});
    std::filesystem::create_symlink("t.tap", dir / "link.tap");
    ASSERT_EQ(reeladd({"-H", "link.tap", "a", "b"}, dir.path()).status, 0);
    EXPECT_EQ(read_bytes(dir / "t.tap"), cat({old, tap_block(0xFF, {1}), tap_block(0xFF, {2, 3})}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tap"));  // the tape behind it was rewritten
    struct stat st;
    ASSERT_EQ(::stat((dir / "t.tap").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the rewritten tape keeps its mode
}

TEST(Reeladd, ZxtHeaderIsBroughtUpToDate) {
    TempDir dir;
    const Bytes tap = cat({tap_header(3, "first", 2, 0, 0), tap_block(0xFF, {4, 4})});
    write_bytes(dir / "t.zxt", zxt_file(tap));
    write_bytes(dir / "m", {7, 7, 7});
    ASSERT_EQ(reeladd({"t.zxt", "m"}, dir.path()).status, 0);
    const Bytes z = read_bytes(dir / "t.zxt");
    uint8_t h[128];
    ASSERT_EQ(plus3dos_header_check((dir / "t.zxt").c_str(), h), 1);
    EXPECT_EQ(ferrule::le32(h + 11), z.size());
    EXPECT_EQ(std::string(h + 15, h + 23), "TAPEFILE");
    EXPECT_EQ(Bytes(z.begin() + 128, z.end()), cat({tap, tap_header(3, "m", 3, 0, 32768), tap_block(0xFF, {7, 7, 7})}));
}

TEST(Reeladd, FailingMembersAreSkippedAndLeaveNoPartialBlock) {
    for (const bool zxt : {false, true}) {
        SCOPED_TRACE(zxt ? "ZXT" : "TAP");
        TempDir dir;
        write_bytes(dir / "t", zxt ? zxt_file({}) : Bytes{});
        write_bytes(dir / "ok", {1, 2});
        // Its header promises 100 bytes; the file holds 50.
        write_bytes(dir / "short.p3", plus3dos_file(3, 100, 0, 0, pattern(50, 3)));
        const Result r = reeladd({"t", "missing", "short.p3", "ok"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "missing: No such file or directory\n"
                         "Unexpected End-Of-File or error on file short.p3: the file ends early.\n");
        EXPECT_EQ(r.out, "File ok appended OK\n");
        // The header of the broken member stays; the next member's blocks
        // follow it directly, and the tape ends with them.
        const Bytes blocks =
            cat({tap_header(3, "short.p3", 100, 0, 0), tap_header(3, "ok", 2, 0, 32768), tap_block(0xFF, {1, 2})});
        EXPECT_EQ(read_bytes(dir / "t"), zxt ? zxt_file(blocks) : blocks);
    }
}

TEST(Reeladd, CommandLineAndTapeErrors) {
    TempDir dir;
    const char *syntax = "Syntax: reeladd { -N } { -H } { -a addr } tapfile member member ... \n";
    for (const auto &args : {std::vector<std::string>{},
                             {"t.tap"},
                             {"-N", "t.tap"},
                             {"-x", "t.tap", "m"},
                             {"-", "t.tap", "m"},
                             {"-a"},
                             {"-N", "-a"}}) {
        const Result r = reeladd(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, syntax);
    }
    write_bytes(dir / "m", {1});
    Result r = reeladd({"missing.tap", "m"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing.tap: No such file or directory\n");
    r = reeladd({"-N", "no/such/t.tap", "m"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to create no/such/t.tap: No such file or directory\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"m"});
}

// A ZXT header whose length points into the header or past the end of the
// file is refused before anything is written.
TEST(Reeladd, ZxtLengthOutsideTheFileIsRefused) {
    const Bytes tap = cat({tap_header(3, "first", 2, 0, 0), tap_block(0xFF, {4, 4})});
    for (const uint32_t length : {70000u, uint32_t(128 + tap.size() + 1), 127u, 0u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        Bytes z = zxt_file(tap);
        plus3dos_header_finish(z.data(), length);
        write_bytes(dir / "t.zxt", z);
        write_bytes(dir / "m", {7, 7, 7});
        const Result r = reeladd({"t.zxt", "m"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "reeladd: t.zxt: the ZXT header gives a length of " + std::to_string(length) +
                             " bytes, but the file holds " + std::to_string(z.size()) + "\n");
        EXPECT_EQ(read_bytes(dir / "t.zxt"), z);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"m", "t.zxt"}));
    }
}
