// reeler's tapes read by Debian's own Spectrum tape utilities: tzxlist must
// list every block without complaint, and listbasic must show the loader's
// line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <ferrule/child.h>

#include "support.h"

namespace {

using namespace reelertest;

bool have(const char *tool) {
    return ferrule::run_command(std::string("command -v ") + tool + " >/dev/null 2>&1").status == 0;
}

// A macro, since GTEST_SKIP returns from the function it stands in, which must be the test itself.
// The tool's name has to be a string literal, as it is joined to the message.
#define REQUIRE_TOOL(t)                                                                                                \
    if (!have(t)) GTEST_SKIP() << t " is not installed (Debian package fuse-emulator-utils)"

const Bytes kSpec180k{0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};

// Sector 0 opens with the specification, later multiples of 4 are filler and the rest is data. On
// the 180k disc's 360 sectors that makes 271 writes of 3 + 512 bytes; a block holds 80 of them, so
// the tape needs at least four.
Bytes plus3_sector(unsigned ls, size_t n) {
    if (ls == 0) {
        Bytes b(n, 0);
        std::copy(kSpec180k.begin(), kSpec180k.end(), b.begin());
        return b;
    }
    return ls % 4 ? pattern_sector(ls, n) : Bytes(n, 0xE5);
}

TEST(ReelerPeers, TzxlistListsEveryTape) {
    REQUIRE_TOOL("tzxlist");
    TempDir dir;
    ASSERT_TRUE(
        make_disc(dir / "blank.dsk", std_geometry(FMT_180K), [](unsigned, size_t n) { return Bytes(n, 0xE5); }));
    ASSERT_TRUE(make_disc(dir / "full.dsk", std_geometry(FMT_180K), plus3_sector));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
    };
    // The missing image makes reeler exit with 1, yet the tape it leaves must pass the same
    // checks.
    const Case cases[] = {
        {"blank disc", {dir / "blank.dsk"}, 0},
        {"several blocks", {dir / "full.dsk"}, 0},
        {"-noformat", {"-noformat", dir / "full.dsk"}, 0},
        {"failed run", {dir / "none.dsk"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(dir / "t.tap");
        ASSERT_EQ(run_reeler(args).status, c.status);
        // The loader takes 4 blocks and each command block 2, its header and its data: a blank
        // disc, with one command block, gives 4 + 2 = 6.
        const size_t blocks = 4 + 2 * decode(read_bytes(dir / "t.tap")).blocks.size();
        // Standard error is merged in, so the searches below see complaints sent there too.
        const ferrule::CommandResult r = ferrule::run_command("tzxlist '" + (dir / "t.tap") + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        size_t listed = 0, passed = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            listed += line.starts_with("--= Block #");
            passed += line.starts_with("  Checksum: ") && line.find("(PASS)") != std::string::npos;
            // Without its first letter the word matches whether capitalised or not.
            EXPECT_EQ(line.find("rror"), std::string::npos) << line;
            EXPECT_EQ(line.find("arning"), std::string::npos) << line;
        }
        EXPECT_EQ(listed, blocks) << r.out;
        EXPECT_EQ(passed, blocks) << r.out;
    }
}

TEST(ReelerPeers, ListbasicShowsTheLoader) {
    REQUIRE_TOOL("listbasic");
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.dsk", std_geometry(FMT_180K), plus3_sector));
    ASSERT_EQ(run_reeler({dir / "a.dsk", dir / "a.tap"}).status, 0);
    const ferrule::CommandResult r = ferrule::run_command("listbasic '" + (dir / "a.tap") + "' 2>&1");
    EXPECT_EQ(r.status, 0);
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The whole output is compared, so a warning printed beside the line fails the test too.
    EXPECT_EQ(text, "   10 CLEAR VAL \"23999\": LOAD \"\"CODE : RANDOMIZE USR VAL \"18432\": STOP");
}

}  // namespace
