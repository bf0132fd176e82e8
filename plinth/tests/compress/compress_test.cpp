// The compression layer around dsk_open, dsk_creat and dsk_close: round
// trips, temporary files, read-only compressed files and failed packing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "compress/compress.h"
#include "sq_reference.h"

using namespace imgtest;
namespace fs = std::filesystem;

namespace {

// Drives the compression layer mostly through the public disc calls and then looks at what is left
// on disc. make_image builds a 180K image whose sectors come from pattern_byte, so a test can
// recompute a byte it expects instead of keeping a copy of the disc. TMP points at a directory of
// the test's own, which shows whether an unpacked copy stays behind. Packing happens in dsk_close,
// so the failure tests change the disc first, then set a file-size limit, and close last.
const DSK_GEOMETRY g180 = geometry(40, 1);

// The same seed, sector and index give the same byte. The mask keeps it below 0x80, so written
// data is never mistaken for the 0xE5 that formatting leaves.
uint8_t pattern_byte(uint32_t seed, dsk_lsect_t s, size_t i) {
    uint32_t x = seed * 2654435761u ^ (s * 40503u + uint32_t(i)) * 2246822519u;
    x ^= x >> 13;
    return uint8_t((x * 3266489917u) >> 24) & 0x7F;
}

// Formats a whole 180k disc and fills every sector from `seed`.
dsk_err_t fill_disc(DSK_PDRIVER d, uint32_t seed) {
    // A copy, because g180 is const and the format call is handed a geometry it could write to.
    DSK_GEOMETRY g = g180;
    Bytes buf(512);
    for (dsk_ltrack_t t = 0; t < 40; ++t)
        if (dsk_err_t e = dsk_ltrack_autoformat(d, &g, t, 0xE5); e != DSKE_OK) return e;
    // 40 tracks of 9 sectors make sectors 0 to 359. The tracks are formatted beforehand, since a
    // sector has to exist before it can be written.
    for (dsk_lsect_t s = 0; s < 360; ++s) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = pattern_byte(seed, s, i);
        if (dsk_err_t e = dsk_lwrite(d, &g, buf.data(), s); e != DSKE_OK) return e;
    }
    return DSKE_OK;
}

dsk_err_t make_image(const std::string &name, const char *compress, uint32_t seed) {
    DSK_PDRIVER d = nullptr;
    if (dsk_err_t e = dsk_creat(&d, name.c_str(), "dsk", compress); e != DSKE_OK) return e;
    const dsk_err_t e = fill_disc(d, seed);
    // Closed even when the filling failed, so the handle is not leaked. The close does the packing
    // and can fail by itself; the earlier error wins.
    const dsk_err_t c = dsk_close(&d);
    return e != DSKE_OK ? e : c;
}

// Unpacks with the gzip program, so the output is judged by something other than the code under
// test. The name stands in single quotes in the command and must not contain one. A failed command
// is reported, but the test goes on with whatever came out.
Bytes gunzip(const std::string &name) {
    const ferrule::CommandResult r = ferrule::run_command("gzip -dc '" + name + "'");
    EXPECT_EQ(r.status, 0) << name;
    return Bytes(r.out.begin(), r.out.end());
}

Bytes unpacked(const std::string &name, const std::string &compress) {
    return compress == "sq" ? read_sq(read_all(name)).data : gunzip(name);
}

// Global because the report callbacks get no context pointer; a test that installs them clears it
// first.
std::vector<std::string> reports;
void on_report(const char *msg) { reports.emplace_back(msg); }
void on_report_end() { reports.emplace_back("<end>"); }

class Compress : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse: tmp must exist before tmp_env
    // takes its path, and the variable is put back before the directory goes.
    TempDir dir, tmp;
    ScopedEnv tmp_env{"TMP", tmp.path().c_str()};
    ScopedEnv temp_env{"TEMP", nullptr};
};

}  // namespace

