// Directory searches on real host directories: which host names CP/M sees,
// the directory record, extents of long files, the label and directory
// entries, and delete.
#include <fcntl.h>

#include <set>

#include "fcbtest.h"

namespace {

using fcbtest::Bytes;
using fcbtest::Fcb;
using fcbtest::pattern;

using Search = fcbtest::HostDir;

// Bytes 1 to 11 hold the name, blank-padded to 8 + 3 places without a dot. Bit 7 is masked off
// because it can carry an attribute, so a test of an attribute must read the raw byte, as
// DirectoryRecord does with byte 11.
std::string cpm_name(const cpm_byte *entry) {
    std::string s;
    for (int i = 1; i < 12; ++i) s += char(entry[i] & 0x7F);
    return s;
}

// Every record a search returns, first to last.
std::vector<Bytes> search_all(Fcb fcb) {
    // fcb is a copy, so the caller's Fcb stays as it was whatever the two calls store in theirs.
    std::vector<Bytes> out;
    cpm_byte dma[128];
    // Zero means a record was delivered; any other result ends the loop. Each call fills the same
    // buffer, so the record is copied out before fcb_find2 runs.
    for (cpm_word r = fcb_find1(fcb.p(), dma); r == 0; r = fcb_find2(fcb.p(), dma)) {
        out.emplace_back(dma, dma + 128);
        // Keeps a search that never ends from hanging the test; the caller's checks then judge
        // what was gathered.
        if (out.size() > 100) break;
    }
    return out;
}

// The host lists a directory in no fixed order, hence a set. It also hides duplicates, so a test
// that counts records needs search_all.
std::set<std::string> names_found(const Fcb &fcb) {
    std::set<std::string> names;
    for (const auto &rec : search_all(fcb)) names.insert(cpm_name(rec.data()));
    return names;
}

TEST_F(Search, OnlyLowerCaseEightThreeNamesAreSeen) {
    // Only readme.txt, noext and eightchr.abc fit. The others have an upper-case letter, a second,
    // leading or trailing dot, more than 8 characters in the name or more than 3 in the type.
    for (const char *name : {"readme.txt", "Readme2.txt", "archive.tar.gz", ".profile", "longfilename.c", "a.text",
                             "noext", "eightchr.abc", "x.", "UP"})
        put(name, {});
    std::filesystem::create_directory(path("sub"));
    // "x." too stays unseen: the name X opens "x", never "x.".
    EXPECT_EQ(names_found(Fcb("????????.???")), (std::set<std::string>{"README  TXT", "NOEXT      ", "EIGHTCHRABC"}));
    EXPECT_EQ(names_found(Fcb("README.TXT")), std::set<std::string>{"README  TXT"});
    EXPECT_EQ(names_found(Fcb("????????.TXT")), std::set<std::string>{"README  TXT"});
    EXPECT_EQ(names_found(Fcb("NOTHERE.TXT")), std::set<std::string>{});
}

TEST_F(Search, DirectoryRecord) {
    put("data.bin", pattern(300));
    const time_t mtime = 946730040;  // 2000-01-01 12:34
    // utimensat takes the access time first, then the modification time. They lie a day apart so
    // that swapped stamps would show.
    const struct timespec times[2] = {{mtime - 86400, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("data.bin").c_str(), times, 0), 0);
    redir_cpmuser = 5;
    const auto recs = search_all(Fcb("DATA.BIN"));
    ASSERT_EQ(recs.size(), 1u);
    const Bytes &r = recs[0];
    EXPECT_EQ(r[0], 5) << "the current user";
    EXPECT_EQ(cpm_name(r.data()), "DATA    BIN");
    EXPECT_EQ(r[11], 'N' | 0x80) << "archived";
    EXPECT_EQ(r[12], 0);
    // 300 is 2 * 128 + 44, so byte 13 holds 44, and byte 15 counts three records, the partly
    // filled one included.
    EXPECT_EQ(r[13], 300 & 0x7F);
    EXPECT_EQ(r[14], 0);
    EXPECT_EQ(r[15], 3);
    EXPECT_EQ(r[16], r[17]);
    // Bit 7 set with bit 6 clear is what a file shows; the directory in
    // DirectoriesOnlyThroughADirectoryFcb has both set.
    EXPECT_EQ(r[16] & 0xC0, 0x80);
    EXPECT_EQ(redir_rd32(&r[22]), dword(mtime));
    EXPECT_EQ(redir_rd32(&r[28]), 300u);
    EXPECT_EQ(r[96], 0x21);
    EXPECT_EQ(redir_rd32(&r[97]), 0x34121F63u) << "access, the day before";
    EXPECT_EQ(redir_rd32(&r[101]), 0x34121F64u);
    // search_all does not clear its buffer, so the search itself must have stored these zeros.
    for (int i : {19, 20, 21, 26, 27, 32, 64, 95, 105, 127}) EXPECT_EQ(r[size_t(i)], 0) << i;
}

TEST_F(Search, LongFilesGiveOneRecordPerExtentWhenEXIsAWildcard) {
    put("big.dat", pattern(40000));
    put("small.dat", pattern(10));
    Fcb all("????????.DAT");
    all[12] = '?';
    const auto recs = search_all(all);
    std::vector<std::tuple<std::string, int, int>> got;  // name, EX, RC
    for (const auto &r : recs) {
        got.emplace_back(cpm_name(r.data()), r[12], r[15]);
        // 40000 is 312 * 128 + 64, so byte 13 is 64 in the record of each extent, not just the
        // last.
        if (cpm_name(r.data()) == "BIG     DAT") { EXPECT_EQ(r[13], 40000 & 0x7F); }
    }
    // An extent covers 16384 bytes, or 128 records. Two full ones leave 7232 bytes, which is 56.5
    // records and so counts as 57.
    std::vector<std::tuple<std::string, int, int>> big{
        {"BIG     DAT", 0, 128}, {"BIG     DAT", 1, 128}, {"BIG     DAT", 2, 57}};
    std::vector<std::tuple<std::string, int, int>> small{{"SMALL   DAT", 0, 1}};
    auto want = big;
    // Either file may come first from the host, but the three BIG records must stay together and
    // in order.
    if (std::get<0>(got.front()) == "SMALL   DAT")
        want.insert(want.begin(), small.begin(), small.end());
    else
        want.insert(want.end(), small.begin(), small.end());
    EXPECT_EQ(got, want) << "extents never use up matches";

    // Without the wildcard in EX the same file gives a single record, that of extent 0.
    const auto one = search_all(Fcb("BIG.DAT"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][12], 0);
    EXPECT_EQ(one[0][15], 128);
}

TEST_F(Search, ExtentNumbersCarryIntoS2) {
    // 33 full extents and 100 bytes make 34, numbered 0 to 33. EX goes no higher than 31, so
    // extent 32 is S2 1 with EX 0, and extent 33 is S2 1 with EX 1 and one record.
    const size_t size = 33 * 16384 + 100;
    put("huge.dat", {});
    ASSERT_EQ(::truncate(path("huge.dat").c_str(), off_t(size)), 0);
    Fcb fcb("HUGE.DAT");
    fcb[12] = '?';
    const auto recs = search_all(fcb);
    ASSERT_EQ(recs.size(), 34u);
    EXPECT_EQ(recs[31][12], 31);
    EXPECT_EQ(recs[31][14], 0);
    EXPECT_EQ(recs[32][12], 0);
    EXPECT_EQ(recs[32][14], 1);
    EXPECT_EQ(recs[33][12], 1);
    EXPECT_EQ(recs[33][15], 1);
}

TEST_F(Search, DriveByteQuestionMarkGivesTheLabelThenEverything) {
    put("one.txt", {});
    std::filesystem::create_directory(path("sub"));
    // The name is left empty, yet every entry is expected: the drive byte alone widens the search.
    Fcb fcb("", '?');
    const auto recs = search_all(fcb);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0][0], 0x20);
    EXPECT_EQ(cpm_name(recs[0].data()), "           ") << "the prefix ends in /, so the label is blank";
    EXPECT_EQ(recs[0][12], 0x61);
    EXPECT_EQ(recs[0][15], 0x80);
    std::set<std::string> names;
    // Record 0 is the label, so the entries start at 1.
    for (size_t i = 1; i < recs.size(); ++i) names.insert(cpm_name(recs[i].data()));
    EXPECT_EQ(names, (std::set<std::string>{".          ", "..         ", "ONE     TXT", "SUB        "}));
}

