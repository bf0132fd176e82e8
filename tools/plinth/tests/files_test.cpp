// plinth ls, get, put, rm and read on discs made here, run as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/editlock.h>
#include <ferrule/file.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Result = ferrule::CommandResult;

Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

// ls's columns with each run of blanks made one, so that "0 ONE.BIN 1 ---"
// finds a row whatever the widths.
std::string ls(const std::string &args) {
    std::string out;
    for (char c : run("ls " + args).out)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 13 + seed) ^ (i >> 9));
    return b;
}

Bytes file(const std::string &path) {
    Bytes b;
    EXPECT_TRUE(ferrule::read_file(path, b)) << path;
    return b;
}

class DiscFiles : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-files-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::string put_host(const std::string &name, const Bytes &b) const {
        EXPECT_TRUE(ferrule::write_file_atomic(path(name), b));
        return path(name);
    }
};

struct DiscKind {
    const char *image;   // the extension chooses type and compression
    const char *format;  // null: a host directory
    Bytes boot;          // written to sector 0 when not empty
    std::string options = "";
};

// A PCW 720K disc carries its layout in the boot sector.
const Bytes kPcw720Spec = {0x03, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52};

// A 48K snapshot of patterned bytes whose stack lies in RAM (SP D000h), as
// discmint refuses one that would reset the machine on resuming.
Bytes resumable_snapshot() {
    Bytes sna = pattern(49179, 7);
    sna[23] = 0x00;
    sna[24] = 0xD0;
    return sna;
}

// put several files, ls shows them, get returns the same bytes, rm takes
// one away; on each kind of CP/M disc, plain and compressed, one whose
// layout a definition file gives, and a host directory.
TEST_F(DiscFiles, RoundTripOnEachKindOfDisc) {
    const DiscKind kinds[] = {
        {"plus3.dsk", "pcw180", {}},    {"cpc.dsk", "cpcdata", {}},
        {"cpcsys.img", "cpcsys", {}},   {"pcw.dsk", "pcw720", kPcw720Spec},
        {"plus3.dsk.gz", "pcw180", {}}, {"big.dsk", "bigblk", {}, " --format bigblk"},
        {"host", nullptr, {}},
    };
    // The user's definitions: 4K blocks, one of them the directory, after two
    // system tracks.
    const std::string_view defs = "[bigblk]\ncylinders=80\nheads=2\nsides=alt\nsectors=9\nsecbase=1\n"
                                  "BlockSize=4096 ; CP/M\ndirblocks=1\nsystracks=2\n";
    put_host(".plinthrc", Bytes(defs.begin(), defs.end()));
    const char *home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("HOME", dir.c_str(), 1);
    struct Restore {
        std::string home;
        ~Restore() { ::setenv("HOME", home.c_str(), 1); }
    } restore{saved_home};

    // Sizes across a record, a block and a 16K extent.
    const std::vector<std::pair<std::string, Bytes>> host = {
        {"one.bin", pattern(1, 1)}, {"notes.txt", pattern(129, 2)}, {"big.dat", pattern(40000, 3)}, {"empty", {}}};
    for (const DiscKind &k : kinds) {
        SCOPED_TRACE(k.image);
        const std::string img = path(k.image) + k.options;
        if (k.format) {
            ASSERT_EQ(run("create " + img + " --format " + k.format).status, 0);
        } else {
            std::filesystem::create_directories(path(k.image));
        }
        if (!k.boot.empty()) {
            const std::string boot = put_host("boot", k.boot);
            ASSERT_EQ(run("write --format " + std::string(k.format) + " " + img + " 0 " + boot).status, 0);
        }
        std::string args;
        for (const auto &[name, bytes] : host) args += " " + put_host(name, bytes);
        const Result put = run("put " + img + args);
        ASSERT_EQ(put.status, 0) << put.out;

        const std::string list = ls(img);
        for (const char *line : {" 0 ONE.BIN 1 ---\n", " 0 NOTES.TXT 129 ---\n", " 0 BIG.DAT 40000 ---\n",
                                 " 0 EMPTY 0 ---\n", "4 files, "})
            EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;

        const std::string out = path("out");
        std::filesystem::create_directories(out);
        const Result get = run("get " + img + " '*' " + out);
        ASSERT_EQ(get.status, 0) << get.out;
        for (const auto &[name, bytes] : host) EXPECT_EQ(file(out + "/" + name), bytes) << name;
        std::filesystem::remove_all(out);

        EXPECT_EQ(run("rm " + img + " BIG.DAT").status, 0);
        const std::string after = ls(img);
        EXPECT_EQ(after.find("BIG.DAT"), std::string::npos) << after;
        EXPECT_NE(after.find("NOTES.TXT"), std::string::npos) << after;
    }
}

