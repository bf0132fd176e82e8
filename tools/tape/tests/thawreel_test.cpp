// thawreel and the filter command line it shares with headstrip.
#include <gtest/gtest.h>

#include <ferrule/le.h>
#include <tape/tape.h>

#include "support.h"

using namespace tapetest;

namespace {

// The second argument is a file to feed to standard input, not text; left out, the program reads
// /dev/null.
Result thawreel(const std::vector<std::string> &args, const std::string &input = "") {
    return run(THAWREEL_EXE, "thawreel", args, "", input);
}

// The final loader for the registers of snapshot(0x8000) at 0x7FC2. R is
// set 6 below the snapshot's 0x25, for the six fetches that follow LD R,A.
const Bytes kShortLoader = {0xE1, 0xD1, 0xC1, 0xF1, 0x08, 0xD9, 0xFD, 0xE1, 0xDD, 0xE1, 0xE1, 0xD1, 0xC1,
                            0xF1, 0xD3, 0xFE, 0xF1, 0xED, 0x47, 0xF1, 0xED, 0x4F, 0xF1, 0xED, 0x56, 0xFB,
                            0xED, 0x45, 0,    0,    0,    0,    0,    0,    0xC2, 0x7F, 0x22, 0x11, 0x44,
                            0x33, 0x66, 0x55, 0x88, 0x77, 0x3A, 0x5C, 0x1E, 0x0F, 0xAA, 0x99, 0xCC, 0xBB,
                            0xEE, 0xDD, 0x05, 0x05, 0x3F, 0x3F, 0x1F, 0x1F, 0x4B, 0x2D};

// The blocks of a thawreel tape.
struct Tape {
    // Each part is a complete TAP block, with its length bytes, flag and checksum, so that it can
    // be compared with tap_block's result.
    Bytes header, basic, snap;
};

Tape split_tape(const Bytes &t) {
    // 21 bytes of header block, 77 + 4 of BASIC and 49179 + 4 of snapshot make 49285. ASSERT
    // cannot be used in a function that returns a value, so the size is tested again below, and a
    // wrong one gives empty parts instead of iterators past the end.
    EXPECT_EQ(t.size(), 49285u);
    Tape parts;
    if (t.size() != 49285u) return parts;
    parts.header.assign(t.begin(), t.begin() + 21);
    parts.basic.assign(t.begin() + 21, t.begin() + 21 + 81);
    parts.snap.assign(t.begin() + 102, t.end());
    return parts;
}

}  // namespace

