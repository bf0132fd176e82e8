// plinth convert, run as a user would run it, checked through the library.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>

#include "plinth.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Result = ferrule::CommandResult;

// The tool with these arguments; stdout and stderr together.
Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

// Sector 0 opens with a +3 disc specification, so the geometry probes.
uint8_t pattern(dsk_lsect_t s, size_t i) {
    static const uint8_t spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
    return s == 0 && i < 10 ? spec[i] : uint8_t(s * 31 + i * 7 + (i >> 8));
}

struct Disc {
    DSK_PDRIVER d = nullptr;
    ~Disc() {
        if (d) dsk_close(&d);
    }
};

class Convert : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-convert-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char *name) const { return (dir / name).string(); }
};

// A 180k disc whose every sector holds its own pattern.
void make_disc(const std::string &name, const char *type) {
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
    Bytes buf(512);
    for (dsk_ltrack_t t = 0; t < 40; ++t) ASSERT_EQ(dsk_ltrack_autoformat(disc.d, &g, t, 0xE5), DSKE_OK);
    for (dsk_lsect_t s = 0; s < 360; ++s) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = pattern(s, i);
        ASSERT_EQ(dsk_lwrite(disc.d, &g, buf.data(), s), DSKE_OK);
    }
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
}

void expect_disc(const std::string &name, const char *driver, const char *compress) {
    SCOPED_TRACE(name);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, name.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(disc.d), driver);
    if (compress) {
        EXPECT_STREQ(dsk_compress_name(disc.d), compress);
    } else {
        EXPECT_EQ(dsk_compress_name(disc.d), nullptr);
    }
    Bytes buf(512);
    for (dsk_lsect_t s = 0; s < 360; ++s) {
        ASSERT_EQ(dsk_lread(disc.d, &g, buf.data(), s), DSKE_OK) << s;
        for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], pattern(s, i)) << s << " " << i;
    }
}

}  // namespace

TEST_F(Convert, DskToEdskToRawAndBackKeepsEverySector) {
    make_disc(path("a.dsk"), "dsk");
    ASSERT_EQ(run("convert " + path("a.dsk") + " " + path("b.edsk")).status, 0);
    expect_disc(path("b.edsk"), "edsk", nullptr);
    ASSERT_EQ(run("convert " + path("b.edsk") + " " + path("c.img") + " --type raw").status, 0);
    EXPECT_EQ(std::filesystem::file_size(path("c.img")), 184320u);
    expect_disc(path("c.img"), "raw", nullptr);
    const Result back = run("convert " + path("c.img") + " " + path("d.dsk") + " --type dsk");
    ASSERT_EQ(back.status, 0) << back.out;
    expect_disc(path("d.dsk"), "dsk", nullptr);
    EXPECT_EQ(std::filesystem::file_size(path("d.dsk")), std::filesystem::file_size(path("a.dsk")));
}

// Its empty boot sector makes a blank 720k disc look like a 180k one; the
// sector headers show the rest, and all of it is copied.
TEST_F(Convert, BlankDiscKeepsAllItsTracks) {
    ASSERT_EQ(run("create " + path("blank.dsk") + " --format pcw720").status, 0);
    const Result r = run("convert " + path("blank.dsk") + " " + path("blank.edsk"));
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes b;
    ASSERT_TRUE(ferrule::read_file(path("blank.edsk"), b));
    ASSERT_EQ(b.size(), 256u + 160 * 4864);
    EXPECT_EQ(b[0x30], 80);
    EXPECT_EQ(b[0x31], 2);
}

TEST_F(Convert, CompressedTargets) {
    make_disc(path("a.dsk"), "dsk");
    for (const char *c : {"sq", "gz"}) {
        const std::string out = path("out.") + c;
        const Result r = run("convert " + path("a.dsk") + " " + out + " --type dsk --compress " + c);
        ASSERT_EQ(r.status, 0) << r.out;
        expect_disc(out, "dsk", c);
    }
    // The gzip file is one the gzip command reads back to the plain image.
    Bytes plain, unzipped;
    ASSERT_TRUE(ferrule::read_file(path("a.dsk"), plain));
    const ferrule::CommandResult gz = ferrule::run_command("gzip -dc '" + path("out.gz") + "'");
    EXPECT_EQ(gz.status, 0);
    unzipped.assign(gz.out.begin(), gz.out.end());
    EXPECT_EQ(unzipped, plain);
}

