// The plinth command's conventions, run as a user would: help, version,
// misuse, files it cannot use, several images, the standard streams, names
// that choose the output type, and interrupted runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ferrule/child.h>
#include <ferrule/file.h>

#include "plinth.h"

namespace {

using Result = ferrule::CommandResult;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Standard output only, and standard output with standard error.
Result out_of(const std::string &args) {
    // The arguments go through a shell, which the redirection needs, so paths in them must be free
    // of blanks and shell characters.
    return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>/dev/null");
}
// Messages and normal output arrive in one string, so a test that cares which stream a text came
// from uses out_of() instead.
Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Cli : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        // The process number and the test's name keep tests that run side by side out of each
        // other's files.
        dir = fs::temp_directory_path() / ("plinth-cli-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::vector<std::string> entries(const fs::path &in) const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(in)) names.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted before they are compared
        // with a fixed list. The lists in the tests below must therefore be in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A formatted 180k disc with a +3 boot sector, so that its geometry probes.
    std::string plus3(const std::string &name, const char *type = "raw") const {
        // Builds the image through the library rather than the tool, so the tests start from a
        // disc that does not depend on the commands they check. Failures here are EXPECTs, as a
        // function that returns a value cannot use ASSERT.
        DSK_GEOMETRY g;
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        DSK_PDRIVER d = nullptr;
        EXPECT_EQ(dsk_creat(&d, path(name).c_str(), type, nullptr), DSKE_OK);
        for (dsk_ltrack_t t = 0; t < 40; ++t) EXPECT_EQ(dsk_ltrack_autoformat(d, &g, t, 0xE5), DSKE_OK);
        Bytes sector(512);
        for (dsk_lsect_t s = 0; s < 360; ++s) {
            // The pattern starts 7 higher in each following sector, so sectors swapped or shifted
            // in a copy show up. Byte 188 of sector 3, for one, is 3 * 7 + 188 = 209. Starting
            // values repeat only after 256 sectors.
            for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(s * 7 + i);
            if (s == 0) {
                // These ten bytes replace the start of sector 0; the rest of that sector keeps the
                // pattern.
                const uint8_t spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
                std::copy(spec, spec + 10, sector.begin());
            }
            EXPECT_EQ(dsk_lwrite(d, &g, sector.data(), s), DSKE_OK);
        }
        EXPECT_EQ(dsk_close(&d), DSKE_OK);
        return path(name);
    }
};

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
    struct Case {
        const char *args, *want;
    };
    const Case cases[] = {
        {"--help", "Usage: plinth COMMAND"},
        {"-h", "Usage: plinth COMMAND"},
        {"help", "  convert   copy every track"},
        {"help convert", "Usage: plinth convert [OPTION]... SRC DST"},
        {"convert --help", "  plinth convert game.dsk game.img"},
        {"info -h", "      --json"},
        {"create --help", "Example:\n  plinth create"},
        {"write --help", "Example:\n  plinth write"},
        {"formats --help", "Example:\n  plinth formats"},
        {"--version", "plinth (Ferrule) "},
    };
    for (const Case &c : cases) {
        // Standard error is thrown away here, so a text that is found must have gone to standard
        // output.
        const Result r = out_of(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_TRUE(has(r.out, c.want)) << c.args << "\n" << r.out;
    }
}

TEST_F(Cli, MisuseSaysWhatAndExitsTwo) {
    struct Case {
        const char *args, *first_line;
    };
    // The image names need not exist: misuse has to be noticed before files are looked at, or the
    // run would end with status 1 and the system's reason instead.
    const Case cases[] = {
        {"", "plinth: missing COMMAND"},
        {"--bogus", "plinth: unrecognized option '--bogus'"},
        {"info --bogus x", "plinth: unrecognized option '--bogus'"},
        {"convert a b --json", "plinth: unrecognized option '--json'"},
        {"bogus", "plinth: unknown command 'bogus'"},
        {"help bogus", "plinth: unknown command 'bogus'"},
        {"info", "plinth: info: missing IMAGE"},
        {"convert one", "plinth: convert: missing DST"},
        {"write img", "plinth: write: missing SECTOR"},
        {"convert a b c", "plinth: convert: unexpected argument 'c'"},
        {"formats extra", "plinth: formats: unexpected argument 'extra'"},
        {"info x --type", "plinth: option '--type' requires an argument"},
        {"write x notanumber y", "plinth: write: SECTOR 'notanumber' is not a sector number"},
        {"info x --type nosuch", "plinth: info: unknown type 'nosuch'; the types are "},
        {"convert a b --from=nosuch", "plinth: convert: unknown type 'nosuch'; the types are "},
        {"convert a b --compress zz", "plinth: convert: unknown compression 'zz'; the compressions are sq, gz"},
        {"create x --format nosuch", "plinth: create: unknown format 'nosuch'; the formats are pcw180, "},
        {"convert a -", "plinth: convert: DST '-' (standard output) needs --type"},
        {"create -", "plinth: create: cannot create standard output"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        // Status 2 is kept for a wrong command line; a correct one that cannot be carried out ends
        // with 1, as the next test expects.
        EXPECT_EQ(r.status, 2) << c.args;
        // Finding the text at position 0 means the output starts with it. Just the beginning is
        // compared, because some messages go on with a list of types or formats.
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << c.args << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with("\nTry 'plinth --help'.\n")) << c.args << "\n" << r.out;
        // The second run shows that the complaint went to standard error, so a pipeline reading
        // the output gets nothing.
        EXPECT_EQ(out_of(c.args).out, "") << c.args;
    }
}

// Files the tool cannot use: the system's reason, or what is wrong with them.
TEST_F(Cli, FailuresSayWhatHappened) {
    const std::string img = plus3("a.img");
    fs::create_directory(dir / "sub");
    const std::string prose = "This is a README, which opens with words and not a disc specification.\n";
    ASSERT_TRUE(ferrule::write_file_atomic(path("readme.txt"), Bytes(prose.begin(), prose.end())));
    Bytes tap = {0x13, 0x00, 0x00, 0x03, 'l', 'o', 'a', 'd', 'e', 'r', ' ', ' ', ' ', ' ', 0x00, 0x1B, 0x00, 0x80};
    // The size matters below: 7000 bytes fill 13 sectors of 512 and part of another, so writing
    // this file takes 14 sectors.
    tap.resize(7000, 0x55);
    ASSERT_TRUE(ferrule::write_file_atomic(path("game.tap"), tap));
    const std::string none = path("none.dsk"), sub = path("sub");
    struct Case {
        std::string args, message;
    };
    // In the two cases past the end, the disc has sectors 0 to 359. Starting at 400, the start
    // itself is reported. Starting at 355, 5 sectors remain for 14, and the last one wanted, 355 +
    // 14 - 1 = 368, is named.
    const Case cases[] = {
        {"info " + none, none + ": No such file or directory"},
        {"info " + sub + " --type dsk", sub + ": Is a directory"},
        {"info " + path("readme.txt"), path("readme.txt") + ": no disc format recognised; --type raw --format NAME"},
        {"info " + path("game.tap"), path("game.tap") + ": no disc format recognised"},
        {"convert " + none + " " + path("b.dsk"), none + ": No such file or directory"},
        {"convert " + sub + " " + path("b.dsk") + " --from dsk", sub + ": Is a directory"},
        {"convert " + img + " " + sub, sub + ": Is a directory"},
        {"convert " + img + " " + img, img + ": is the file being converted"},
        {"convert " + path("game.tap") + " " + path("b.dsk"), path("game.tap") + ": no disc format recognised"},
        {"write " + img + " 400 " + path("game.tap"), img + ": sector 400 is past the end (360 sectors)"},
        {"write " + img + " 355 " + path("game.tap"), img + ": sector 368 is past the end (360 sectors)"},
        {"write " + img + " 0 " + none, none + ": No such file or directory"},
        {"write " + none + " 0 " + path("game.tap"), none + ": No such file or directory"},
        {"create " + path("sub/") + " --format pcw180", path("sub/") + ": Is a directory"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        // The program's name comes first and then the file at fault, so a message in a longer log
        // can be traced to its file.
        EXPECT_EQ(r.out.rfind("plinth: " + c.message, 0), 0u) << c.args << "\n" << r.out;
    }
    // No b.dsk and no temporary file may be left by the runs above; what remains is what the test
    // itself made.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.img", "game.tap", "readme.txt", "sub"}));
    // A type and a format given read any file as a raw disc.
    const Result forced = run("info " + path("readme.txt") + " --type raw --format=pcw180");
    // The geometry comes from the format named, so neither the words in the file nor its short
    // length matter.
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_TRUE(has(forced.out, "40 cylinders, 1 head, 9 sectors of 512 bytes, first sector 01")) << forced.out;
}

// Root writes where file modes forbid it; a user does not.
TEST_F(Cli, ReadOnlyTargetsAreRefusedAndLeftAlone) {
    const std::string img = plus3("ro.img");
    // The owner keeps write access to the directory, so the refusals expected below come about for
    // a process that runs as someone else.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Bytes before;
    ASSERT_TRUE(ferrule::read_file(img, before));
    struct Case {
        std::string args, message;
    };
    // The write case fails on the mode of the image itself. The other two name files that do not
    // exist yet, so they fail because the directory takes no new entries.
    const Case cases[] = {
        {"write " + img + " 0 " + img, img + ": the image is read-only (Permission denied)"},
        {"convert " + img + " " + img + ".dsk", img + ".dsk: Permission denied"},
        {"create " + path("new.dsk"), path("new.dsk") + ": Permission denied"},
    };
    for (const Case &c : cases) {
        // A test failure recorded in a child process would be lost to this one, so the check
        // returns its complaint as text. An empty string means the case passed.
        const std::string report = ferrule::in_child(
            [&] {
                const Result r = run(c.args);
                if (r.status != 1 || r.out.rfind("plinth: " + c.message, 0) != 0)
                    return "status " + std::to_string(r.status) + ": " + r.out;
                return std::string();
            },
            true);
        EXPECT_EQ(report, "") << c.args;
    }
    // An existing read-only file in a writable place is not replaced either.
    fs::permissions(dir, fs::perms::all);
    const std::string ro = path("ro.img");
    const std::string report = ferrule::in_child(
        [&] {
            // The child makes the copy itself and so owns it, which the chmod after it needs: a
            // process without privileges can change the mode of its own files alone.
            const Result r = run("convert " + path("ro.img") + " " + ro + ".copy --type raw");
            if (r.status != 0) return "copy: " + r.out;
            ::chmod((ro + ".copy").c_str(), 0444);
            // Renaming a new file over this one would succeed, since that needs write access to
            // the directory and not to the file. The refusal must therefore come from the target's
            // own mode.
            const Result again = run("create " + ro + ".copy --type raw --format pcw720");
            return again.status == 1 && has(again.out, "Permission denied") ? std::string() : again.out;
        },
        true);
    EXPECT_EQ(report, "");
    // A compressed image unpacks into the temporary directory, not the
    // current one, which a user may not be allowed to write.
    ASSERT_EQ(run("convert " + img + " " + path("c.dsk.gz")).status, 0);
    const std::string unpacked = ferrule::in_child(
        [&] {
            // The root directory stands for a current directory the user cannot write. Taking TMP
            // and TEMP out of the environment keeps them from supplying a place to unpack.
            const Result r = ferrule::run_command("cd / && env -u TMP -u TEMP '" + std::string(PLINTH_TOOL) +
                                                  "' info " + path("c.dsk.gz") + " 2>&1");
            return r.status == 0 ? std::string() : r.out;
        },
        true);
    EXPECT_EQ(unpacked, "");
    // Removed so that the listing at the end can be compared exactly.
    fs::remove(path("c.dsk.gz"));
    Bytes after, copy;
    ASSERT_TRUE(ferrule::read_file(img, after));
    EXPECT_EQ(after, before);
    ASSERT_TRUE(ferrule::read_file(ro + ".copy", copy));
    // The copy was made before the refused create, so equal bytes show that create did not touch
    // it.
    EXPECT_EQ(copy, before);
    // Neither ro.img.dsk nor new.dsk may have been begun.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"ro.img", "ro.img.copy"}));
}


// `write` changes a copy and renames it into place: a sector it cannot write
// part of the way through leaves the image as it was, and a symbolic link
// goes on naming the changed image.
TEST_F(Cli, WriteLeavesTheImageWholeOrChanged) {
    const std::string img = plus3("gap.dsk", "edsk");
    {
        // Track 1 loses its last sector, as on a disc with a short track.
        DSK_GEOMETRY g;
        // The standard geometry is used to reach the track, then changed to 8 sectors before
        // formatting, so that the library takes as many headers as ids holds.
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_open(&d, img.c_str(), "edsk", nullptr), DSKE_OK);
        std::vector<DSK_FORMAT> ids;
        // Cylinder 1, head 0, sectors 1 to 8 of 512 bytes: number 9 is the one left out.
        for (dsk_psect_t s = 1; s <= 8; ++s) ids.push_back({1, 0, s, 512});
        g.dg_sectors = 8;
        ASSERT_EQ(dsk_pformat(d, &g, 1, 0, ids.data(), 0xE5), DSKE_OK);
        ASSERT_EQ(dsk_close(&d), DSKE_OK);
    }
    // The file covers sectors 0 to 19. Track 1 holds sectors 9 to 17, and its missing last one is
    // sector 17, so 17 sectors have gone into the copy before the write fails.
    Bytes before, file(20 * 512, 0xA5);
    ASSERT_TRUE(ferrule::read_file(img, before));
    ASSERT_TRUE(ferrule::write_file_atomic(path("data.bin"), file));
    const Result gap = run("write " + img + " 0 " + path("data.bin"));
    EXPECT_EQ(gap.status, 1) << gap.out;
    EXPECT_TRUE(has(gap.out, "plinth: " + img + ": ")) << gap.out;
    Bytes after;
    ASSERT_TRUE(ferrule::read_file(img, after));
    EXPECT_EQ(after, before);
    // The copy with the partial change must be gone as well.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"data.bin", "gap.dsk"}));

    // Through a link: the image behind it changes, the link stays a link.
    const std::string raw = plus3("disc.img");
    // The link's target is relative, so it has to be resolved from the directory of the link and
    // not from the one the test runs in.
    fs::create_symlink("disc.img", dir / "link.img");
    // 700 bytes from sector 2 cover that sector and the first 188 bytes of sector 3, which tests a
    // full and a partial sector in one run.
    file.assign(700, 0x5A);
    ASSERT_TRUE(ferrule::write_file_atomic(path("data.bin"), file));
    const Result linked = run("write " + path("link.img") + " 2 " + path("data.bin"));
    ASSERT_EQ(linked.status, 0) << linked.out;
    // Renaming the new image onto the link's own name would have put a plain file in its place.
    EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
    ASSERT_TRUE(ferrule::read_file(raw, after));
    // 360 sectors of 512 bytes make 184320, so the image has neither grown nor been cut short.
    ASSERT_EQ(after.size(), 360u * 512);
    EXPECT_TRUE(std::all_of(after.begin() + 1024, after.begin() + 1024 + 700, [](uint8_t b) { return b == 0x5A; }));
    // The byte after the data is number 188 of sector 3 and keeps its old value of 209.
    EXPECT_EQ(after[1024 + 700], uint8_t(3 * 7 + 700 % 512));  // the rest of the last sector stays
    // The byte before the data is the last of sector 1: 7 + 511 = 518, which is 6 modulo 256.
    EXPECT_EQ(after[1023], uint8_t(1 * 7 + 511));
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"data.bin", "disc.img", "gap.dsk", "link.img"}));
}
TEST_F(Cli, InfoTakesSeveralImagesAndGoesOnAfterAFailure) {
    const std::string a = plus3("a.img"), b = plus3("b.dsk", "dsk"), none = path("none.img");
    // The missing image stands in the middle, so a report on b shows that the run went on, while
    // the status still tells of the failure.
    const Result r = run("info " + a + " " + none + " " + b);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Image:       " + a + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "plinth: " + none + ": No such file or directory\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Image:       " + b + "\nDriver:      dsk")) << r.out;

    const Result json = out_of("info --json " + a + " " + b);
    ASSERT_EQ(json.status, 0);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_TRUE(doc.is_array());
    // With several images the output is one array in the order of the arguments, so element 1 is
    // b.
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[1]["driver"], "dsk");
    // Both spellings of an option's value.
    EXPECT_EQ(out_of("info " + a + " --format pcw720").out, out_of("info " + a + " --format=pcw720").out);
    // The disc has 40 cylinders and one head, so this output shows that a format given by the user
    // overrides what the disc says. It also tries the short option, placed before the image.
    EXPECT_TRUE(has(out_of("info -f pcw720 " + a).out, "80 cylinders, 2 heads"));
}