TEST(Thawreel, TapeHoldsHeaderBasicAndSnapshotWithItsLoader) {
    TempDir dir;
    const Bytes sna = snapshot(0x8000);
    write_bytes(dir / "in.sna", sna);
    const Result r = thawreel({dir / "in.sna", dir / "out.tap"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Automatically placing loader code at 0x7fc2\n");
    EXPECT_EQ(r.out, "");
    const Tape t = split_tape(read_bytes(dir / "out.tap"));

    // Program "<INK 7><PAPER 0><BRIGHT 1>.sna", 77 bytes, LINE 0.
    EXPECT_EQ(t.header,
              tap_block(0x00, {0x00, 0x10, 0x07, 0x11, 0x00, 0x13, 0x01, '.', 's', 'n', 'a', 77, 0, 0, 0, 77, 0}));
    ASSERT_EQ(t.basic.size(), 81u);
    // The block's length is 79, the 77 bytes of BASIC plus flag and checksum.
    EXPECT_EQ(Bytes(t.basic.begin(), t.basic.begin() + 3), (Bytes{79, 0, 0xFF}));
    // The loader's table starts 34 bytes in, at 0x7FE4, and its first word is the loader's own
    // address, 0x7FC2. A return address pushed from this SP occupies that same word, and the
    // register values follow from 0x7FE6.
    EXPECT_EQ(ferrule::le16(&t.basic[3 + 7]), 0x7FE6);  // SP just above the table's first word
    // Wrapping the payload again and comparing checks the length, flag and checksum together.
    EXPECT_EQ(t.basic, tap_block(0xFF, Bytes(t.basic.begin() + 3, t.basic.end() - 1)));

    Bytes expect = sna;
    // The snapshot's 27 header bytes come first and its RAM starts at 0x4000, so the loader goes
    // to offset 27 + 0x3FC2. Its 62 bytes end at 0x7FFF, right below the stack pointer.
    std::copy(kShortLoader.begin(), kShortLoader.end(), expect.begin() + 27 + (0x7FC2 - 0x4000));
    EXPECT_EQ(t.snap, tap_block(0x53, expect));
}

TEST(Thawreel, ZxtIsTheSameTapeBehindATapefileHeader) {
    TempDir dir;
    write_bytes(dir / "in.sna", snapshot(0x8000));
    ASSERT_EQ(thawreel({dir / "in.sna", dir / "out.tap"}).status, 0);
    ASSERT_EQ(thawreel({"--zxt", dir / "in.sna", dir / "out.zxt"}).status, 0);
    // The later of two format options wins, so this run must give plain TAP again.
    ASSERT_EQ(thawreel({"--zxt", "--tap", dir / "in.sna", dir / "last.tap"}).status, 0);
    const Bytes tap = read_bytes(dir / "out.tap"), zxt = read_bytes(dir / "out.zxt");
    // The 49285 bytes of tape plus a 128-byte header.
    ASSERT_EQ(zxt.size(), 49413u);
    uint8_t h[128];
    EXPECT_EQ(plus3dos_header_check((dir / "out.zxt").c_str(), h), 1);
    // The four bytes after the first two are the file length, low byte first: 0x0000C105 is 49413,
    // header included.
    EXPECT_EQ(Bytes(h + 9, h + 23), (Bytes{1, 0, 0x05, 0xC1, 0, 0, 'T', 'A', 'P', 'E', 'F', 'I', 'L', 'E'}));
    EXPECT_EQ(Bytes(zxt.begin() + 128, zxt.end()), tap);
    EXPECT_EQ(read_bytes(dir / "last.tap"), tap);
}

TEST(Thawreel, LoaderFormFollowsItsPlace) {
    // The short form fits when the loader ends exactly at the snapshot's SP: 0x7FC2 + 62 = 0x8000,
    // so popping the whole table leaves SP right by itself. Anywhere else three more bytes are
    // needed for LD SP,nn, which makes 65. The choice depends on the address, not on whether
    // --base was given. `im_byte` is the second byte of the IM instruction: 0x46, 0x56 or 0x5E for
    // modes 0, 1 and 2.
    struct Case {
        std::vector<std::string> options;
        uint8_t im;
        bool iff2;
        uint16_t base;
        bool short_form;
        uint8_t im_byte;
    };
    const Case cases[] = {
        {{}, 1, true, 0x7FC2, true, 0x56},
        {{"--base=0x7FC2"}, 1, true, 0x7FC2, true, 0x56},  // the automatic place given by hand
        {{"--base=32706"}, 0, false, 0x7FC2, true, 0x46},
        {{"-b=&9000"}, 2, true, 0x9000, false, 0x5E},
        {{"--bottom=36864"}, 5, false, 0x9000, false, 0x56},  // any other mode is IM 1
        {{"--BASE=0XC000"}, 1, true, 0xC000, false, 0x56},
        {{"--base=0xFFBD"}, 1, true, 0xFFBD, false, 0x56},  // the highest place that fits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "automatic" : c.options[0]);
        TempDir dir;
        const Bytes sna = snapshot(0x8000, c.im, c.iff2);
        write_bytes(dir / "in.sna", sna);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "in.sna", dir / "out.tap"});
        const Result r = thawreel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The placement message appears only when thawreel picks the address, even if --base names
        // the same one.
        EXPECT_EQ(r.err, c.options.empty() ? "Automatically placing loader code at 0x7fc2\n" : "");
        const Tape t = split_tape(read_bytes(dir / "out.tap"));
        const unsigned size = c.short_form ? 62 : 65, table = c.short_form ? 34 : 37;
        // SP skips the table's first word, so the expected value is the table's address plus 2:
        // 0x9000 + 37 + 2 = 0x9027 for the long form.
        EXPECT_EQ(ferrule::le16(&t.basic[3 + 7]), c.base + table + 2);

        // Without the two length bytes, the flag and the checksum, what remains is laid out like
        // the SNA file.
        const Bytes got(t.snap.begin() + 3, t.snap.end() - 1);
        const size_t at = 27 + (c.base - 0x4000);
        const Bytes loader(got.begin() + long(at), got.begin() + long(at + size));
        // Both forms share their first 23 bytes, up to the last POP; the difference begins after
        // it.
        EXPECT_EQ(Bytes(loader.begin(), loader.begin() + 23), Bytes(kShortLoader.begin(), kShortLoader.begin() + 23));
        const size_t tail = c.short_form ? 23 : 26;
        // LD SP,0x8000, the snapshot's stack pointer with its low byte first.
        if (!c.short_form) { EXPECT_EQ(Bytes(loader.begin() + 23, loader.begin() + 26), (Bytes{0x31, 0x00, 0x80})); }
        // The IM instruction, then EI or DI according to IFF2, then RETN and the first filler
        // byte.
        EXPECT_EQ(Bytes(loader.begin() + long(tail), loader.begin() + long(tail + 6)),
                  (Bytes{0xED, c.im_byte, uint8_t(c.iff2 ? 0xFB : 0xF3), 0xED, 0x45, 0}));
        // The table's first word is the loader's own address in both forms.
        EXPECT_EQ(ferrule::le16(&loader[table]), c.base);
        // The long form fetches LD SP,nn after LD R,A too: R is set one lower.
        Bytes words(kShortLoader.begin() + 36, kShortLoader.end());
        // Bytes 22 and 23 of the register words hold R. Six fetches after LD R,A give 0x25 - 6 =
        // 0x1F, and a seventh for LD SP,nn gives 0x1E.
        if (!c.short_form) words[22] = words[23] = 0x1E;
        EXPECT_EQ(Bytes(loader.begin() + table + 2, loader.end()), words);
        // Nothing else of the snapshot changes.
        Bytes rest = got;
        // Putting the original bytes back over the loader's area must restore the whole snapshot.
        std::copy(sna.begin() + long(at), sna.begin() + long(at + size), rest.begin() + long(at));
        EXPECT_EQ(rest, sna);
    }
}