TEST_F(Compress, RoundTripsThroughBothClasses) {
    const std::string plain = dir / "plain.dsk";
    ASSERT_EQ(make_image(plain, nullptr, 1), DSKE_OK);
    struct Row {
        const char *compress, *file, *desc;
    };
    const Row rows[] = {{"sq", "GAME.DQK", "Squeeze (Huffman coding)"},
                        {"gz", "disc.dsk.gz", "Gzip (deflate compression)"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.compress);
        const std::string name = dir / r.file;
        ASSERT_EQ(make_image(name, r.compress, 1), DSKE_OK);
        EXPECT_TRUE(tmp.entries().empty());
        // The plain image was made from the same seed, so the unpacked bytes have to match it
        // exactly, headers included.
        EXPECT_EQ(unpacked(name, r.compress), read_all(plain));
        if (std::string(r.compress) == "sq") { EXPECT_EQ(read_sq(read_all(name)).name, "GAME.DSK"); }

        // Untouched: not packed again.
        ::chmod(name.c_str(), 0640);
        // Read after the chmod and before the open, so that it can be compared once a handle that
        // wrote nothing has been closed.
        const Bytes packed = read_all(name);
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_open(&d, name.c_str(), nullptr, nullptr), DSKE_OK);
        EXPECT_STREQ(dsk_compress_name(d), r.compress);
        EXPECT_STREQ(dsk_compress_desc(d), r.desc);
        EXPECT_STREQ(dsk_driver_name(d), "dsk");
        ASSERT_EQ(dsk_close(&d), DSKE_OK);
        EXPECT_EQ(read_all(name), packed);

        // Changed: packed again, with the file's mode kept.
        ASSERT_EQ(dsk_open(&d, name.c_str(), nullptr, nullptr), DSKE_OK);
        const Bytes out = fill(512, 0x3C);
        ASSERT_EQ(dsk_lwrite(d, &g180, out.data(), 100), DSKE_OK);
        ASSERT_EQ(dsk_close(&d), DSKE_OK);
        EXPECT_TRUE(tmp.entries().empty());
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        Bytes expect = read_all(plain);
        // Sector 100 is 11 * 9 + 1, the second sector of track 11. A track takes 256 + 9 * 512 =
        // 4864 bytes, so its data starts at 256 (disc header) + 53504 (eleven tracks) + 256 (track
        // header) + 512 (first sector) = 54528.
        std::copy(out.begin(), out.end(), expect.begin() + 256 + 11 * 4864 + 256 + 512);
        EXPECT_EQ(unpacked(name, r.compress), expect);
        // plain.dsk plus one file for each row done so far: 2 in the first round, 3 in the second.
        EXPECT_EQ(dir.entries().size(), size_t(2 + (&r - rows)));  // no sibling left behind
    }
}