TEST_F(Cli, DashIsStandardInputOrOutputAndNeverAFile) {
    const std::string a = plus3("a.img");
    const std::string q = "'" + std::string(PLINTH_TOOL) + "'";
    const Result in = ferrule::run_command("cat " + a + " | " + q + " info - 2>&1");
    EXPECT_EQ(in.status, 0) << in.out;
    // The image is reported under the name it was given, and its type is found from the contents,
    // as a pipe has no file name to go by.
    EXPECT_TRUE(has(in.out, "Image:       -\nDriver:      raw")) << in.out;
    EXPECT_TRUE(has(in.out, "40 cylinders, 1 head, 9 sectors")) << in.out;

    // To standard output, and from standard input, as to and from files.
    ASSERT_EQ(run("convert " + a + " " + path("file.dsk") + " --type dsk").status, 0);
    // Standard error is not mixed in here, since a message in the stream would end up inside the
    // image.
    const Result to = ferrule::run_command(q + " convert " + a + " - --type dsk > " + path("out.dsk"));
    ASSERT_EQ(to.status, 0);
    const Result from = ferrule::run_command("cat " + path("file.dsk") + " | " + q + " convert - " + path("back.img"));
    ASSERT_EQ(from.status, 0);
    Bytes file, out, back, orig;
    ASSERT_TRUE(ferrule::read_file(path("file.dsk"), file));
    ASSERT_TRUE(ferrule::read_file(path("out.dsk"), out));
    ASSERT_TRUE(ferrule::read_file(path("back.img"), back));
    ASSERT_TRUE(ferrule::read_file(a, orig));
    // Output to a pipe must match output to a file byte for byte, although a pipe cannot be
    // rewound.
    EXPECT_EQ(out, file);
    // back.img is raw by its name, so after the trip through the dsk type it has to equal the raw
    // image it started from.
    EXPECT_EQ(back, orig);
    // Standard input is read, never written.
    const Result w = ferrule::run_command("cat " + a + " | " + q + " write - 0 " + a + " 2>&1");
    // The command line is well formed, so this counts as a failure and not as misuse.
    EXPECT_EQ(w.status, 1);
    EXPECT_TRUE(has(w.out, "plinth: -: standard input cannot be changed")) << w.out;
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.img", "back.img", "file.dsk", "out.dsk"}));
}