TEST(Thawreel, RefusesWhatCannotWorkAndLeavesNoOutput) {
    struct Case {
        const char *what;
        uint16_t sp;
        size_t length;
        std::vector<std::string> options;
        const char *message;
    };
    const char *no_fit = "thawreel: Loader code will not fit; specify a different address with --base.\n";
    // The automatic place is SP - 62, so 0x403D would give 0x3FFF, one byte into the ROM, and
    // 0x0010 would fall below zero. 0x17FC2 must be refused as it stands: cut to 16 bits it would
    // be the usable 0x7FC2.
    const Case cases[] = {
        {"stack too low for the automatic place", 0x403D, SNA_LEN, {}, no_fit},
        {"stack below the loader's size", 0x0010, SNA_LEN, {}, no_fit},
        {"base in the ROM", 0x8000, SNA_LEN, {"--base=0x3FFF"}, no_fit},
        {"base too high", 0x8000, SNA_LEN, {"--base=0xFFBE"}, no_fit},
        {"base past 64K", 0x8000, SNA_LEN, {"--base=0x17FC2"}, no_fit},
        {"short snapshot", 0x8000, SNA_LEN - 1, {}, "thawreel: Premature EOF on SNA file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes sna = snapshot(c.sp);
        sna.resize(c.length);
        write_bytes(dir / "in.sna", sna);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "in.sna", dir / "new.tap"});
        Result r = thawreel(args);
        EXPECT_EQ(r.status, 1);
        // Only the end is compared, because the placement message may come before the error.
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"in.sna"}));
        // An output that stood there before is left as it was, not truncated.
        write_bytes(dir / "old.tap", {1, 2, 3});
        // The output name was added last, so this changes the target and keeps the options and the
        // input.
        args.back() = dir / "old.tap";
        r = thawreel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_bytes(dir / "old.tap"), (Bytes{1, 2, 3}));
        EXPECT_EQ(list_dir(dir.path().string()), (std::vector<std::string>{"in.sna", "old.tap"}));
    }
    TempDir dir;
    // 0x403E - 62 is 0x4000, the first byte of RAM.
    write_bytes(dir / "in.sna", snapshot(0x403E));  // just high enough
    EXPECT_EQ(thawreel({dir / "in.sna", dir / "out.tap"}).status, 0);
}

