// Every standard format through each writable format and back; read-only
// files; rewrites that fail part-way.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "format_util.h"

using namespace imgtest;
using namespace fmttest;

namespace {

// ReadOnlyFilesRefuseChanges also uses these names as file names, so a type added here must be
// added to the directory listing it expects.
const char *const writable[] = {"apridisk", "cfi", "myz80", "nanowasp"};

// Bytes step by one along a sector, so no sector is uniform, and neighbouring sectors, heads and
// cylinders start at different values. The sum wraps at 256 and distant sectors can match:
// cylinder 17 sector 1 and cylinder 0 sector 4, both on head 0, start at 68.
uint8_t pattern(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, size_t i) { return uint8_t(c * 3 + h * 101 + s * 17 + i); }

// Whether the format's every sector has a place of its own in the driver's
// file. Where it has not, some call must fail rather than lose data.
bool fits(const std::string &type, const DSK_GEOMETRY &g) {
    // The limit is on the bytes in one track: 127 sectors of 512 bytes make 65024 and fit, 128
    // make 65536 and do not. The cast keeps the product from wrapping before the comparison.
    if (type == "cfi") return uint64_t(g.dg_sectors) * g.dg_secsize <= 65520;
    // Base plus count is one past the last sector number, so numbers up to 127 are allowed. A base
    // of 1 with 127 sectors just fits.
    if (type == "myz80") return g.dg_cylinders <= 64 && g.dg_heads == 1 && g.dg_secbase + g.dg_sectors <= 128 && g.dg_secsize <= 1024;
    if (type == "nanowasp")
        return g.dg_cylinders <= 40 && g.dg_heads <= 2 && g.dg_secbase >= 1 && g.dg_secbase + g.dg_sectors <= 11 &&
               g.dg_secsize <= 512;
    return true;
}

// Formats and fills every sector; the first error, if any.
dsk_err_t write_disc(const std::string &name, const char *type, DSK_GEOMETRY g) {
    // The geometry is taken by value because dsk_ptrack_autoformat wants a pointer it may write
    // through, and the caller goes on using its own copy.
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
    // The result of the close counts as well, since an image rewritten on close can fail there
    // after every sector write has succeeded.
    return dsk_close(&disc.d);
}

// The first sector that does not read back as written, or empty.
std::string check_disc(const std::string &name, const char *type, const DSK_GEOMETRY &g) {
    // Failures come back as text such as "3/0/7 differs" (cylinder, head, sector), so the caller's
    // comparison with an empty string prints the place.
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
            // A format that fits must survive the whole trip. For one that does not, it is enough
            // that some step of write_disc failed, whichever it was.
            if (fits(type, g)) {
                ASSERT_EQ(err, DSKE_OK);
                EXPECT_EQ(check_disc(name, type, g), "");
            } else {
                EXPECT_NE(err, DSKE_OK);
            }
            // Every pairing of format and type uses the same file name, so the file goes before
            // the next one is created.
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
        // The steps report through a returned string, empty for success, and the assertions on it
        // stay out here in the test body.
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
        // Comparing the bytes catches a refused write or format that still reached the file, for
        // instance through a rewrite on close.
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
    // Eight cylinders of nine 512-byte sectors hold 36864 bytes of data, well above the 16384-byte
    // limit set below. The size check on the finished file confirms that the rewrite must run into
    // that limit.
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
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // put back without extra privilege.
        low.rlim_cur = 16384;
        // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored,
        // the write returns an error that the driver can report.
        auto *old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        // The result is kept and checked only after the limit and the handler are restored, so a
        // failed check cannot leave them in force for later tests.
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
        // The mask drops the file-type bits that st_mode also carries, leaving the permissions set
        // before the first open.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(dsk_open(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
        Bytes got(512);
        ASSERT_EQ(dsk_pread(disc.d, &g, got.data(), 7, 0, 9), DSKE_OK);
        EXPECT_EQ(got, buf);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{type});
        // Removing the file lets the next type find an empty directory, which its own listing
        // checks rely on.
        std::remove(name.c_str());
    }
}