// A disc discmint wrote: its three files with their +3DOS types, and get
// gives the bytes after the header, to the length the header holds.
TEST_F(DiscFiles, DiscmintDiscListsItsFiles) {
    const Bytes sna = resumable_snapshot();
    const std::string img = path("game.dsk");
    const Result made =
        ferrule::run_command(std::string(DISCMINT_EXE) + " " + put_host("game.sna", sna) + " " + img + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    const Result r = run("ls " + img);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string list = ls(img);
    for (const char *line : {" 0 DISK 309 --- BASIC LINE 0\n", " 0 BOOTER.ZXB ", " --- CODE 0,",
                             " 0 SNAPSHOT.SNA 49179 ---\n", "3 files, "})
        EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;

    EXPECT_EQ(run("get " + img + " snapshot.sna " + path("back.sna")).status, 0);
    EXPECT_EQ(file(path("back.sna")), sna);
    // The header stays on request, and the length is the header's, not
    // whole records.
    ASSERT_EQ(run("get --keep-header " + img + " booter.zxb " + path("with")).status, 0);
    ASSERT_EQ(run("get " + img + " booter.zxb " + path("without")).status, 0);
    const Bytes with = file(path("with")), without = file(path("without"));
    ASSERT_EQ(with.size(), without.size() + 128);
    EXPECT_EQ(with[11] | with[12] << 8, int(with.size()));
    EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin() + 128));
}

// Headers put adds read back as +3DOS types, and get strips them again.
TEST_F(DiscFiles, PutAddsPlus3dosHeaders) {
    const std::string img = path("p3.dsk");
    ASSERT_EQ(run("create " + img + " --format pcw180").status, 0);
    const Bytes data = pattern(300, 4);
    struct Case {
        const char *options, *name, *shown;
    } cases[] = {
        {"--code 0x8000", "code.bin", "CODE 32768,300"},
        {"--basic 10", "prog", "BASIC LINE 10"},
        {"--plus3dos", "plain.bin", "CODE 0,300"},
        {"--basic 32768 --user 3", "noauto", " 3 NOAUTO 300 --- BASIC\n"},
    };
    for (const Case &c : cases) {
        const Result r = run("put " + std::string(c.options) + " " + img + " " + put_host(c.name, data));
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.out;
    }
    const std::string list = ls(img);
    for (const Case &c : cases) EXPECT_NE(list.find(c.shown), std::string::npos) << c.shown << "\n" << list;
    EXPECT_EQ(run("get " + img + " code.bin - > " + path("code.out")).status, 0);
    EXPECT_EQ(file(path("code.out")), data);
    EXPECT_EQ(run("get -u 3 " + img + " noauto " + path("n.out")).status, 0);
    EXPECT_EQ(file(path("n.out")), data);
}

// What put, get, rm and read refuse; an image they refuse to change is left
// byte for byte as it was.
TEST_F(DiscFiles, RefusalsLeaveTheImageAsItWas) {
    const std::string img = path("cpc.dsk");
    ASSERT_EQ(run("create " + img + " --format cpcdata").status, 0);
    const std::string small = put_host("small.bin", pattern(2000, 5));
    ASSERT_EQ(run("put " + img + " " + small).status, 0);
    const Bytes before = file(img);
    put_host("huge.bin", pattern(200000, 6));
    put_host("bad name.txt", {1});
    put_host("exists", {2});
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"put " + img + " " + path("notes") + " " + path("huge.bin"), 1, "disc full: 196K needed, 175K free"},
        {"put " + img + " " + small, 1, "SMALL.BIN: file exists (--force replaces it)"},
        {"put " + img + " '" + path("bad name.txt") + "'", 1, "not a CP/M name"},
        {"put --code 70000 " + img + " " + small, 2, "--code '70000' is not an address"},
        {"put --user 16 " + img + " " + small, 2, "user '16' is not a number from 0 to 15"},
        {"rm " + img + " small.bin nothere", 1, "nothere: no such file (user 0)"},
        {"get " + img + " nothere " + path("x"), 1, "nothere: no such file (user 0)"},
        {"get " + img + " small.bin " + path("exists"), 1, "file exists (--force replaces it)"},
        {"read " + img + " 400", 1, "sector 400 is past the end (360 sectors)"},
        {"read " + img + " 359 2", 1, "sector 360 is past the end (360 sectors)"},
        {"ls " + path("missing.dsk"), 1, "No such file or directory"},
    };
    put_host("notes", {3});
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(file(img), before) << c.args;
    }
    // Nothing is left beside the image.
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 6u);
    // --force replaces a file, and read gives the raw sectors.
    const Bytes ten = pattern(10, 8);
    ASSERT_EQ(run("put --force " + img + " " + put_host("small.bin", ten)).status, 0);
    EXPECT_EQ(run("get " + img + " small.bin -").out, std::string(ten.begin(), ten.end()));
    const Result raw = run("read " + img + " 0 2");
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(raw.out.size(), 1024u);
    EXPECT_EQ(raw.out.substr(0, 12), std::string("\0SMALL   BIN", 12));
}