// Without --type or --compress the target's name chooses them.
TEST_F(Cli, OutputTypeFromTheName) {
    const std::string a = plus3("a.img");
    struct Case {
        // A null compress stands for an image that is not compressed.
        const char *name, *options, *driver, *compress;
    };
    // The ending chooses the type and an option overrides it: x.dsk is edsk unless --type says
    // dsk, and --compress sq wins over .gz. The name x.gz gives a compression but no type, so it
    // needs --type. Capitals make no difference.
    const Case cases[] = {
        {"x.dsk", "", "edsk", nullptr},          {"X.DSK.GZ", "", "edsk", "gz"},
        {"x.dsk", "--type dsk", "dsk", nullptr}, {"x.img", "", "raw", nullptr},
        {"x.raw", "", "raw", nullptr},           {"x.dsk.gz", "", "edsk", "gz"},
        {"x.img.sq", "", "raw", "sq"},           {"x.cfi", "", "cfi", nullptr},
        {"x.gz", "--type raw", "raw", "gz"},     {"x.img.gz", "--compress sq", "raw", "sq"},
    };
    for (const char *command : {"convert", "create"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.name + " " + c.options);
            // Some names occur more than once and both commands use the same list, so a file from
            // an earlier case is removed first and cannot pass for this one's result.
            fs::remove(path(c.name));
            const std::string source = std::string(command) == "convert" ? a + " " : "";
            const Result r = run(std::string(command) + " " + source + path(c.name) + " " + c.options);
            ASSERT_EQ(r.status, 0) << r.out;
            DSK_PDRIVER d = nullptr;
            // A cfi image is opened by its type, as detection could take it for a raw one. The
            // other types are left to detection, which shows that the contents agree with the
            // name.
            const char *type = std::string(c.driver) == "cfi" ? "cfi" : nullptr;
            ASSERT_EQ(dsk_open(&d, path(c.name).c_str(), type, nullptr), DSKE_OK);
            EXPECT_STREQ(dsk_driver_name(d), c.driver);
            const char *comp = dsk_compress_name(d);
            // The library gives a null name when there is no compression, so both sides are turned
            // into strings before they are compared.
            EXPECT_EQ(comp ? std::string(comp) : "", c.compress ? c.compress : "");
            dsk_close(&d);
        }
    }
}

