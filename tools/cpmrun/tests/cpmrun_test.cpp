// cpmrun as a user runs it: CP/M programs assembled from z80/ on temporary
// host directories, their console output and the host files they leave
// checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + 5);
    return v;
}

class Cpmrun : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/cpmrun_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const Bytes &bytes) const {
        ASSERT_TRUE(ferrule::write_file_atomic(path(name), bytes));
    }
    Bytes get(const std::string &name) const {
        Bytes out;
        EXPECT_TRUE(ferrule::read_file(path(name), out)) << name;
        return out;
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }

    // cpmrun in the directory, standard error joined to the output; stdin from
    // `input` (a pipe, so plain lines).
    ferrule::CommandResult run(const std::string &args, const std::string &input = "") const {
        put(".input", Bytes(input.begin(), input.end()));
        return ferrule::run_command("cd " + dir + " && TZ=UTC0 " + CPMRUN_BIN + " --max-seconds 20 " + args +
                                    " < .input 2>&1");
    }
    static std::string com(const std::string &name) { return std::string(CPMRUN_Z80_DIR) + "/" + name + ".com"; }
};

TEST_F(Cpmrun, CopiesAFileRecordByRecord) {
    const Bytes data = pattern(1000);
    put("src.txt", data);
    const auto r = run(com("copy") + " src.txt dst.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0008 RECORDS COPIED");
    Bytes want = data;
    want.resize(1024, 0x1A);  // the last record's tail, as a CP/M copy gives it
    EXPECT_EQ(get("dst.txt"), want);

    // Onto a second drive; and a name that exists already is not made again.
    std::filesystem::create_directory(path("b"));
    EXPECT_EQ(run("-d B=b " + com("copy") + " src.txt b:dst.txt").out, "0008 RECORDS COPIED");
    EXPECT_EQ(get("b/dst.txt"), want);
    EXPECT_EQ(run(com("copy") + " src.txt dst.txt").out, "CANNOT MAKE DESTINATION");
    EXPECT_EQ(run(com("copy") + " Src.txt new.txt").out, "0008 RECORDS COPIED") << "the CCP upper-cases names";
    EXPECT_EQ(run(com("copy") + " none.txt new2.txt").out, "NO SOURCE");
}

TEST_F(Cpmrun, WritesAndReadsRandomRecords) {
    const auto r = run(com("random"));
    EXPECT_EQ(r.status, 0);
    // writes 5, 2, 9; zero-fill write 12; open; read 9 (first byte 09); the
    // record pointer 09; reread 9 (last byte 09); read 13 past the end; size.
    EXPECT_EQ(r.out, "00 00 00 00 00 00 09 09 00 09 01 0D\n");
    Bytes want(13 * 128, 0);
    for (int rec : {2, 5, 9, 12}) std::fill_n(want.begin() + rec * 128, 128, uint8_t(rec));
    EXPECT_EQ(get("rand.dat"), want);
}

