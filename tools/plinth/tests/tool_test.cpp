// The plinth tool run as a user would run it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>

#include "plinth.h"

namespace {

using Result = ferrule::CommandResult;

// The tool with these arguments; stdout and stderr together.
Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

class Tool : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-tool-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char *name) const { return (dir / name).string(); }
};

// Where the library refuses an image, its text follows the file's name.
TEST_F(Tool, LibraryErrorsNameTheFile) {
    const std::string img = path("plain.img");
    ASSERT_EQ(run("create " + img + " --format pcw180").status, 0);
    const Result r = run("info " + img + " --type dsk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "plinth: " + img + ": Disc rejected by driver.\n");
}

TEST_F(Tool, CreateWriteInfoOnPlus3Image) {
    const std::string img = path("plus3.img");
    ASSERT_EQ(run("create " + img + " --type raw --format pcw180").status, 0);
    EXPECT_EQ(std::filesystem::file_size(img), 184320u);
    const std::vector<uint8_t> spec = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
    ASSERT_TRUE(ferrule::write_file_atomic(path("spec.bin"), spec));
    ASSERT_EQ(run("write " + img + " 0 " + path("spec.bin")).status, 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ferrule::read_file(img, bytes));
    EXPECT_TRUE(std::equal(spec.begin(), spec.end(), bytes.begin()));
    EXPECT_EQ(bytes[10], 0xE5);  // the rest of the sector is kept

    const Result info = run("info " + img);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Driver:      raw (Raw file driver)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Compression: Not compressed"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("40 cylinders, 1 head, 9 sectors of 512 bytes, first sector 01"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("gaps 0x2A/0x52"), std::string::npos) << info.out;

    // A geometry the boot sector cannot give comes from --format.
    const Result named = run("info " + img + " --format pcw720");
    EXPECT_NE(named.out.find("80 cylinders, 2 heads"), std::string::npos) << named.out;
}

TEST_F(Tool, FormatsListsDriversAndTable) {
    const Result r = run("formats");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("raw        Raw file driver"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pcw180     PCW / IBM 180k"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("myz80      MYZ80 8Mb"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Headers out of order, of other cylinders and sizes, are listed as the disc
// lays them out, with the fields that differ from the geometry.
TEST_F(Tool, InfoListsSectorHeadersInTrackOrder) {
    const std::string img = path("odd.edsk");
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    const std::vector<DSK_FORMAT> ids = {{0, 0, 0xC3, 512}, {0, 0, 0xC1, 1024}, {7, 1, 0x41, 256}, {0, 0, 0xC2, 512}};
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "edsk", nullptr), DSKE_OK);
    DSK_GEOMETRY fg = g;
    fg.dg_sectors = dsk_psect_t(ids.size());
    ASSERT_EQ(dsk_pformat(dsk, &fg, 0, 0, ids.data(), 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);

    const Result r = run("info " + img + " --format pcw180");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  track  0 head 0: C3 C1[c0 h0 1024] 41[c7 h1 256] C2\n"), std::string::npos) << r.out;
    // Tracks the image does not have say why.
    EXPECT_NE(r.out.find("  track  1 head 0: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  track  1 head 0: \n"), std::string::npos) << r.out;
}

}  // namespace