// Two editors of one image at once: each either lands its change or fails
// saying the image is in use; neither loses the other's change. Before the
// lock, the second rename quietly dropped the first run's file.
TEST_F(DiscFiles, TwoEditorsAtOnceLoseNothing) {
    const std::string one = put_host("one.bin", pattern(30000, 1));
    const std::string two = put_host("two.bin", pattern(30000, 2));
    struct Case {
        const char *image;
        const char *second;  // the other editor's command: put TWO.BIN, or rm ONE.BIN from a disc holding it
        int trials;
    } cases[] = {{"a.dsk", "put", 20}, {"b.dsk.gz", "put", 10}, {"c.dsk", "rm", 10}};
    const std::string tool = PLINTH_TOOL;
    for (const Case &c : cases) {
        const std::string img = path(c.image);
        const bool rm = std::string(c.second) == "rm";
        for (int t = 0; t < c.trials; ++t) {
            std::filesystem::remove(img);
            ASSERT_EQ(run("create " + img + " --format pcw180").status, 0);
            if (rm) { ASSERT_EQ(run("put " + img + " " + one).status, 0); }
            const std::string first = rm ? two : one;  // the put's file
            const std::string other = rm ? "rm " + img + " one.bin" : "put " + img + " " + two;
            const Result r = ferrule::run_command("cd " + dir.string() + "; { " + tool + " put " + img + " " + first +
                                                  " 2>e1; echo $? >s1; } & { " + tool + " " + other +
                                                  " 2>e2; echo $? >s2; } & wait");
            ASSERT_EQ(r.status, 0);
            const std::string listing = ls(img);
            const auto text = [&](const char *name) {
                const Bytes b = file(path(name));
                return std::string(b.begin(), b.end());
            };
            for (int n : {1, 2}) {
                const std::string st = text(n == 1 ? "s1" : "s2"), err = text(n == 1 ? "e1" : "e2");
                if (st == "0\n") continue;
                EXPECT_EQ(st, "1\n") << c.image << " trial " << t << ": " << err;
                EXPECT_NE(err.find(img + " is in use by another program"), std::string::npos) << err;
            }
            const bool put_done = text("s1") == "0\n", other_done = text("s2") == "0\n";
            EXPECT_TRUE(put_done || other_done);
            const std::string put_name = rm ? "TWO.BIN" : "ONE.BIN";
            EXPECT_EQ(listing.find(put_name) != std::string::npos, put_done) << c.image << " trial " << t << listing;
            const bool other_landed =
                rm ? listing.find("ONE.BIN") == std::string::npos : listing.find("TWO.BIN") != std::string::npos;
            EXPECT_EQ(other_landed, other_done) << c.image << " trial " << t << listing;
        }
    }
    // An editor that keeps the image past the wait: put gives up, the image unchanged.
    const std::string img = path("a.dsk");
    const Bytes before = file(img);
    int held = -1;
    ASSERT_EQ(ferrule::lock_file(img.c_str(), 0, nullptr, &held), 0);
    ASSERT_GE(held, 0);
    const Result r = run("put --force " + img + " " + one);
    ::close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "plinth: " + img + " is in use by another program\n");
    EXPECT_EQ(file(img), before);
}