// A file that was opened keeps the name it was stored under when packed again.
TEST_F(Compress, SqueezeKeepsTheNameItWasOpenedWith) {
    ASSERT_EQ(make_image(dir / "ORIG.DQK", "sq", 3), DSKE_OK);
    ASSERT_EQ(std::rename((dir / "ORIG.DQK").c_str(), (dir / "renamed.sq").c_str()), 0);
    DSK_PDRIVER d = nullptr;
    // The sector write below marks the disc as changed; without it the close would not pack again
    // and the stored name would prove nothing.
    ASSERT_EQ(dsk_open(&d, (dir / "renamed.sq").c_str(), nullptr, "sq"), DSKE_OK);
    ASSERT_EQ(dsk_lwrite(d, &g180, fill(512, 1).data(), 0), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    // The header still says ORIG.DSK, made from ORIG.DQK at creation. A name taken afresh from the
    // path would have followed renamed.sq.
    EXPECT_EQ(read_sq(read_all(dir / "renamed.sq")).name, "ORIG.DSK");
}

TEST_F(Compress, WhatIsNotCompressed) {
    write_all(dir / "empty", {});
    // Together with the empty file, these one-byte files make sure that a class looking for a
    // longer signature copes with a short read.
    write_all(dir / "one", {0x76});
    write_all(dir / "gz1", {0x1F});
    const std::string names[] = {dir.path(), dir / "missing", "A:", dir / "empty", dir / "one", dir / "gz1"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Starts out as a non-null value that is never dereferenced, so the null check below
        // proves that comp_open cleared the pointer when it refused.
        COMPRESS_DATA *cd = reinterpret_cast<COMPRESS_DATA *>(1);
        EXPECT_EQ(plinth::comp_open(&cd, name.c_str(), nullptr), DSKE_REJECTED);
        EXPECT_EQ(cd, nullptr);
    }
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, (dir / "one").c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(d), "raw");
    EXPECT_EQ(dsk_compress_name(d), nullptr);
    EXPECT_STREQ(dsk_compress_desc(d), "Not compressed");
    dsk_close(&d);
    EXPECT_TRUE(tmp.entries().empty());

    // A named class that does not recognise the file leaves it uncompressed.
    ASSERT_EQ(make_image(dir / "x.sq", "sq", 1), DSKE_OK);
    // Naming "gz" keeps the squeeze class from being tried, so the packed bytes themselves are
    // taken for a raw image. An unknown class such as "zip" is an error instead, with no fall-back
    // to an uncompressed open.
    ASSERT_EQ(dsk_open(&d, (dir / "x.sq").c_str(), nullptr, "gz"), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(d), "raw");
    dsk_close(&d);
    EXPECT_EQ(dsk_open(&d, (dir / "x.sq").c_str(), nullptr, "zip"), DSKE_NO_DRIVER);
}