// The command's child, with its standard input from a pipe the test holds,
// standard output into another, and TMPDIR of the test's own.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    // The tool is started directly and not through a shell, so pid is its own number and a signal
    // sent there reaches it.
    Child(const std::vector<std::string> &args, const std::string &tmpdir) {
        int pin[2], pout[2];
        // On a failed pipe pid stays -1, which the test checks before it uses the child.
        if (::pipe(pin) != 0 || ::pipe(pout) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        // The actions run in order, so the originals are closed after their copies are in place.
        // If the child kept the writing end of its own input, that input could not come to an end.
        for (int fd : {pin[0], pin[1], pout[0], pout[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::string env = "TMPDIR=" + tmpdir;
        // TMPDIR is the whole environment, so settings of whoever runs the tests do not reach the
        // child. Without a PATH search, argv[0] has to be a path to the program.
        char *envp[] = {env.data(), nullptr};
        ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pin[0]);
        ::close(pout[1]);
        in = pin[1];
        // The child's ends are closed on this side by now, so the test holds one end of each pipe.
        out = pout[0];
    }
    // Closes the pipes without waiting for the child; the test calls wait() itself.
    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The raw status is returned, as the caller must tell death by a signal from an ordinary
        // exit.
        return status;
    }
};

// A run stopped by Ctrl-C or by kill leaves the old target as it was and no
// temporary file anywhere: here the convert waits on standard input with its
// target already begun, or on a full pipe while it sends an image out.
TEST_F(Cli, InterruptedConvertLeavesTheOldTargetAndNoTemporary) {
    const std::string a = plus3("a.img");
    Bytes image, old = {'o', 'l', 'd'};
    ASSERT_TRUE(ferrule::read_file(a, image));
    // Temporary files and the target have separate directories, so a leftover in either can be
    // told apart.
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "out");
    const std::string target = path("out/old.dsk");
    // The target holds three bytes that are no image, so a part of a new image written there would
    // be noticed.
    ASSERT_TRUE(ferrule::write_file_atomic(target, old));
    for (int sig : {SIGINT, SIGTERM}) {
        for (const bool to_stdout : {false, true}) {
            SCOPED_TRACE(std::to_string(sig) + (to_stdout ? " to standard output" : " to a file"));
            const std::vector<std::string> args =
                to_stdout ? std::vector<std::string>{PLINTH_TOOL, "convert", a, "-", "--type", "edsk"}
                          : std::vector<std::string>{PLINTH_TOOL, "convert", "-", target};
            Child child(args, path("tmp"));
            ASSERT_GT(child.pid, 0);
            if (to_stdout) {
                // The image is larger than a pipe holds: the child blocks once
                // the first bytes are there.
                pollfd p{child.out, POLLIN, 0};
                // Ten seconds at most for the first bytes; after that the child is known to be in
                // the middle of its output.
                ASSERT_EQ(::poll(&p, 1, 10000), 1);
            } else {
                // Half an image in, then the child waits for the rest.
                ASSERT_EQ(::write(child.in, image.data(), image.size() / 2), ssize_t(image.size() / 2));
                // The new target is begun in out/ without a name there: only
                // the child's descriptors show it.
                const auto begun = [&] {
                    // The child may open or close descriptors while they are being listed. Error
                    // codes keep a vanished one from throwing and ending the test.
                    std::error_code ec;
                    const std::string out_dir = (dir / "out").string() + "/";
                    // Linux shows a process's open files here as links whose text starts with the
                    // file's directory, even for a file that has no name there.
                    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd", ec))
                        if (fs::read_symlink(e.path(), ec).string().rfind(out_dir, 0) == 0) return true;
                    return false;
                };
                // Polls every millisecond, for ten seconds or a little more, because the child
                // gives no other sign of having begun.
                for (int i = 0; i < 10000 && !begun(); ++i) ::usleep(1000);
                ASSERT_TRUE(begun()) << "no target begun";
                EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"old.dsk"});
            }
            ::kill(child.pid, sig);
            // Waiting first means the child is gone before the directories are looked at, so the
            // checks do not race with its last actions.
            const int status = child.wait();
            // The child must die of the signal itself and not exit with a number of its own, so
            // that a shell that started it can see the interruption.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            Bytes now;
            ASSERT_TRUE(ferrule::read_file(target, now));
            EXPECT_EQ(now, old);
            EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"old.dsk"});
            // Whatever the child kept in TMPDIR while it ran must be gone too.
            EXPECT_TRUE(entries(dir / "tmp").empty());
        }
    }
}