TEST_F(Search, DirectoriesOnlyThroughADirectoryFcb) {
    std::filesystem::create_directory(path("sub"));
    put("file.txt", {});
    EXPECT_EQ(names_found(Fcb("????????.???")), std::set<std::string>{"FILE    TXT"});
    const auto recs = search_all(Fcb("SUB", 0x80));
    ASSERT_EQ(recs.size(), 1u);
    // The top three bits must be 110; the low five may hold anything.
    EXPECT_EQ(recs[0][16], 0xC0 | (recs[0][16] & 0x1F));
    Fcb dots("??", 0x80);
    EXPECT_TRUE(names_found(dots).count("..         "));
}

TEST_F(Search, LabelNames) {
    // The label is the text after the last slash, in upper case and cut or padded to 11 places. A
    // prefix without a slash gives a single dot.
    const std::pair<const char *, const char *> cases[] = {{"./", "           "},
                                                           {"/tmp/games", "GAMES      "},
                                                           {"/x/averyverylongname", "AVERYVERYLO"},
                                                           {"nodir", ".          "}};
    for (const auto &[prefix, label] : cases) {
        std::strcpy(redir_drive_prefix[3], prefix);
        char name[12] = {};
        redir_get_label(3, name);
        EXPECT_EQ(std::string(name, 11), label) << prefix;
    }
}

