// Every standard format through each writable format and back; read-only
// files; rewrites that fail part-way.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "format_util.h"
#include "qm_encoder.h"

using namespace imgtest;
using namespace fmttest;

namespace {

const char *const writable[] = {"apridisk", "cfi", "myz80", "nanowasp"};

uint8_t pattern(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, size_t i) { return uint8_t(c * 3 + h * 101 + s * 17 + i); }

// Whether the format's every sector has a place of its own in the driver's
// file. Where it has not, some call must fail rather than lose data.
bool fits(const std::string &type, const DSK_GEOMETRY &g) {
    if (type == "cfi") return uint64_t(g.dg_sectors) * g.dg_secsize <= 65520;
    if (type == "myz80")
        return g.dg_cylinders <= 64 && g.dg_heads == 1 && g.dg_secbase + g.dg_sectors <= 128 && g.dg_secsize <= 1024;
    if (type == "nanowasp")
        return g.dg_cylinders <= 40 && g.dg_heads <= 2 && g.dg_secbase >= 1 && g.dg_secbase + g.dg_sectors <= 11 &&
               g.dg_secsize <= 512;
    return true;
}

// Formats and fills every sector; the first error, if any.
dsk_err_t write_disc(const std::string &name, const char *type, DSK_GEOMETRY g) {
    Disc disc;
    if (dsk_err_t e = dsk_creat(&disc.d, name.c_str(), type, nullptr)) return e;
    Bytes buf(g.dg_secsize);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            if (dsk_err_t e = dsk_ptrack_autoformat(disc.d, &g, c, h, 0xE5)) return e;
            for (dsk_psect_t s = g.dg_secbase; s < g.dg_secbase + g.dg_sectors; ++s) {
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = pattern(c, h, s, i);
                if (dsk_err_t e = dsk_pwrite(disc.d, &g, buf.data(), c, h, s)) return e;
            }
        }
    return dsk_close(&disc.d);
}

// The first sector that does not read back as written, or empty.
std::string check_disc(const std::string &name, const char *type, const DSK_GEOMETRY &g) {
    Disc disc;
    if (dsk_open(&disc.d, name.c_str(), type, nullptr) != DSKE_OK) return "does not open";
    Bytes buf(g.dg_secsize);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h)
            for (dsk_psect_t s = g.dg_secbase; s < g.dg_secbase + g.dg_sectors; ++s) {
                const std::string where = std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
                if (dsk_pread(disc.d, &g, buf.data(), c, h, s) != DSKE_OK) return where + " unreadable";
                for (size_t i = 0; i < buf.size(); ++i)
                    if (buf[i] != pattern(c, h, s, i)) return where + " differs";
            }
    return "";
}

// A CopyQM image (read only, so not made through the library) of two
// cylinders of 0x5A.
void write_qm(const std::string &name) {
    const QmDisc q;
    const Bytes image(size_t(q.secsize) * q.sectors * q.heads * q.cylinders, 0x5A);
    write_all(name, qm_header(q, qm_checksum(image)));
    const Bytes stream = qm_stream(image);
    std::FILE *f = std::fopen(name.c_str(), "ab");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
}

}  // namespace

TEST(RoundTrip, StandardFormatsThroughEachWritableFormat) {
    TempDir dir;
    for (int f = 0; f < DSK_STD_FORMAT_COUNT; ++f) {
        DSK_GEOMETRY g;
        dsk_cchar_t fname = nullptr;
        ASSERT_EQ(dsk_std_format(&g, dsk_format_t(f), &fname, nullptr), DSKE_OK);
        for (const char *type : writable) {
            SCOPED_TRACE(std::string(fname) + " as " + type);
            const std::string name = dir / "rt";
            const dsk_err_t err = write_disc(name, type, g);
            if (fits(type, g)) {
                ASSERT_EQ(err, DSKE_OK);
                EXPECT_EQ(check_disc(name, type, g), "");
            } else {
                EXPECT_NE(err, DSKE_OK);
            }
            std::remove(name.c_str());
        }
    }
}