// A conversion into a host directory that fails takes away what it made: the
// directory when it was new, else the files it put there, and keeps what the
// user had put there first.
TEST_F(Cli, FailedConvertIntoADirectoryLeavesWhatWasThere) {
    Bytes image;
    ASSERT_TRUE(ferrule::read_file(plus3("a.img"), image));
    // Half of 184320 bytes is 92160, or the first 20 of 40 tracks. The conversion can thus get
    // under way before it meets a sector that is not there.
    image.resize(image.size() / 2);  // the second half of the disc unreadable
    ASSERT_TRUE(ferrule::write_file_atomic(path("half.img"), image));
    const std::string convert = "convert " + path("half.img") + " --format pcw180 ";
    Result r = run(convert + path("new") + " --type rcpmfs");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(fs::exists(path("new")));
    // Here the directory exists before the run, so it must survive, unlike the new one above.
    fs::create_directory(path("mine"));
    const std::string ini = "[RCPMFS]\nFormat=pcw180\n";
    ASSERT_TRUE(ferrule::write_file_atomic(path("mine/.plinth.ini"), Bytes(ini.begin(), ini.end())));
    r = run(convert + path("mine") + " --type rcpmfs");
    EXPECT_EQ(r.status, 1) << r.out;
    // The file the user put there stays, and what the failed run added beside it is gone.
    EXPECT_EQ(entries(path("mine")), std::vector<std::string>{".plinth.ini"});
}