TEST_F(Compress, FailedOpenOrCreateLeavesNoTemporaryFile) {
    ASSERT_EQ(make_image(dir / "good.sq", "sq", 1), DSKE_OK);
    ASSERT_EQ(make_image(dir / "good.gz", "gz", 1), DSKE_OK);
    Bytes bad_sq = read_all(dir / "good.sq");
    bad_sq[2] ^= 1;  // checksum
    write_all(dir / "bad.sq", bad_sq);
    Bytes cut_gz = read_all(dir / "good.gz");
    // Half a file keeps its valid start, so it is recognised as gzip and fails only while being
    // unpacked.
    cut_gz.resize(cut_gz.size() / 2);
    write_all(dir / "cut.gz", cut_gz);
    Bytes crc_gz = read_all(dir / "good.gz");
    // The gzip trailer is a 4-byte CRC-32 and then a 4-byte length, so the sixth byte from the end
    // is the third of the CRC. The data still inflates; only the final comparison can catch it.
    crc_gz[crc_gz.size() - 6] ^= 0xFF;  // CRC-32 of the trailer
    write_all(dir / "crc.gz", crc_gz);

    DSK_PDRIVER d = nullptr;
    for (const char *name : {"bad.sq", "cut.gz", "crc.gz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dsk_open(&d, (dir / name).c_str(), nullptr, nullptr), DSKE_CORRUPT_COMPRESSED);
        EXPECT_EQ(d, nullptr);
        EXPECT_TRUE(tmp.entries().empty());
    }
    // The type is looked up after the temporary file is made.
    EXPECT_EQ(dsk_open(&d, (dir / "good.sq").c_str(), "nosuch", nullptr), DSKE_NO_DRIVER);
    // An unknown type and an unknown compression are both turned down, and neither may leave
    // new.sq behind.
    EXPECT_EQ(dsk_creat(&d, (dir / "new.sq").c_str(), "nosuch", "sq"), DSKE_NO_DRIVER);
    EXPECT_EQ(dsk_creat(&d, (dir / "new.sq").c_str(), "dsk", "zip"), DSKE_NO_DRIVER);
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_FALSE(exists(dir / "new.sq"));
}

// Ctrl-C in a program that hooks it stops an unpack part way; nothing of
// the unpacked copy stays behind. An empty gzip stream is an empty image.
TEST_F(Compress, CancelledOpenLeavesNoTemporaryFile) {
    ASSERT_EQ(make_image(dir / "good.sq", "sq", 1), DSKE_OK);
    ASSERT_EQ(make_image(dir / "good.gz", "gz", 1), DSKE_OK);
    DSK_PDRIVER d = nullptr;
    // The hook holds for the whole process and its 1 asks for a stop. It is set after the images
    // are made, so that only the opens are cancelled, and taken out again before the empty stream
    // is opened.
    dsk_cancelfunc_set([] { return 1; });
    for (const char *name : {"good.sq", "good.gz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dsk_open(&d, (dir / name).c_str(), nullptr, nullptr), DSKE_CANCELLED);
        EXPECT_EQ(d, nullptr);
        EXPECT_TRUE(tmp.entries().empty());
    }
    dsk_cancelfunc_set(nullptr);
    EXPECT_EQ(dsk_cancelfunc_get(), nullptr);

    const ferrule::CommandResult r = ferrule::run_command("gzip -c < /dev/null > '" + (dir / "empty.gz") + "'");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(dsk_open(&d, (dir / "empty.gz").c_str(), nullptr, nullptr), DSKE_OK);
    Bytes buf(512);
    // The empty image opens, but it has no sector 0 to find.
    EXPECT_EQ(dsk_lread(d, &g180, buf.data(), 0), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
    EXPECT_TRUE(tmp.entries().empty());
}

// Files this process holds open in `dir`, named or not.
size_t held_in(const fs::path &dir) {
    // A descriptor's link in /proc/self/fd still shows the directory of a file that has no name
    // left, which is how an unlinked copy is counted. The slash added to the directory keeps
    // /tmp/ab from matching /tmp/a. Links that cannot be read are skipped.
    size_t n = 0;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(dir.string() + "/", 0) == 0) ++n;
    }
    return n;
}

// The unpacked copy is in the temporary directory while the handle is open,
// without a name there, so that it goes even when the process is killed.
TEST_F(Compress, TemporaryFileLivesAsLongAsTheHandle) {
    ASSERT_EQ(make_image(dir / "t.gz", "gz", 1), DSKE_OK);
    // An ASSERT that fails in here returns from the lambda only, and the test carries on with the
    // next directory.
    auto open_and_look = [&](const TempDir &where) {
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_open(&d, (dir / "t.gz").c_str(), nullptr, nullptr), DSKE_OK);
        EXPECT_TRUE(where.entries().empty());
        // No name in the directory yet at least one open descriptor into it: the copy exists but
        // is unlinked already.
        EXPECT_GE(held_in(where.path()), 1u);
        dsk_close(&d);
        EXPECT_EQ(held_in(where.path()), 0u);
        EXPECT_TRUE(where.entries().empty());
        const pid_t child = ::fork();
        if (child == 0) {
            DSK_PDRIVER k = nullptr;
            // SIGKILL cannot be caught, so no clean-up code runs and only the kernel can free the
            // copy. When the open fails, the child leaves by _exit instead and the WIFSIGNALED
            // check below reports it.
            if (dsk_open(&k, (dir / "t.gz").c_str(), nullptr, nullptr) == DSKE_OK) ::raise(SIGKILL);
            // Not exit or return: the child shares the parent's fixture, and running its
            // destructors would remove directories the parent still uses.
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(where.entries().empty()) << "killed with the image open";
    };
    open_and_look(tmp);
    {
        TempDir other;
        // Overrides the fixture's TMP until the end of the block, so that TEMP is the variable
        // that decides. In the next block TEMP is back to the fixture's null and TMPDIR has its
        // turn.
        ScopedEnv no_tmp("TMP", nullptr);
        ScopedEnv temp("TEMP", other.path().c_str());
        open_and_look(other);
    }
    {
        TempDir other;
        ScopedEnv no_tmp("TMP", nullptr);
        ScopedEnv tmpdir("TMPDIR", other.path().c_str());
        open_and_look(other);
    }
    {
        // With none of them set the copy goes to /tmp, never the current
        // directory.
        TempDir cwd;
        ScopedEnv no_tmp("TMP", nullptr);
        ScopedEnv no_tmpdir("TMPDIR", nullptr);
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
        DSK_PDRIVER d = nullptr;
        // EXPECT rather than ASSERT, so that a failure still reaches the chdir back; otherwise
        // later tests would run from a directory that is about to be removed.
        EXPECT_EQ(dsk_open(&d, (dir / "t.gz").c_str(), nullptr, nullptr), DSKE_OK);
        EXPECT_TRUE(cwd.entries().empty());
        if (d) dsk_close(&d);
        ASSERT_EQ(::chdir(old), 0);
    }
}

// As root, file modes bind nobody; the check runs as an ordinary user then.
// The directories live in /tmp, which every user can pass through.
TEST(CompressReadOnly, GzipFileThatCanOnlyBeRead) {
    TempDir dir("/tmp"), tmp("/tmp");
    ScopedEnv tmp_env("TMP", tmp.path().c_str());
    const std::string name = dir / "ro.gz";
    ASSERT_EQ(make_image(name, "gz", 5), DSKE_OK);
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The ordinary user still has to unpack into this directory; only the image is meant to be
    // read-only.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    const Bytes before = read_all(name);
    // The child hands its verdict back as text, empty for success, as a gtest failure recorded in
    // another process would not count here.
    const std::string failure = in_child(
        [&]() -> std::string {
            DSK_PDRIVER d = nullptr;
            if (dsk_open(&d, name.c_str(), nullptr, nullptr) != DSKE_OK) return "open failed";
            Bytes buf(512);
            if (dsk_lread(d, &g180, buf.data(), 7) != DSKE_OK || buf[3] != pattern_byte(5, 7, 3)) return "read failed";
            // The unpacked copy could be written, so the refusal has to come from the mode of the
            // compressed file. A write let through here would have nowhere to go at close.
            if (dsk_lwrite(d, &g180, buf.data(), 7) != DSKE_READ_ONLY) return "write not refused";
            DSK_GEOMETRY g = g180;
            if (dsk_ltrack_autoformat(d, &g, 0, 0xE5) != DSKE_READ_ONLY) return "format not refused";
            // A refused write or format must not count as a change, or the close would try to pack
            // into the read-only file.
            if (d->dr_dirty) return "marked dirty";
            unsigned char st = 0;
            if (dsk_drive_status(d, &g180, 0, &st) != DSKE_OK || !(st & 0x40)) return "not write-protected";
            if (dsk_close(&d) != DSKE_OK) return "close failed";
            return "";
        },
        true);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read_all(name), before);
    EXPECT_TRUE(tmp.entries().empty());
}

