// Format definition files: the line syntax, the writer, the order of the
// defined formats and loading them in a fresh process.
#include <gtest/gtest.h>

#include <cstring>

#include <ferrule/child.h>

#include "defs/dskdefs.h"
#include "../images/image_util.h"

using namespace imgtest;

namespace {

// Goes field by field because memcmp would also compare any padding, whose bytes are unspecified.
// A geometry field not listed here can differ without a test noticing.
bool same(const DSK_GEOMETRY &a, const DSK_GEOMETRY &b) {
    return a.dg_sidedness == b.dg_sidedness && a.dg_cylinders == b.dg_cylinders && a.dg_heads == b.dg_heads &&
           a.dg_sectors == b.dg_sectors && a.dg_secbase == b.dg_secbase && a.dg_secsize == b.dg_secsize &&
           a.dg_datarate == b.dg_datarate && a.dg_rwgap == b.dg_rwgap && a.dg_fmtgap == b.dg_fmtgap &&
           a.dg_fm == b.dg_fm && a.dg_nomulti == b.dg_nomulti && a.dg_noskip == b.dg_noskip;
}

std::string written(const DSK_GEOMETRY &g, const char *desc) {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *f = ::open_memstream(&buf, &len);
    plinth::write_geometry(f, &g, desc);
    // The stream sets buf and len only when it is flushed or closed, so the close has to come
    // before the copy. The buffer belongs to the caller, hence the free after it.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

// The stream reads straight from the bytes of text, which outlives it; mode "r" means nothing is
// written through the const_cast. The check is an EXPECT because ASSERT can only be used in
// functions that return void.
plinth::FormatDefinitions read_text(const std::string &text) {
    plinth::FormatDefinitions defs;
    ferrule::File f{::fmemopen(const_cast<char *>(text.data()), text.size(), "r")};
    EXPECT_EQ(plinth::read_definitions(f.get(), defs), DSKE_OK);
    return defs;
}

std::vector<std::string> names(const plinth::FormatDefinitions &defs) {
    std::vector<std::string> out;
    for (const auto &f : defs.formats) out.push_back(f.name);
    return out;
}

}  // namespace

TEST(DefinitionLine, KeysAndValues) {
    struct Row {
        const char *line;
        // Applied to a copy of the base geometry to build the expected result; an empty body says
        // the line must change nothing.
        void (*change)(DSK_GEOMETRY &);
    };
    // A zero is ignored for cylinders but kept for secbase, where numbering from 0 is valid.
    // Digits count up to the first other character, so "80x" gives 80, while "abc" has none and
    // leaves the field. 85914230016 is 335602461 times 256, so its low byte is 0, just as for 256.
    const Row rows[] = {
        {"Sides=OutBack", [](DSK_GEOMETRY &g) { g.dg_sidedness = SIDES_OUTBACK; }},
        {"sidedness=outout", [](DSK_GEOMETRY &g) { g.dg_sidedness = SIDES_OUTOUT; }},
        {"sides=sideways", [](DSK_GEOMETRY &) {}},
        {"datarate = HD", [](DSK_GEOMETRY &g) { g.dg_datarate = RATE_HD; }},
        {"fm=yes", [](DSK_GEOMETRY &) {}},
        {"fm=Y", [](DSK_GEOMETRY &g) { g.dg_fm = 1; }},
        {"multitrack=n", [](DSK_GEOMETRY &g) { g.dg_nomulti = 1; }},
        {"skipdeleted=N", [](DSK_GEOMETRY &g) { g.dg_noskip = 1; }},
        {"cylinders=0", [](DSK_GEOMETRY &) {}},
        {"cylinders=80x", [](DSK_GEOMETRY &g) { g.dg_cylinders = 80; }},
        {"secbase=0", [](DSK_GEOMETRY &g) { g.dg_secbase = 0; }},
        {"sectors=abc", [](DSK_GEOMETRY &) {}},
        {"secsize=1024 ; a comment", [](DSK_GEOMETRY &g) { g.dg_secsize = 1024; }},
        {"fm=y # blanks before a comment", [](DSK_GEOMETRY &g) { g.dg_fm = 1; }},
        {"rwgap=27", [](DSK_GEOMETRY &g) { g.dg_rwgap = 27; }},
        // Found by fuzzing: values that are 0 once they fit the field leave it,
        // so the writer's output always reads back.
        {"fmtgap=256", [](DSK_GEOMETRY &) {}},
        {"fmtgap=85914230016", [](DSK_GEOMETRY &) {}},
        {"cylinders=4294967296", [](DSK_GEOMETRY &) {}},
        {"heads", [](DSK_GEOMETRY &) {}},
        {"tracks=80", [](DSK_GEOMETRY &) {}},
        {"; heads=2", [](DSK_GEOMETRY &) {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        DSK_GEOMETRY g = plinth::definition_base(), want = g;
        r.change(want);
        // A marker that no row may replace, which shows that geometry keys, unknown keys and
        // comment lines leave the description alone.
        std::string desc = "old";
        plinth::parse_geometry_line(r.line, &g, &desc);
        EXPECT_TRUE(same(g, want));
        EXPECT_EQ(desc, "old");
    }
    DSK_GEOMETRY g = plinth::definition_base();
    std::string desc;
    // Blanks after the equals sign are dropped, but the comma and the blanks inside the text stay.
    plinth::parse_geometry_line("description=  PCW 720k, extended", &g, &desc);
    EXPECT_EQ(desc, "PCW 720k, extended");
}

TEST(DefinitionWriter, EveryStandardFormatReadsBack) {
    for (int i = 0; i < DSK_STD_FORMAT_COUNT; ++i) {
        SCOPED_TRACE(i);
        DSK_GEOMETRY row;
        dsk_cchar_t desc;
        // ASSERT ends the test on failure, before row and desc are used without having been set.
        ASSERT_EQ(dsk_std_format(&row, dsk_format_t(i), nullptr, &desc), DSKE_OK);
        // The writer emits only key lines, so a section header is put in front to give the reader
        // a format to attach them to.
        const plinth::FormatDefinitions defs = read_text("[x]\n" + written(row, desc));
        ASSERT_EQ(names(defs), std::vector<std::string>{"x"});
        EXPECT_TRUE(same(defs.formats.front().geom, row));
        EXPECT_EQ(defs.formats.front().desc, desc);
    }
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_320K, nullptr, nullptr);
    // Pins the exact text and key order. A null description writes no description line, and the
    // two negative flags come out inverted: dg_nomulti 0 is written as "multitrack=Y".
    EXPECT_EQ(written(g, nullptr),
              "sides=outback\ncylinders=40\nheads=2\nsectors=8\nsecbase=1\nsecsize=512\ndatarate=SD\n"
              "rwgap=42\nfmtgap=80\nfm=N\nmultitrack=Y\nskipdeleted=Y\n");
}

TEST(DefinitionFile, SectionsAndTheirOrder) {
    // "description=" is 12 characters and the x's are 147, which makes 159, so "[evil]" falls past
    // the cut and must neither open a section nor join the text. This second description also
    // replaces "CPC nine". The last header has no closing bracket and no newline, yet still names
    // a format.
    const std::string text = "; formats for the office\n"
                             "[pcw720x]\n"
                             "heads=2\r\n"
                             "cylinders=80\n"
                             "\n"
                             "[-old]\n"
                             "cylinders=20\n"
                             "[cpc9]  # the first ten characters count\n"
                             "description=CPC nine\n"
                             "secbase=65\n"
                             "description=" +
                             std::string(147, 'x') +
                             "[evil]\n"
                             "[tail";
    const plinth::FormatDefinitions defs = read_text(text);
    // Later sections go to the front, so the names come out in reverse file order. "[-old]" adds
    // no format.
    ASSERT_EQ(names(defs), (std::vector<std::string>{"tail", "cpc9", "pcw720x"}));
    auto it = defs.formats.begin();
    ++it;
    EXPECT_EQ(it->geom.dg_secbase, 65u);
    EXPECT_EQ(it->desc, std::string(147, 'x'));  // the line stops at 159 characters
    ++it;
    // Keys a section does not set keep the base values. The 80 cylinders also show that the line
    // under "[-old]" did not spill into the section before it, and the heads line that its
    // carriage return does no harm.
    DSK_GEOMETRY want = plinth::definition_base();
    want.dg_heads = 2;
    want.dg_cylinders = 80;
    EXPECT_TRUE(same(it->geom, want));
    EXPECT_EQ(it->desc, "");
}

TEST(DefinitionFile, SharedThenUserOnceOnly) {
    TempDir dir;
    write_all(dir / "plinthrc", Bytes{'[', 'a', ']', '\n', '[', 'b', ']', '\n'});
    write_all(dir / ".plinthrc", Bytes{'[', 'c', ']', '\n'});
    plinth::FormatDefinitions defs;
    ASSERT_EQ(plinth::load_definitions(defs, dir / "plinthrc", dir / ".plinthrc"), DSKE_OK);
    // The user's file is read second, so its format stands before the shared ones.
    EXPECT_EQ(names(defs), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(defs.state, 2);
    // The file now defines d, but state is already 2, so the next load reads nothing and the count
    // stays at three.
    write_all(dir / ".plinthrc", Bytes{'[', 'd', ']', '\n'});
    ASSERT_EQ(plinth::load_definitions(defs, dir / "plinthrc", dir / ".plinthrc"), DSKE_OK);
    EXPECT_EQ(names(defs).size(), 3u);

    plinth::FormatDefinitions none;
    // Neither a missing file nor a directory in place of a file is an error: the load succeeds
    // with no formats and still counts as done.
    ASSERT_EQ(plinth::load_definitions(none, dir / "missing", dir.path()), DSKE_OK);
    EXPECT_TRUE(none.formats.empty());
    EXPECT_EQ(none.state, 2);
}

// A fresh process reads ~/.plinthrc at its first format lookup.
TEST(DefinitionFile, UserFileFromTheHomeDirectory) {
    // HOME is set on the command line, so it changes for the child alone and the test's own
    // environment stays as it was.
    auto probe = [](const std::string &home) {
        const ferrule::CommandResult r = ferrule::run_command("HOME='" + home + "' '" DEFS_PROBE "'");
        EXPECT_EQ(r.status, 0);
        return r.out;
    };
    TempDir home;
    const std::string text = "[pcw720x]\nheads=2\ncylinders=80\n";
    write_all(home / ".plinthrc", Bytes(text.begin(), text.end()));
    const std::string out = probe(home.path());
    // Only the first line is compared, because formats from an installed shared file would follow
    // the user's. The description is empty, hence the two bars together. With no output, find
    // gives npos, adding 1 wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "pcw720x||80|2\n");

    // An installed shared file would put formats in the output even with an empty home directory,
    // so the last check can only run without one. The checks above have already run by then.
    if (exists(plinth::shared_definitions_path())) GTEST_SKIP() << "an installed plinthrc defines formats";
    TempDir empty;
    EXPECT_EQ(probe(empty.path()), "");
}