TEST_F(Cli, FormatsNamesMachinesRatesAndHexSectors) {
    const Result r = out_of("formats");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Spectrum +3")) << r.out;
    // The whole line is compared, blanks included, so this also fixes the widths of the columns.
    EXPECT_TRUE(has(r.out, "  pcw180     PCW / IBM 180k                  40 x 1 x  9 x  512, sectors 01-09, "
                           "250 kbit/s, MFM\n"))
        << r.out;
    // Sector numbers are shown in hex, where C1 to C9 are the numbers 193 to 201.
    EXPECT_TRUE(has(r.out, "  cpcdata    CPC Data                        40 x 1 x  9 x  512, sectors C1-C9")) << r.out;
    EXPECT_FALSE(has(r.out, "data rate")) << r.out;
    const Result info = out_of("info " + plus3("a.img"));
    // The line break and the 13 blanks after it are part of the text, so the continuation must
    // line up under the values.
    EXPECT_TRUE(has(info.out, "first sector 01\n             sides alt, 250 kbit/s, MFM, gaps")) << info.out;
}

// Targets that answer sector-ID reads but write only by number, and sources
// that detection would take for raw images.
TEST_F(Cli, ConvertThroughEveryDriver) {
    const std::string a = plus3("a.img");
    Bytes orig;
    ASSERT_TRUE(ferrule::read_file(a, orig));
    // Each type is written from the raw image and read back into a raw one, so a fault in either
    // direction shows in the final comparison.
    for (const char *type : {"apridisk", "cfi", "dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const std::string mid = path(std::string("mid.") + type), back = path(std::string("back-") + type + ".img");
        const Result there = run("convert " + a + " " + mid + " --type " + type);
        ASSERT_EQ(there.status, 0) << there.out;
        // The source type is named and not detected, while the target is raw by its .img ending.
        const Result again = run("convert --from " + std::string(type) + " " + mid + " " + back);
        ASSERT_EQ(again.status, 0) << again.out;
        Bytes got;
        ASSERT_TRUE(ferrule::read_file(back, got));
        // The sectors' differing patterns make this comparison cover their order as well as their
        // contents.
        EXPECT_EQ(got, orig);
    }
}

}  // namespace
