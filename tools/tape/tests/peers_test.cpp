// What the tools write, read back by Debian's own Spectrum tape utilities:
// tzxlist must list every block without complaint and agree with reelcat,
// and listbasic must list thawreel's BASIC loader.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

using namespace tapetest;

namespace {

bool have(const char *tool) {
    int status = 0;
    shell(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

#define REQUIRE_TOOL(t)                                                                                                \
    if (!have(t)) GTEST_SKIP() << t " is not installed (Debian package fuse-emulator-utils)"

struct Block {
    unsigned length = 0;
    std::vector<uint8_t> header;  // the 17 raw header bytes of a header block
};

// tzxlist's listing, block by block. Any block whose checksum does not pass,
// or any complaint on standard error, fails the test.
std::vector<Block> tzxlist(const std::string &tape) {
    int status = 0;
    const std::string text = shell("tzxlist '" + tape + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    std::vector<Block> blocks;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("--= Block #")) blocks.emplace_back();
        if (blocks.empty()) continue;
        unsigned n;
        if (std::sscanf(line.c_str(), "  Block length: %u bytes", &n) == 1) blocks.back().length = n;
        if (line.starts_with("  Raw header: ")) {
            std::istringstream hex(line.substr(14));
            for (std::string tok; hex >> tok;)
                if (tok != "|") blocks.back().header.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
            EXPECT_EQ(blocks.back().header.size(), 17u) << line;
        }
        if (line.starts_with("  Checksum: ")) { EXPECT_NE(line.find("(PASS)"), std::string::npos) << line; }
        if (line.find("rror") != std::string::npos || line.find("arning") != std::string::npos) ADD_FAILURE() << line;
    }
    return blocks;
}

// The lines reelcat -l must print for what tzxlist found: a header line for
// each header (its data block is not listed), the length of every other
// block.
std::string expected_reelcat(const std::vector<Block> &blocks) {
    static const char *kTypes[] = {"BASIC  ", "Numeric", "String ", "Bytes  "};
    std::string out;
    char line[64];
    for (size_t n = 0; n < blocks.size(); ++n) {
        const Block &b = blocks[n];
        if (b.header.size() != 17) {
            std::snprintf(line, sizeof line, "-r--r--r-- length %5u\n", b.length);
            out += line;
            continue;
        }
        const unsigned length = b.header[11] | b.header[12] << 8;
        std::snprintf(line, sizeof line, "-r--r--r-- %s %5u ", b.header[0] < 4 ? kTypes[b.header[0]] : "Unknown",
                      length);
        out += line;
        for (int i = 1; i <= 10; ++i) {
            const uint8_t c = b.header[size_t(i)];
            if (c >= 0x20 && c < 0x7F) {
                out += char(c);
            } else {
                std::snprintf(line, sizeof line, "\\0%o", unsigned(c));
                out += line;
            }
        }
        out += "\n";
        if (n + 1 < blocks.size() && blocks[n + 1].header.empty()) ++n;  // its data block
    }
    return out;
}

// reelcat -l with the two headerless forms brought down to their lengths.
std::string reelcat_long(const std::string &tape) {
    const Result r = run(REELCAT_EXE, "reelcat", {"-l", tape});
    EXPECT_EQ(r.err, "");
    std::istringstream in(r.out);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        unsigned flag, length;
        char form[64];
        if (std::sscanf(line.c_str(), "-r--r--r-- [0x%x] %u", &flag, &length) == 2 ||
            std::sscanf(line.c_str(), "-r--r--r-- Snap %u", &length) == 1) {
            std::snprintf(form, sizeof form, "-r--r--r-- length %5u\n", length);
            out += form;
        } else {
            out += line + "\n";
        }
    }
    return out;
}

void expect_agreement(const std::string &tap, size_t blocks) {
    SCOPED_TRACE(tap);
    const std::vector<Block> listed = tzxlist(tap);
    EXPECT_EQ(listed.size(), blocks);
    EXPECT_EQ(reelcat_long(tap), expected_reelcat(listed));
}

}  // namespace

TEST(Peers, TzxlistReadsThawreelTapesAsReelcatDoes) {
    REQUIRE_TOOL("tzxlist");
    TempDir dir;
    write_bytes(dir / "in.sna", snapshot(0x8000));
    ASSERT_EQ(run(THAWREEL_EXE, "thawreel", {dir / "in.sna", dir / "t.tap"}).status, 0);
    ASSERT_EQ(run(THAWREEL_EXE, "thawreel", {"--zxt", "--name=GAME", dir / "in.sna", dir / "t.zxt"}).status, 0);
    expect_agreement(dir / "t.tap", 3);
    // tzxlist knows no ZXT: it reads the TAP stream behind the +3DOS header.
    ASSERT_EQ(run(HEADSTRIP_EXE, "headstrip", {dir / "t.zxt", dir / "zxt.tap"}).status, 0);
    expect_agreement(dir / "zxt.tap", 3);
}