// A directory the user cannot add to, holding a file they can write: the
// packed bytes go over the file itself. When packing fails (here at the
// file-size limit) the file stays as it was, and no temporary file stays
// behind.
TEST(CompressReadOnly, DirectoryThatRefusesNewFiles) {
    for (const char *compress : {"sq", "gz"}) {
        SCOPED_TRACE(compress);
        TempDir dir("/tmp"), tmp("/tmp");
        ScopedEnv tmp_env("TMP", tmp.path().c_str());
        const std::string name = dir / (std::string("shared.") + compress);
        const std::string small = dir / (std::string("small.") + compress);
        ASSERT_EQ(make_image(name, compress, 5), DSKE_OK);
        // Only track 0 is formatted, so the packed file is tiny. Filling the disc later makes the
        // new packing far larger than the old.
        DSK_PDRIVER made = nullptr;
        ASSERT_EQ(dsk_creat(&made, small.c_str(), "dsk", compress), DSKE_OK);
        DSK_GEOMETRY g = g180;
        ASSERT_EQ(dsk_ltrack_autoformat(made, &g, 0, 0xE5), DSKE_OK);
        ASSERT_EQ(dsk_close(&made), DSKE_OK);
        ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(small.c_str(), 0666), 0);
        // Last of the steps that need the directory, as no image could be created in it
        // afterwards. The files themselves are 0666 and stay writable.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
        const Bytes small_before = read_all(small);
        const std::string failure = in_child(
            [&]() -> std::string {
                DSK_PDRIVER d = nullptr;
                if (dsk_open(&d, name.c_str(), nullptr, nullptr) != DSKE_OK) return "open failed";
                if (dsk_lwrite(d, &g180, fill(512, 0x42).data(), 7) != DSKE_OK) return "write failed";
                if (dsk_close(&d) != DSKE_OK) return "close failed: " + std::string(strerror(errno));
                // An empty disc filled with data no longer fits under the limit.
                if (dsk_open(&d, small.c_str(), nullptr, nullptr) != DSKE_OK) return "open small failed";
                // Filled before the limit is set, so that the limit strikes the packing in
                // dsk_close and not these writes.
                if (fill_disc(d, 6) != DSKE_OK) return "fill failed";
                struct rlimit low = {0, 0};
                ::getrlimit(RLIMIT_FSIZE, &low);
                // The limit leaves room for the old contents plus 4096 bytes, so the file can be
                // put back as it was while the new packing does not fit. With SIGXFSZ ignored, the
                // write past it returns an error instead of killing the child. Limit and signal
                // setting end with the child.
                low.rlim_cur = off_t(small_before.size()) + 4096;
                ::signal(SIGXFSZ, SIG_IGN);
                if (::setrlimit(RLIMIT_FSIZE, &low) != 0) return "setrlimit failed";
                if (dsk_close(&d) != DSKE_SYSTEM) return "a pack past the limit did not fail";
                return "";
            },
            true);
        // Opened up again before the checks, so that the directory's files can be removed at the
        // end whichever user runs the test.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(failure, "");
        ASSERT_EQ(dsk_open(&made, name.c_str(), nullptr, nullptr), DSKE_OK);
        Bytes buf(512);
        ASSERT_EQ(dsk_lread(made, &g180, buf.data(), 7), DSKE_OK);
        EXPECT_TRUE(buf == fill(512, 0x42)) << "the edit was lost";
        ASSERT_EQ(dsk_lread(made, &g180, buf.data(), 8), DSKE_OK);
        // Sector 8 lies next to the edited sector 7 and still carries seed 5, so the edit went
        // into the old image and did not replace it.
        EXPECT_EQ(buf[3], pattern_byte(5, 8, 3));
        dsk_close(&made);
        EXPECT_TRUE(read_all(small) == small_before) << "a failed pack left the file changed";
        EXPECT_EQ(dir.entries().size(), 2u);
        EXPECT_TRUE(tmp.entries().empty());
    }
}