// A protected track: headers out of order and for another cylinder, mixed
// sizes, a deleted sector, a sector with a CRC error, and a track left
// unformatted after it.
TEST_F(Convert, KeepsSectorHeadersMarksAndStatus) {
    const std::string src = path("prot.edsk");
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    const std::vector<DSK_FORMAT> ids = {{0, 0, 0xC3, 512}, {0, 0, 0xC1, 1024}, {7, 1, 0x41, 256}, {0, 0, 0xC2, 512}};
    {
        Disc disc;
        ASSERT_EQ(dsk_creat(&disc.d, src.c_str(), "edsk", nullptr), DSKE_OK);
        DSK_GEOMETRY fg = g;
        fg.dg_sectors = dsk_psect_t(ids.size());
        ASSERT_EQ(dsk_pformat(disc.d, &fg, 0, 0, ids.data(), 0xE5), DSKE_OK);
        for (const DSK_FORMAT &id : ids) {
            const Bytes data(id.fmt_secsize, uint8_t(id.fmt_sector));
            if (id.fmt_sector == 0xC2) { ASSERT_EQ(dsk_option_set(disc.d, "ST2", 0x20), DSKE_OK); }
            ASSERT_EQ(dsk_xwrite(disc.d, &fg, data.data(), 0, 0, id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                                 id.fmt_secsize, id.fmt_sector == 0xC3),
                      DSKE_OK);
        }
    }
    const Result r = run("convert " + src + " " + path("copy.dsk") + " --format pcw200");
    ASSERT_EQ(r.status, 0) << r.out;

    Disc disc;
    ASSERT_EQ(dsk_open(&disc.d, path("copy.dsk").c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(disc.d), "edsk");
    // After a missed sector the next header is the first after the index.
    Bytes buf(1024);
    dsk_pread(disc.d, &g, buf.data(), 0, 0, 0x99);
    for (const DSK_FORMAT &want : ids) {
        DSK_FORMAT id;
        ASSERT_EQ(dsk_psecid(disc.d, &g, 0, 0, &id), DSKE_OK);
        EXPECT_EQ(id.fmt_cylinder, want.fmt_cylinder);
        EXPECT_EQ(id.fmt_head, want.fmt_head);
        EXPECT_EQ(id.fmt_sector, want.fmt_sector);
        EXPECT_EQ(id.fmt_secsize, want.fmt_secsize);
    }
    for (const DSK_FORMAT &id : ids) {
        SCOPED_TRACE(id.fmt_sector);
        int deleted = id.fmt_sector == 0xC3;
        const dsk_err_t want = id.fmt_sector == 0xC2 ? DSKE_DATA_ERROR : DSKE_OK;
        EXPECT_EQ(dsk_xread(disc.d, &g, buf.data(), 0, 0, id.fmt_cylinder, id.fmt_head, id.fmt_sector, id.fmt_secsize,
                            &deleted),
                  want);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + id.fmt_secsize), Bytes(id.fmt_secsize, uint8_t(id.fmt_sector)));
    }
    // The format names 40 cylinders; the source had one track.
    DSK_FORMAT id;
    EXPECT_EQ(dsk_psecid(disc.d, &g, 39, 0, &id), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pseek(disc.d, &g, 40, 0), DSKE_OK);
}

TEST_F(Convert, Refusals) {
    make_disc(path("a.dsk"), "dsk");
    const Result same = run("convert " + path("a.dsk") + " " + path("a.dsk"));
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.out, "plinth: " + path("a.dsk") + ": is the file being converted\n");
    const Result missing = run("convert " + path("none.dsk") + " " + path("b.dsk"));
    EXPECT_EQ(missing.out, "plinth: " + path("none.dsk") + ": No such file or directory\n");
    const Result type = run("convert " + path("a.dsk") + " " + path("b.dsk") + " --type nosuch");
    EXPECT_EQ(type.status, 2);
    EXPECT_EQ(type.out.rfind("plinth: convert: unknown type 'nosuch'; the types are ", 0), 0u) << type.out;
    EXPECT_NE(type.out.find(" dsk, edsk, "), std::string::npos) << type.out;
}

// Detection sees no CFI, MYZ80 or NanoWasp signature and hands such files to
// the raw driver; their names say what they are. A file that is not what its
// name says is read as what it is, and standard error says so.
TEST_F(Convert, TypesDetectionCannotSeeFollowTheName) {
    make_disc(path("a.dsk"), "dsk");
    ASSERT_EQ(run("convert " + path("a.dsk") + " " + path("a.cfi")).status, 0);
    const Result cfi = run("convert " + path("a.cfi") + " " + path("b.dsk"));
    ASSERT_EQ(cfi.status, 0) << cfi.out;
    EXPECT_EQ(cfi.out, "");
    expect_disc(path("b.dsk"), "edsk", nullptr);

    std::filesystem::copy_file(path("a.dsk"), path("dsk.cfi"));
    const Result dsk = run("convert " + path("dsk.cfi") + " " + path("c.dsk"));
    ASSERT_EQ(dsk.status, 0) << dsk.out;
    EXPECT_EQ(dsk.out, "plinth: " + path("dsk.cfi") +
                           ": read as dsk, not cfi as its name says; --type (convert: " + "--from) chooses\n");
    expect_disc(path("c.dsk"), "edsk", nullptr);

    ASSERT_EQ(run("convert " + path("a.dsk") + " " + path("raw.cfi") + " --type raw").status, 0);
    const Result raw = run("info " + path("raw.cfi"));
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("read as raw, not cfi as its name says"), std::string::npos) << raw.out;
    EXPECT_EQ(run("info --from cfi " + path("raw.cfi")).status, 2);  // convert's option only
    EXPECT_EQ(run("info --type raw " + path("raw.cfi")).out.find("its name says"), std::string::npos);
}