TEST_F(Search, DeleteRemovesMatchingFilesOnly) {
    for (const char *name : {"a.bak", "b.bak", "c.txt", "Upper.bak"}) put(name, {});
    std::filesystem::create_directory(path("d.bak"));
    EXPECT_EQ(fcb_unlink(Fcb("NONE.XYZ").p(), nullptr), 0);
    Fcb keep("????????.BAK");
    keep[5] |= 0x80;  // only password entries would go
    EXPECT_EQ(fcb_unlink(keep.p(), nullptr), 0);
    EXPECT_TRUE(exists("a.bak"));
    EXPECT_EQ(fcb_unlink(Fcb("????????.BAK").p(), nullptr), 0);
    EXPECT_FALSE(exists("a.bak"));
    EXPECT_FALSE(exists("b.bak"));
    EXPECT_TRUE(exists("c.txt"));
    // Upper.bak survives because CP/M cannot see its name, and d.bak because a directory goes only
    // through an FCB with 0x80 in the drive byte, as below.
    EXPECT_TRUE(exists("Upper.bak"));
    EXPECT_TRUE(exists("d.bak"));

    // A drive byte of "?" is the current drive and still needs the name.
    EXPECT_EQ(fcb_unlink(Fcb("NOPE.TXT", '?').p(), nullptr), 0);
    EXPECT_TRUE(exists("c.txt"));

    EXPECT_EQ(fcb_unlink(Fcb("D.BAK", 0x80).p(), nullptr), 0);
    EXPECT_FALSE(exists("d.bak"));
}

TEST_F(Search, UnmappedDriveOrMissingDirectoryEndsTheSearch) {
    cpm_byte dma[128];
    // Drive byte 3 uses entry 2 of the prefix table, because 0 means the current drive and 1 is A.
    EXPECT_EQ(fcb_find1(Fcb("X", 3).p(), dma), 0x00FF);
    std::strcpy(redir_drive_prefix[2], "/nonexistent/dir/");
    EXPECT_EQ(fcb_find1(Fcb("X", 3).p(), dma), 0x00FF);
    // A delete that matches nothing returns 0, but one whose directory cannot be reached is an
    // error.
    EXPECT_EQ(fcb_unlink(Fcb("X", 3).p(), dma), 0x00FF);
}

}  // namespace