// Packing that fails part-way (here the file-size limit stands in for a full
// disc) keeps the compressed file the user had.
TEST_F(Compress, FailedPackingKeepsTheOriginal) {
    for (const char *compress : {"sq", "gz"}) {
        SCOPED_TRACE(compress);
        const std::string name = dir / (std::string("keep.") + compress);
        ASSERT_EQ(make_image(name, compress, 9), DSKE_OK);
        const Bytes before = read_all(name);
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_open(&d, name.c_str(), nullptr, nullptr), DSKE_OK);
        ASSERT_EQ(fill_disc(d, 10), DSKE_OK);

        struct rlimit old;
        // This test lowers the limit of the test process itself, so the old value is kept. Only
        // the soft limit changes, which can be raised again without privileges.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit low = old;
        low.rlim_cur = 16384;
        auto *old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        // The result is stored and not checked on the spot, so that limit and handler are back
        // before gtest writes anything.
        const dsk_err_t err = dsk_close(&d);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);

        EXPECT_EQ(err, DSKE_SYSTEM);
        // A failed close still ends the handle: the unpacked changes are gone and there is nothing
        // to close a second time.
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(read_all(name), before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string("keep.") + compress});
        EXPECT_TRUE(tmp.entries().empty());
        // Removed so that the next round again finds a single name in the directory.
        std::remove(name.c_str());
    }
}

