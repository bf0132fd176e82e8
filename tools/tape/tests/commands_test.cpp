// Every tape program as a user meets it: --version, misuse, a file that is
// not there, a directory where a file belongs, and a place it may not read
// or write. Each run fails cleanly or succeeds, and leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ferrule/child.h>

#include "support.h"

using namespace tapetest;

namespace {

struct Program {
    const char *name;
    const char *exe;
};

const Program kThawreel{"thawreel", THAWREEL_EXE}, kHeadstrip{"headstrip", HEADSTRIP_EXE},
    kReelcat{"reelcat", REELCAT_EXE}, kReeladd{"reeladd", REELADD_EXE}, kReelsplit{"reelsplit", REELSPLIT_EXE},
    kReelpick{"reelpick", REELPICK_EXE};

struct Case {
    Program program;
    std::vector<std::string> args;
    std::string cwd;  // below the scratch directory
    int status;
    std::string out, err;
    bool as_user = false;  // run without root's right to ignore file modes
};

// The scratch directory every case starts from, open to an unprivileged
// user: a tape, a snapshot, a +3DOS file, a member, a subdirectory, a
// read-only directory, a read-only tape and a tape no one may read.
void lay_out(const TempDir &dir) {
    ::chmod(dir.path().c_str(), 0755);
    write_bytes(dir / "in.tap", cat({tap_header(3, "code", 2, 0, 0), tap_block(0xFF, {1, 2})}));
    write_bytes(dir / "in.sna", snapshot(0x8000));
    write_bytes(dir / "in.p3", plus3dos_file(3, 2, 0, 0, {1, 2}));
    write_bytes(dir / "m", {1});
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    write_bytes(dir / "ro.tap", read_bytes(dir / "in.tap"));
    ::chmod((dir / "ro.tap").c_str(), 0444);
    write_bytes(dir / "locked.tap", read_bytes(dir / "in.tap"));
    ::chmod((dir / "locked.tap").c_str(), 0);
}

std::string describe(const Case &c) {
    std::string s = c.program.name;
    for (const auto &a : c.args) s += " " + a;
    return s;
}

}  // namespace

TEST(Commands, TableOfSituations) {
    const std::string v = " (Ferrule) ";
    const std::string enoent = ": No such file or directory", eisdir = ": Is a directory",
                      eacces = ": Permission denied";
    const Case cases[] = {
        // --version
        {kThawreel, {"--version"}, "", 0, "thawreel" + v, ""},
        {kHeadstrip, {"--version"}, "", 0, "headstrip" + v, ""},
        {kReelcat, {"--version"}, "", 0, "reelcat" + v, ""},
        {kReelcat, {"-l", "--version", "in.tap"}, "", 0, "reelcat" + v, ""},
        {kReeladd, {"--version"}, "", 0, "reeladd" + v, ""},
        {kReelsplit, {"--version"}, "", 0, "reelsplit" + v, ""},
        {kReelpick, {"--version"}, "", 0, "reelpick" + v, ""},
        // misuse
        {kThawreel, {"--quiet"}, "", 1, "", "thawreel: Unrecognised option.\n"},
        {kHeadstrip, {"--bogus"}, "", 1, "", "headstrip: No options..\n"},
        {kReelcat, {"-l"}, "", 1, "", "Syntax: reelcat { -l | -3 } tapfile tapfile ...\n"},
        {kReeladd,
         {"-x", "t.tap", "m"},
         "",
         1,
         "",
         "Syntax: reeladd { -N } { -H } { -a addr } tapfile member member ... \n"},
        {kReeladd, {"-a", "0xZZ", "t.tap", "m"}, "", 1, "", "reeladd: 0xZZ: Invalid base address supplied.\n"},
        {kReelsplit, {}, "", 1, "", "Syntax: reelsplit tapfile { <output-dir> }\n"},
        {kReelpick, {}, "", 1, "", "Syntax: REELPICK tapfile member member ... \n"},
        // a missing file
        {kThawreel, {"none.sna", "o.tap"}, "", 1, "", "none.sna" + enoent + "\n"},
        {kHeadstrip, {"none", "o"}, "", 1, "", "none" + enoent + "\n"},
        {kReelcat, {"none.tap"}, "", 1, "", "Couldn't open none.tap" + enoent + "\n"},
        {kReeladd, {"none.tap", "m"}, "", 1, "", "none.tap" + enoent + "\n"},
        {kReeladd, {"-N", "t.tap", "none"}, "", 1, "", "none" + enoent + "\n"},
        {kReelsplit, {"none.tap"}, "", 1, "", "Can't open none.tap" + enoent + "\n"},
        {kReelpick, {"none.tap", "*"}, "", 1, "", "Can't open none.tap" + enoent + "\n"},
        // a directory
        {kThawreel, {"sub", "o.tap"}, "", 1, "", "sub" + eisdir + "\n"},
        {kHeadstrip, {"sub", "o"}, "", 1, "", "sub" + eisdir + "\n"},
        {kReelcat, {"sub"}, "", 1, "", "Couldn't open sub" + eisdir + "\n"},
        {kReeladd, {"sub", "m"}, "", 1, "", "sub" + eisdir + "\n"},
        {kReeladd, {"-N", "t.tap", "sub"}, "", 1, "", "sub" + eisdir + "\n"},
        {kReelsplit, {"sub"}, "", 1, "", "Can't open sub" + eisdir + "\n"},
        {kReelpick, {"sub", "*"}, "", 1, "", "Can't open sub" + eisdir + "\n"},
        // a place the user may not write, or a tape they may not read
        {kThawreel, {"in.sna", "ro/o.tap"}, "", 1, "", "ro/o.tap" + eacces + "\n", true},
        {kHeadstrip, {"in.p3", "ro/o"}, "", 1, "", "ro/o" + eacces + "\n", true},
        {kReelcat, {"locked.tap"}, "", 1, "", "Couldn't open locked.tap" + eacces + "\n", true},
        {kReeladd, {"ro.tap", "m"}, "", 1, "", "ro.tap" + eacces + "\n", true},
        {kReelsplit,
         {"in.tap", "ro"},
         "",
         1,
         "Output directory is ro\nWriting ro/code\n",
         "ro/code" + eacces + "\n",
         true},
        {kReelpick,
         {"../in.tap", "*"},
         "ro",
         1,
         "Bytes: code      \n",
         "File creation failed for code" + eacces + ".\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c));
        TempDir dir;
        lay_out(dir);
        const auto before = list_dir(dir.path());
        const Bytes ro_tape = read_bytes(dir / "ro.tap");
        Result r;
        const std::string cwd = c.cwd.empty() ? dir.path().string() : dir / c.cwd;
        const std::string failed = ferrule::in_child(
            [&] {
                r = run(c.program.exe, c.program.name, c.args, cwd);
                std::string report;
                if (r.status != c.status) report += "status " + std::to_string(r.status) + "\n";
                if (c.status == 0 ? !r.out.starts_with(c.out) : r.out != c.out) report += "out: " + r.out + "\n";
                if (r.err != c.err) report += "err: " + r.err + "\n";
                return report;
            },
            c.as_user);
        EXPECT_EQ(failed, "");
        // No output and no temporary is left behind, and the tapes are as they were.
        EXPECT_EQ(list_dir(dir.path()), before);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "ro"));
        EXPECT_EQ(read_bytes(dir / "ro.tap"), ro_tape);
    }
}