TEST(Thawreel, OptionsAndTheirMessages) {
    TempDir dir;
    write_bytes(dir / "in.sna", snapshot(0x8000));
    // A value that is missing or starts with neither a digit nor & counts as no address. One that
    // starts properly but has no valid digits, has letters left over or is too large counts as
    // invalid.
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-"}, "thawreel: Unrecognised option.\n"},
        {{"--quiet"}, "thawreel: Unrecognised option.\n"},
        {{"--base"}, "thawreel: No base address supplied.\n"},
        {{"--base="}, "thawreel: No base address supplied.\n"},
        {{"--base=x9000"}, "thawreel: No base address supplied.\n"},
        {{"--base=0xZZ"}, "thawreel: Invalid base address supplied.\n"},
        {{"--base=12ab"}, "thawreel: Invalid base address supplied.\n"},
        {{"--base=&"}, "thawreel: Invalid base address supplied.\n"},
        {{"--base=99999999999999999999999"}, "thawreel: Invalid base address supplied.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {dir / "in.sna", dir / "out.tap"});
        const Result r = thawreel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // An empty command-line name falls back to the built-in one.
    EXPECT_EQ(run(THAWREEL_EXE, "", {"-q"}).err, "thawreel: Unrecognised option.\n");

    // The text promises 65 bytes, the size of the longer loader form, since a chosen address
    // usually needs it.
    const std::string help = "Syntax: thawreel { options } { infile.SNA { outfile.TAP }}\n\n"
                             "Options are:\n"
                             "--base=ADDR: The address of an area of 65 bytes which will be overwritten\n"
                             "             by the loader (decimal, or hexadecimal after 0x or &). If not\n"
                             "             specified, the area just below the Z80 stack will be used.\n"
                             "--name=NAME: The filename to use for the BASIC loader.\n"
                             "--tap:       Output in .TAP format (default)\n"
                             "--zxt:       Output in .ZXT format\n"
                             "--version:   Show the program's version\n\n";
    // Help is accepted in any case and ends the run with status 0: neither the unusable base
    // before it nor the unknown option after it is reported.
    for (const char *h : {"-h", "-H", "--HeLp"}) {
        SCOPED_TRACE(h);
        const Result r = thawreel({"--base=1", h, "--bad"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
    }
}

TEST(Thawreel, LoaderNameIsCutOrPaddedToTen) {
    TempDir dir;
    write_bytes(dir / "in.sna", snapshot(0x8000));
    for (const auto &[option, name] : {std::pair{"--name=ABCDEFGHIJKL", "ABCDEFGHIJ"}, std::pair{"-n=go", "go        "},
                                       std::pair{"--name=", "          "}}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(thawreel({option, dir / "in.sna", dir / "out.tap"}).status, 0);
        const Bytes t = read_bytes(dir / "out.tap");
        // The name follows two length bytes, the flag and the type, so it fills bytes 4 to 13 of
        // the file. An empty name becomes ten spaces, not the default name.
        EXPECT_EQ(std::string(t.begin() + 4, t.begin() + 14), name);
    }
}

TEST(Thawreel, FileArgumentsAndStandardStreams) {
    TempDir dir;
    write_bytes(dir / "-odd.sna", snapshot(0x8000));
    ASSERT_EQ(thawreel({"--", dir / "-odd.sna", dir / "a.tap"}).status, 0);
    const Bytes tap = read_bytes(dir / "a.tap");

    // No names: standard input to standard output.
    Result r = thawreel({}, dir / "-odd.sna");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), tap);

    // Only the first two names count; "--" ends the options.
    r = thawreel({dir / "-odd.sna", dir / "b.tap", "extra", "--", "-x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "thawreel: This program takes two filenames, so 'extra' is ignored.\n"
                     "thawreel: This program takes two filenames, so '-x' is ignored.\n"
                     "Automatically placing loader code at 0x7fc2\n");
    EXPECT_EQ(read_bytes(dir / "b.tap"), tap);

    // Written through a link, the file it names is replaced and the link stays.
    std::filesystem::create_symlink("b.tap", dir / "link.tap");
    // Emptied first, so that the comparison below can only succeed if the run through the link
    // wrote the file.
    write_bytes(dir / "b.tap", {});
    ASSERT_EQ(thawreel({dir / "-odd.sna", dir / "link.tap"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tap"));
    EXPECT_EQ(read_bytes(dir / "b.tap"), tap);

    r = thawreel({dir / "missing.sna", dir / "c.tap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "missing.sna" + ": No such file or directory\n");
    // The input is good here, so the message must name the output path.
    r = thawreel({dir / "-odd.sna", dir / "no/such/dir.tap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "no/such/dir.tap" + ": No such file or directory\n");
}