TEST(Peers, TzxlistReadsReeladdTapesAsReelcatDoes) {
    REQUIRE_TOOL("tzxlist");
    TempDir dir;
    write_bytes(dir / "plain.bin", pattern(1000, 1));
    write_bytes(dir / "prog.p3", plus3dos_file(0, 40, 10, 30, pattern(40, 2)));
    write_bytes(dir / "nums.p3", plus3dos_file(1, 12, 0x8141, 0, pattern(12, 3)));
    ASSERT_EQ(run(REELADD_EXE, "reeladd", {"-N", "-a", "40000", "t.tap", "plain.bin", "prog.p3", "nums.p3"}, dir.path())
                  .status,
              0);
    ASSERT_EQ(run(REELADD_EXE, "reeladd", {"-H", "t.tap", "plain.bin"}, dir.path()).status, 0);
    expect_agreement(dir / "t.tap", 7);

    write_bytes(dir / "in.sna", snapshot(0x8000));
    ASSERT_EQ(run(THAWREEL_EXE, "thawreel", {"--zxt", dir / "in.sna", dir / "t.zxt"}).status, 0);
    ASSERT_EQ(run(REELADD_EXE, "reeladd", {"t.zxt", "prog.p3"}, dir.path()).status, 0);
    ASSERT_EQ(run(HEADSTRIP_EXE, "headstrip", {dir / "t.zxt", dir / "zxt.tap"}).status, 0);
    expect_agreement(dir / "zxt.tap", 5);
}

TEST(Peers, ListbasicListsTheLoader) {
    REQUIRE_TOOL("listbasic");
    TempDir dir;
    write_bytes(dir / "in.sna", snapshot(0x8000));
    ASSERT_EQ(run(THAWREEL_EXE, "thawreel", {dir / "in.sna", dir / "t.tap"}).status, 0);
    int status = 0;
    const std::string text = shell("listbasic '" + dir / "t.tap" + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(lines[0].starts_with("   10 REM ")) << lines[0];
    EXPECT_EQ(lines[1], "   20 LET x=USR (5+PEEK 23635+256*PEEK 23636)");
}

// What each of the two listers makes of arrays, spoilt checksums and a tape
// cut short: the same array letters, the same blocks flagged, and both fail
// on the cut tape.
TEST(Peers, TzxlistAndReelcatAgreeOnArraysAndFaults) {
    REQUIRE_TOOL("tzxlist");
    const auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    TempDir dir;
    // a() and c$() as SAVE ... DATA leaves them: the name byte in the high
    // byte of parameter 1.
    const Bytes arrays = cat({tap_header(1, "nums", 5, 0x8100, 0), tap_block(0xFF, pattern(5, 1)),
                              tap_header(2, "chars", 3, 0xC300, 0), tap_block(0xFF, pattern(3, 2))});
    write_bytes(dir / "arrays.tap", arrays);
    int status = 0;
    std::string peer = shell("tzxlist '" + dir / "arrays.tap" + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(peer.find("DATA A()"), std::string::npos) << peer;
    EXPECT_NE(peer.find("DATA C$()"), std::string::npos) << peer;
    Result r = run(REELCAT_EXE, "reelcat", {"-3", dir / "arrays.tap"});
    EXPECT_EQ(r.out, "Number array: nums       DATA a()\nCharacter array: chars      DATA c()$\n");

    Bytes spoilt = cat({arrays, tap_block(0x42, pattern(9, 3))});
    spoilt[20] ^= 1;               // the first header's checksum
    spoilt.back() ^= 1;            // the headerless block's
    spoilt[21 + 9 + 21 + 3] ^= 1;  // a byte of the second data block
    write_bytes(dir / "spoilt.tap", spoilt);
    peer = shell("tzxlist '" + dir / "spoilt.tap" + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    r = run(REELCAT_EXE, "reelcat", {dir / "spoilt.tap"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(peer, "(FAIL)"), 3u) << peer;
    EXPECT_EQ(count(r.out, "[Bad checksum"), 3u) << r.out;

    write_bytes(dir / "cut.tap", Bytes(arrays.begin(), arrays.end() - 2));
    shell("tzxlist '" + dir / "cut.tap" + "' >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(run(REELCAT_EXE, "reelcat", {dir / "cut.tap"}).status, 1);
}