TEST(RoundTrip, ReadOnlyFilesRefuseChanges) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 2;
    for (const char *type : writable) {
        SCOPED_TRACE(type);
        const std::string name = dir / type;
        ASSERT_EQ(write_disc(name, type, g), DSKE_OK);
        ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
        const Bytes before = read_all(name);
        const std::string failure = in_child(
            [&]() -> std::string {
                DSK_PDRIVER d = nullptr;
                if (dsk_open(&d, name.c_str(), type, nullptr) != DSKE_OK) return "open failed";
                Bytes buf(512);
                if (dsk_pread(d, &g, buf.data(), 1, 0, 9) != DSKE_OK) return "read failed";
                if (dsk_pwrite(d, &g, buf.data(), 1, 0, 9) != DSKE_READ_ONLY) return "write not refused";
                DSK_GEOMETRY fg = g;
                if (dsk_ptrack_autoformat(d, &fg, 0, 0, 0xE5) != DSKE_READ_ONLY) return "format not refused";
                unsigned char st = 0;
                if (dsk_drive_status(d, &g, 0, &st) != DSKE_OK || !(st & 0x40)) return "not write-protected";
                if (dsk_close(&d) != DSKE_OK) return "close failed";
                return "";
            },
            true);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(read_all(name), before);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>({"apridisk", "cfi", "myz80", "nanowasp"}));
}

// The file-size limit stands in for a full disc: the rewrite on close fails
// and the image the user had stays as it was, with no sibling left behind.
TEST(RoundTrip, FailedRewriteKeepsTheOriginal) {
    TempDir dir;
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 8;
    for (const char *type : {"apridisk", "cfi"}) {
        SCOPED_TRACE(type);
        const std::string name = dir / type;
        ASSERT_EQ(write_disc(name, type, g), DSKE_OK);
        ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
        const Bytes before = read_all(name);
        ASSERT_GT(before.size(), 16384u);

        Disc disc;
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        Bytes buf(512, 0x77);
        ASSERT_EQ(dsk_pwrite(disc.d, &g, buf.data(), 7, 0, 9), DSKE_OK);
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit low = old;
        low.rlim_cur = 16384;
        auto *old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        const dsk_err_t err = dsk_close(&disc.d);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(err, DSKE_SYSTEM);
        EXPECT_EQ(read_all(name), before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{type});

        // Without the limit the change lands, and the file keeps its mode.
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        ASSERT_EQ(dsk_pwrite(disc.d, &g, buf.data(), 7, 0, 9), DSKE_OK);
        ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        Bytes got(512);
        ASSERT_EQ(dsk_pread(disc.d, &g, got.data(), 7, 0, 9), DSKE_OK);
        EXPECT_EQ(got, buf);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{type});
        std::remove(name.c_str());
    }
}

// Opening an image opens its file once, and the descriptor is the driver's
// only while it keeps the file: the in-place drivers hold it until close,
// those that load the image into memory give it up at open, and a driver
// that refuses the file (trying each in turn included) leaves nothing open.
TEST(RoundTrip, DescriptorsHeldFromOpenToClose) {
    const auto open_files = [] {
        const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    TempDir dir;
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 2;
    struct Case {
        const char *type;
        bool detected;  // auto-detection finds the type (the others open as raw)
        int held;       // descriptors while open
    };
    const Case cases[] = {{"dsk", true, 1},  {"edsk", true, 1},   {"raw", true, 1},       {"apridisk", true, 0},
                          {"cfi", false, 0}, {"myz80", false, 1}, {"nanowasp", false, 1}, {"qm", true, 0}};
    for (const Case &k : cases) {
        const std::string name = dir / k.type;
        if (std::string(k.type) == "qm") {
            write_qm(name);
        } else {
            ASSERT_EQ(write_disc(name, k.type, g), DSKE_OK) << k.type;
        }
        for (const char *as : {k.type, k.detected ? static_cast<const char *>(nullptr) : "raw"}) {
            SCOPED_TRACE(std::string(k.type) + " opened as " + (as ? as : "any"));
            const auto before = open_files();
            Disc disc;
            ASSERT_EQ(dsk_open(&disc.d, name.c_str(), as, nullptr), DSKE_OK);
            EXPECT_STREQ(dsk_driver_name(disc.d), as ? as : k.type);
            EXPECT_EQ(open_files(), before + (as && std::string(as) == "raw" ? 1 : k.held));
            Bytes buf(512);
            EXPECT_EQ(dsk_pread(disc.d, &g, buf.data(), 1, 0, 1), DSKE_OK);
            ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
            EXPECT_EQ(open_files(), before);
        }
        // Refused by name: the DSK drivers by their signature, MYZ80 by its
        // header of 0xE5.
        for (const char *other : {"dsk", "edsk", "myz80"}) {
            if (std::string(other) == k.type) continue;
            const auto before = open_files();
            Disc disc;
            EXPECT_EQ(dsk_open(&disc.d, name.c_str(), other, nullptr), DSKE_REJECTED) << k.type << " as " << other;
            EXPECT_EQ(open_files(), before) << k.type << " as " << other;
        }
    }
}