TEST_F(Cpmrun, ListsADirectoryWithWildcards) {
    for (const char *name : {"a.txt", "b.txt", "prog.com", "Upper.txt", "long.text", "noext"}) put(name, {});
    std::filesystem::create_directory(path("sub.txt"));
    auto lines = [](const std::string &out) {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    };
    auto r = run(com("dir") + " '*.txt'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"A       .TXT", "B       .TXT"}));
    EXPECT_EQ(lines(run(com("dir") + " '?.*'").out), (std::vector<std::string>{"A       .TXT", "B       .TXT"}));
    EXPECT_EQ(lines(run(com("dir")).out),
              (std::vector<std::string>{"A       .TXT", "B       .TXT", "NOEXT   .   ", "PROG    .COM"}))
        << "no pattern: every file with an 8.3 lower-case name";
}

TEST_F(Cpmrun, RenamesAndDeletes) {
    put("old.txt", pattern(300));
    put("keep.txt", pattern(20));
    put("x.bak", {});
    put("y.bak", {});
    auto r = run(com("rendel") + " old.txt new.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00 00\n");
    EXPECT_FALSE(exists("old.txt"));
    EXPECT_EQ(get("new.txt"), pattern(300));
    EXPECT_FALSE(exists("x.bak"));
    EXPECT_FALSE(exists("y.bak"));

    EXPECT_EQ(run(com("rendel") + " new.txt keep.txt").out, "FF 00\n") << "never over an existing file";
    EXPECT_EQ(get("new.txt"), pattern(300));
    EXPECT_EQ(get("keep.txt"), pattern(20));
}

// A link in the mapped directory to a file outside it reads as read-only: a
// program writing, cutting and setting attributes on it leaves the file, its
// length and its permissions as they were. A link to a file inside is that
// file.
TEST_F(Cpmrun, LinksOutOfTheDirectoryAreNeverChanged) {
    const std::string outside = dir + "-outside";
    ASSERT_TRUE(ferrule::write_file_atomic(outside, pattern(1000)));
    ::chmod(outside.c_str(), 0644);
    std::filesystem::create_symlink(outside, path("out.txt"));
    put("real.txt", pattern(1000));
    std::filesystem::create_symlink("real.txt", path("in.txt"));

    const auto out = run(com("change") + " out.txt");
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(out.out.substr(0, 3), "00 ") << "it opens, for reading";
    EXPECT_NE(out.out.substr(3, 3), "00 ") << out.out;
    EXPECT_EQ(out.out.substr(6), "FF03 FF03\n") << "cut and attributes refused: a read-only file";
    Bytes now;
    EXPECT_TRUE(ferrule::read_file(outside, now));
    EXPECT_EQ(now, pattern(1000));
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::filesystem::remove(outside);

    const auto in = run(com("change") + " in.txt");
    EXPECT_EQ(in.out, "00 00 0000 0000\n");
    EXPECT_EQ(get("real.txt"), Bytes{});
    ASSERT_EQ(::stat(path("real.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(Cpmrun, ReadsDateStamps) {
    put("file.txt", pattern(5));
    // access 2000-01-01 12:34, update 2001-02-03 04:05 (days 8036 and 8435)
    const struct timespec times[2] = {{946730040, 0}, {981173100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("file.txt").c_str(), times, 0), 0);
    const auto r = run(com("stamps") + " file.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "21 641F1234 F3200405 00 641F1234\n");
    EXPECT_EQ(run(com("stamps") + " none.txt").out, "NO FILE");
}

TEST_F(Cpmrun, ConsoleLinesFromAPipeAndTheCommandTail) {
    const auto r = run(com("echo") + " one Two", "hello world\nnext\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello world\n0B[hello world][ ONE TWO]\n");
    EXPECT_EQ(run(com("echo")).out, "\n00[][]\n") << "input at its end gives an empty line";
}

TEST_F(Cpmrun, EndsWithAStatusAndAMessage) {
    put("halt.com", {0xF3, 0x76});                          // DI; HALT
    put("spin.com", {0x18, 0xFE});                          // JR $
    put("stop.com", {0x0E, 0x00, 0xCD, 0x05, 0x00, 0x76});  // function 0, then a HALT never reached
    put("boot.com", {0xC3, 0x00, 0x00});                    // JP 0
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"halt.com", 2, "cpmrun: halt.com: HALT at 0101 with interrupts off; nothing can wake it, stopped\n"},
        {"stop.com", 0, ""},
        {"boot", 0, ""},
        {"missing.com", 1, "cpmrun: missing.com: No such file or directory\n"},
        {"-d A=nowhere boot.com", 1, "cpmrun: nowhere: not a directory\n"},
        {"-d 9=. boot.com", 1,
         "usage: cpmrun [-d A=DIR]... [--max-seconds N] PROGRAM.COM [ARGS...]\n"
         "cpmrun: -d wants a drive letter A to P, '=' and a directory: 9=.\n"},
        {"", 1, "usage: cpmrun [-d A=DIR]... [--max-seconds N] PROGRAM.COM [ARGS...]\n"},
        {"boot.com " + std::string(130, 'x'), 1,
         "cpmrun: arguments longer than the 127 characters of a CP/M command line\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    const auto r = ferrule::run_command("cd " + dir + " && " + CPMRUN_BIN + " --max-seconds 0.2 spin.com 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "cpmrun: spin.com: still running after 0.2 seconds (PC 0100); stopped\n");
}

}  // namespace
