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
    EXPECT_EQ(r.out, "0000 0000\n");
    EXPECT_FALSE(exists("old.txt"));
    EXPECT_EQ(get("new.txt"), pattern(300));
    EXPECT_FALSE(exists("x.bak"));
    EXPECT_FALSE(exists("y.bak"));

    EXPECT_EQ(run(com("rendel") + " new.txt keep.txt").out, "00FF 0000\n") << "never over an existing file";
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
    EXPECT_EQ(run(com("echo")).out, "^Z\n01[\x1A][]\n") << "input at its end gives ^Z";
    EXPECT_EQ(run(com("echo"), "last").out, "last\n04[last][]\n") << "a last line without its newline";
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
         "usage: cpmrun [-d A=DIR]... [--list FILE] [--punch FILE] [--cpm3] [--max-seconds N] PROGRAM[.COM] [ARGS...]\n"
         "cpmrun: -d wants a drive letter A to P, '=' and a directory: 9=.\n"},
        {"", 1,
         "usage: cpmrun [-d A=DIR]... [--list FILE] [--punch FILE] [--cpm3] [--max-seconds N] PROGRAM[.COM] "
         "[ARGS...]\n"},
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

// Scripted sessions: a program that keeps reading the console gets ^Z once at
// the end of its input, and the next read ends the run.
TEST_F(Cpmrun, ConsoleInputEndsTheRunOnceUsedUp) {
    struct Case {
        std::string args, input, out;
        int status;
    };
    const std::string ended = "cpmrun: end of input\n";
    const Case cases[] = {
        {"", "a\nbb\n", "*a\n01\n*bb\n02\n*^Z\n01\n*" + ended, 3},
        {"", "", "*^Z\n01\n*" + ended, 3},
        {"", "x", "*x\n01\n*^Z\n01\n*" + ended, 3},
        {"", "a\r\nbc\r\n", "*a\n01\n*bc\n02\n*^Z\n01\n*" + ended, 3},
        {" k", "ab", "a61b621A" + ended, 3},
        // ^C first on a line warm-boots, as CP/M 2.2's line input does;
        // anywhere else it is a character of the line.
        {"", "a\n\x03rest\n", "*a\n01\n*^C\n", 0},
        {"", "a\x03\n", "*a^C\n02\n*^Z\n01\n*" + ended, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args + " <" + c.input);
        const auto r = run(com("prompt") + c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Cpmrun, FindsTheProgramAsTheCommandProcessorDoes) {
    const Bytes echo = [] {
        Bytes b;
        EXPECT_TRUE(ferrule::read_file(com("echo"), b));
        return b;
    }();
    put("m80.com", echo);
    put("LINK.COM", echo);
    put("tool.prg", echo);
    std::filesystem::create_directory(path("link"));  // a folder is no program
    for (const char *name : {"M80", "m80", "M80.COM", "link", "Link.com", "TOOL.PRG"}) {
        SCOPED_TRACE(name);
        const auto r = run(name, "hi\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "hi\n02[hi][]\n");
    }
    EXPECT_EQ(run("tool", "").out, "cpmrun: tool: No such file or directory\n") << ".COM is the only type added";
}

TEST_F(Cpmrun, OpenSetsTheRecordCountOfTheExtent) {
    struct Case {
        size_t size;
        std::string rc;  // after opening extents 0, 1 and 2
    };
    const Case cases[] = {
        {0, "00 00 00"},     {1, "01 00 00"},     {300, "03 00 00"},
        {16384, "80 00 00"}, {20000, "80 1D 00"}, {40000, "80 80 39"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        put("file.dat", pattern(c.size));
        const auto r = run(com("opensize") + " file.dat");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.rc + " \n");
    }
}

// The printer and the punch, through the BDOS and the BIOS: "L" and "l" to
// the printer, "P" and "p" to the punch, "C" to the console, then CR LF to
// the printer.
TEST_F(Cpmrun, PrinterAndPunchGoToFilesOrTheConsole) {
    struct Case {
        std::string options, out, list, punch;
    };
    const Case cases[] = {
        {"", "LPClp\n", "", ""},
        {"--list l.txt --punch p.txt", "C", "Ll\r\n", "Pp"},
        {"--list l.txt", "PCp", "Ll\r\n", ""},
        {"--punch p.txt", "LCl\n", "", "Pp"},
        {"--list both.txt --punch ./both.txt", "C", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(path("l.txt"));
        std::filesystem::remove(path("p.txt"));
        const auto r = run(c.options + " " + com("devices"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        if (!c.list.empty()) { EXPECT_EQ(get("l.txt"), Bytes(c.list.begin(), c.list.end())); }
        if (!c.punch.empty()) { EXPECT_EQ(get("p.txt"), Bytes(c.punch.begin(), c.punch.end())); }
    }
    const std::string both = "LPlp\r\n";
    EXPECT_EQ(get("both.txt"), Bytes(both.begin(), both.end())) << "one file, in the order written";
    EXPECT_EQ(run("--list /nowhere/l.txt " + com("devices")).out,
              "cpmrun: /nowhere/l.txt: No such file or directory\n");
}

// A host file without write permission is a read-only file to CP/M: neither
// renamed nor deleted ("File R/O", extended error 3), and a delete whose
// pattern matches one removes nothing. Root is held to the modes too.
TEST_F(Cpmrun, ReadOnlyFilesAreNeitherRenamedNorDeleted) {
    put("old.txt", pattern(300));
    put("x.bak", pattern(10));
    put("y.bak", pattern(20));
    ASSERT_EQ(::chmod(path("old.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(path("x.bak").c_str(), 0444), 0);
    const auto r = run(com("rendel") + " old.txt new.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "03FF 03FF\n");
    EXPECT_EQ(get("old.txt"), pattern(300));
    EXPECT_FALSE(exists("new.txt"));
    EXPECT_EQ(get("x.bak"), pattern(10));
    EXPECT_EQ(get("y.bak"), pattern(20)) << "nothing deleted when one match is read-only";

    ASSERT_EQ(::chmod(path("old.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(path("x.bak").c_str(), 0644), 0);
    EXPECT_EQ(run(com("rendel") + " old.txt new.txt").out, "0000 0000\n");
    EXPECT_FALSE(exists("x.bak"));
    EXPECT_FALSE(exists("y.bak"));
}

// Host names that are no CP/M names stay out of both views of a host
// directory: the redirector's searches and the host-directory disc driver
// list the same files.
TEST_F(Cpmrun, HostNamesWithoutACpmFormStayUnseenInBothViews) {
    for (const char *name : {"a b", "a:b.c", "[x].y", "x*y.z", "a?b.txt", "\xC3\xA9.txt", "name.", "two.dots.x",
                             ".hidden", "a,b", "x;y.z", "a=b", "toolongname.txt", "good.txt", "noext", "x-1.$$$"})
        put(name, pattern(10));
    std::vector<std::string> redirector, driver;
    std::istringstream searched(run(com("dir")).out);
    for (std::string l; std::getline(searched, l);) {
        std::string name;
        for (char c : l)
            if (c != ' ') name += c;
        if (!name.empty() && name.back() == '.') name.pop_back();
        redirector.push_back(name);
    }
    const auto ls = ferrule::run_command(std::string(PLINTH_BIN) + " ls -t rcpmfs " + dir + " 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.out;
    std::istringstream listing(ls.out);
    for (std::string l; std::getline(listing, l);) {
        std::istringstream words(l);
        std::string user, name;
        if (words >> user >> name && user == "0") driver.push_back(name);
    }
    std::sort(redirector.begin(), redirector.end());
    std::sort(driver.begin(), driver.end());
    const std::vector<std::string> want{"GOOD.TXT", "NOEXT", "X-1.$$$"};
    EXPECT_EQ(redirector, want);
    EXPECT_EQ(driver, want);
}

// Under --cpm3 each CP/M 3 call the program makes, with what it answers; the
// rows follow z80/cpm3.asm.
TEST_F(Cpmrun, ServesTheCpm3Calls) {
    const std::string error = "\nCP/M Error On A: ? in Filename\nBDOS Function = 15 File = A?B     .   ";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"version 3.1", "0031"},
        {"console mode set and read", "0005"},
        {"output delimiter", "0024"},
        {"a string ended by a new delimiter", "OK"},
        {"the delimiter as set", "0023"},
        {"control block: version", "0031"},
        {"control block: delimiter set through it", "0021"},
        {"control block: multi-sector count, error mode", "FF04"},
        {"multi-sector count 0 refused", "00FF"},
        {"return error mode: ? in a name", "09FF"},
        {"show-and-return error mode", error},
        {"", "09FF"},
        {"date set, then read", "00201234"},
        {"control block: the day", "2000"},
        {"parse: delimiter offset, drive, name", "000A 02 FOO     T??"},
        {"parse: only blanks after", "0000"},
        {"parse: name too long", "FFFF"},
        {"directory label byte", "0061"},
        {"set label refused", "03FF"},
        {"direct BIOS call: CONOUT", "B0000"},
        {"print block", "BLOCK"},
        {"program return code", "FF00"},
        {"chain refused", "00FF"},
        {"free space", "0000"},
        {"lock record", "0000"},
        {"default error mode: shown, and the program ends", error},
    };
    const auto r = run("--cpm3 " + com("cpm3"));
    EXPECT_EQ(r.status, 0);
    std::istringstream out(r.out);
    std::string line;
    for (const auto &[what, want] : rows) {
        SCOPED_TRACE(what);
        // The error rows span three lines.
        const size_t lines = size_t(std::count(want.begin(), want.end(), '\n')) + 1;
        std::string got;
        for (size_t i = 0; i < lines && std::getline(out, line); ++i) got += (i ? "\n" : "") + line;
        EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(std::getline(out, line)) << "nothing after the error that ends it: " << line;

    EXPECT_EQ(run(com("cpm3")).out.substr(0, 5), "0022\n") << "CP/M 2.2 without --cpm3";
}

}  // namespace