TEST_F(Compress, KilledWhilePackingKeepsTheOriginal) {
    for (const char *compress : {"sq", "gz"}) {
        SCOPED_TRACE(compress);
        const std::string name = dir / (std::string("kill.") + compress);
        ASSERT_EQ(make_image(name, compress, 11), DSKE_OK);
        const Bytes before = read_all(name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DSK_PDRIVER d = nullptr;
            // Exit code 3 means that the set-up failed; the parent then stops at WIFSIGNALED and
            // prints the status.
            if (dsk_open(&d, name.c_str(), nullptr, nullptr) != DSKE_OK || fill_disc(d, 12) != DSKE_OK) _exit(3);
            ::signal(SIGXFSZ, SIG_DFL);
            // getrlimit overwrites both fields, so the hard limit stays what it was and only the
            // soft one is lowered. SIGXFSZ has its default action here, which ends the process in
            // the middle of a write.
            struct rlimit low = {16384, RLIM_INFINITY};
            ::getrlimit(RLIMIT_FSIZE, &low);
            low.rlim_cur = 16384;
            ::setrlimit(RLIMIT_FSIZE, &low);
            dsk_close(&d);
            _exit(0);  // not reached: the write past the limit kills the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(read_all(name), before);
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_open(&d, name.c_str(), nullptr, nullptr), DSKE_OK);
        Bytes buf(512);
        ASSERT_EQ(dsk_lread(d, &g180, buf.data(), 200), DSKE_OK);
        // Byte 9 of sector 200 comes from seed 11, the original, and not from the child's seed 12.
        EXPECT_EQ(buf[9], pattern_byte(11, 200, 9));
        dsk_close(&d);
    }
}

TEST_F(Compress, ProgressReports) {
    ASSERT_EQ(make_image(dir / "p.gz", "gz", 1), DSKE_OK);
    DSK_REPORTFUNC old_report;
    DSK_REPORTEND old_end;
    dsk_reportfunc_get(&old_report, &old_end);
    dsk_reportfunc_set(on_report, on_report_end);
    reports.clear();
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, (dir / "p.gz").c_str(), nullptr, nullptr), DSKE_OK);
    // Without this write the disc would be unchanged, and the close would not report
    // "Compressing...".
    ASSERT_EQ(dsk_lwrite(d, &g180, fill(512, 2).data(), 1), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    dsk_reportfunc_set(old_report, old_end);
    // The classes are asked in turn: squeeze does not know the file, gzip does. Each message is
    // followed by its end call, and unpacking adds no message of its own.
    const std::vector<std::string> want = {"Checking compression: Squeeze (Huffman coding)...",
                                           "<end>",
                                           "Checking compression: Gzip (deflate compression)...",
                                           "<end>",
                                           "Compressing...",
                                           "<end>"};
    EXPECT_EQ(reports, want);
}

TEST(CompressNames, EnumerationAndDescriptions) {
    char *name = nullptr;
    ASSERT_EQ(dsk_compress_enum(0, &name), DSKE_OK);
    EXPECT_STREQ(name, "sq");
    ASSERT_EQ(dsk_compress_enum(1, &name), DSKE_OK);
    EXPECT_STREQ(name, "gz");
    // Running off the end also clears the name left from the call before, so a caller's loop can
    // stop on either sign.
    EXPECT_EQ(dsk_compress_enum(2, &name), DSKE_NO_DRIVER);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(dsk_compress_enum(0, nullptr), DSKE_BAD_POINTER);
    // A null handle yields the text "(null)", unlike an open uncompressed disc, whose compression
    // name is a null pointer.
    EXPECT_STREQ(dsk_compress_name(nullptr), "(null)");
    EXPECT_STREQ(dsk_compress_desc(nullptr), "(null)");
    EXPECT_STREQ(dsk_compress_desc_by_name("gz"), "Gzip (deflate compression)");
}