// Runs `args` with TMPDIR (and nothing else) in its environment and sends
// it `sig` `after` microseconds in, unless it ended first. The status.
int run_killed(const std::vector<std::string> &args, const std::string &tmpdir, long after, int sig = SIGKILL) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string env = "TMPDIR=" + tmpdir;
    char *envp[] = {env.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    if (after >= 0) {
        ::usleep(useconds_t(after));
        ::kill(pid, sig);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A run killed at any moment leaves its target as it was or as a whole run
// makes it, and nothing else: no sibling beside the target, no unpacked copy
// in the temporary directory. discmint, like plinth, also takes Ctrl-C and
// SIGTERM that way.
TEST_F(DiscFiles, KilledAtAnyMomentLeavesTheOldOrTheNewAndNothingElse) {
    const std::string tool = PLINTH_TOOL, tmp = path("tmp"), work = path("work");
    std::filesystem::create_directories(tmp);
    const std::string big = path("big.dsk.gz");  // an unpacked copy of 720K
    ASSERT_EQ(run("create " + big + " --format pcw720").status, 0);
    const std::string src = path("src.dsk");
    ASSERT_EQ(run("create " + src + " --format pcw720").status, 0);
    ASSERT_EQ(run("put " + src + " " + put_host("data.bin", pattern(100000, 9))).status, 0);
    const std::string extra = put_host("file.bin", pattern(60000, 3));
    const std::string sna = put_host("game.sna", resumable_snapshot());
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char *what;
        std::vector<std::string> args;  // the target is work/target
        bool image_first;               // the target starts as a copy of src rather than `old`
        int sig = SIGKILL;
    } cases[] = {
        {"info", {tool, "info", big}, false},
        {"convert", {tool, "convert", src, work + "/target.dsk.gz"}, false},
        {"put", {tool, "put", work + "/target.dsk.gz", extra}, true},
        {"rm", {tool, "rm", work + "/target.dsk.gz", "data.bin"}, true},
        // Without date stamps, a run that ends in another minute than the
        // whole one still makes the same file.
        {"discmint", {DISCMINT_EXE, "-nostamps", sna, work + "/target.dsk.gz"}, false},
        {"discmint, SIGINT", {DISCMINT_EXE, "-nostamps", sna, work + "/target.dsk.gz"}, false, SIGINT},
        {"discmint, SIGTERM", {DISCMINT_EXE, "-nostamps", sna, work + "/target.dsk.gz"}, false, SIGTERM},
    };
    std::mt19937 random(12345);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = work + "/target.dsk.gz";
        const auto fresh = [&] {
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            if (c.image_first)
                EXPECT_EQ(run("convert " + src + " " + target).status, 0);
            else
                EXPECT_TRUE(ferrule::write_file_atomic(target, old));
        };
        // A whole run: what the target becomes, and how long that takes.
        fresh();
        const Bytes before = file(target);
        const auto start = std::chrono::steady_clock::now();
        const int whole = run_killed(c.args, tmp, -1);
        const long took = long(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << whole;
        const Bytes after = file(target);
        for (int t = 0; t < 20; ++t) {
            fresh();
            const long at = long(random() % uint32_t(took + 1));
            const int status = run_killed(c.args, tmp, at, c.sig);
            if (WIFSIGNALED(status)) { EXPECT_EQ(WTERMSIG(status), c.sig); }
            const Bytes now = file(target);
            EXPECT_TRUE(now == before || now == after) << "killed at " << at << " of " << took << " us";
            std::vector<std::string> left;
            for (const auto &e : std::filesystem::directory_iterator(work))
                if (e.path().filename() != "target.dsk.gz") left.push_back(e.path().filename());
            // The one moment SIGKILL can still leave something: the new file
            // has been given its sibling name and not yet renamed over the
            // target (Linux cannot link an unnamed file over an existing
            // name). Then the sibling is the whole new image, the target the
            // old one; any other leftover is a fault.
            const bool between_link_and_rename =
                c.sig == SIGKILL && left.size() == 1 &&
                (left[0].rfind(".target.dsk.gz.", 0) == 0 || left[0].rfind("target.dsk.gz.", 0) == 0) &&
                now == before && file(work + "/" + left[0]) == after;
            if (!between_link_and_rename) { EXPECT_EQ(left, std::vector<std::string>{}) << "killed at " << at; }
            EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "killed at " << at;
        }
    }
}

}  // namespace
