// discmint as a user runs it: the command line and its rules, what lands on
// the disc (read back from the CP/M directory alone and, through Debian's
// mtools and fsck.fat, from the PCDOS view), and the failures, which leave
// no image behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>
#include <ferrule/le.h>

#include "discread.h"

namespace {

using dmtest::Bytes;
using dmtest::TempDir;

struct Outcome {
    int status;
    std::string out, err;
};

// Shell single quotes keep spaces and other special characters literal, so a label such as "my
// disc" reaches the program as one argument.
std::string quote(const std::string &s) { return "'" + s + "'"; }

// The program runs inside the temporary directory, so tests pass bare file names and can compare
// messages that repeat them. Standard error goes through a file to keep it apart from the standard
// output that run_command returns.
Outcome discmint(const TempDir &tmp, const std::vector<std::string> &args) {
    std::string cmd = "cd " + quote(tmp.path()) + " && " + quote(DISCMINT_EXE);
    for (const auto &a : args) cmd += " " + quote(a);
    const auto r = ferrule::run_command(cmd + " 2>" + quote(tmp / "stderr.txt"));
    Bytes err;
    ferrule::read_file(tmp / "stderr.txt", err);
    // The capture file must go before the caller lists the directory: several tests compare
    // names_in() with an exact list, and stderr.txt would show up there as an extra file.
    std::filesystem::remove(tmp / "stderr.txt");
    return {r.status, r.out, std::string(err.begin(), err.end())};
}

// Adding i >> 8 keeps 256-byte pages from being identical, since i * 13 alone repeats every 256
// bytes. With seed 1, byte 0 is 1 and byte 256 is 2 (3328 + 1 + 1, cut to 8 bits), so a block
// copied to the wrong place or twice shows up in a comparison.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + seed + (i >> 8));
    return b;
}

// A snapshot file: the pattern with a stack pointer the loaders resume from
// (D000h), wherever the file is long enough to hold one.
Bytes snapshot(size_t n, unsigned seed) {
    Bytes b = pattern(n, seed);
    // An SNA file opens with a 27-byte header that holds SP, low byte first, at offsets 23 and 24.
    // Shorter files stay pure pattern; they serve the tests that only care about copying.
    if (n >= 27) ferrule::put_le16(&b[23], 0xD000);
    return b;
}

// A fatal assertion in a helper returns from the helper only, so after a failed write the calling
// test is marked as failed but still runs on.
void put(const TempDir &tmp, const std::string &name, const Bytes &b) {
    ASSERT_TRUE(ferrule::write_file_atomic(tmp / name, b));
}

// Sorted because directory_iterator gives entries in no fixed order. Subdirectories are listed
// too, by name alone, so equal lists say nothing about file contents.
std::vector<std::string> names_in(const TempDir &tmp) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The whole text is compared, so a change to any option's help line has to be made here as well.
// The program is started by its full path and shows that path, hence the prog parameter.
std::string usage(const std::string &prog) {
    return "Syntax: " + prog +
           " {options} snafile dskfile {romfile}\n"
           "\n"
           "Options are:\n"
           "  -usr0:      Run snapshot in USR0 mode (default)\n"
           "  -48basic:   Run snapshot in 48 BASIC mode\n"
           "  -base addr: Address of 14-byte final loader\n"
           "  -pause:     Pause after loading (custom ROM only)\n"
           "  -noscreen:  Leave screen alone while loading (custom ROM only)\n"
           "  -180:       Write a 180k image (default)\n"
           "  -720:       Write a 720k image\n"
           "  -cpmonly:   Write a disc only usable by +3DOS\n"
           "  -dosonly:   Write a disc only usable by PCDOS\n"
           "  -type type: Output file type (default=dsk)\n"
           "  -compress cmp: Output compression (default=none)\n"
           "  -label lbl: Set disk label (default=none)\n"
           "  -nostamps:  Omit file date stamps\n";
}

TEST(Discmint, MisuseShowsTheUsage) {
    TempDir tmp;
    put(tmp, "a.sna", snapshot(100, 1));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.sna"},
        {"a.sna", "b.dsk", "c.rom", "d"},  // a fourth file name
        {"-foo", "x", "a.sna", "b.dsk"},   // no such option
        {"a.sna", "b.dsk", "-type"},       // no value
        {"-base", "x100", "a.sna", "b.dsk"},
        {"-base", "0x", "a.sna", "b.dsk"},
        {"-base", "12z", "a.sna", "b.dsk"},
        {"-base=-1", "a.sna", "b.dsk"},
        {"-720=1", "a.sna", "b.dsk"},  // a flag takes no value
        {"-USR0", "a.sna", "b.dsk"},   // flags match case and all
        {"-", "a.sna", "b.dsk"},
    };
    // Each case runs in the same directory, so a file written by any of them would still be there
    // for the check after the loop.
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome r = discmint(tmp, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage(DISCMINT_EXE));
        EXPECT_EQ(r.out, "");
    }
    // Only the snapshot made at the start may remain: misuse has to be noticed before any output
    // file is created.
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{"a.sna"});
}

// The files a disc holds, as a +3 sees them.
struct Disc {
    Bytes raw;
    dmtest::CpmDisc cpm;
};

// Pass wide for a 720k image and leave it false for 180k; the flag is not worked out from the
// image, and a wrong one looks for the directory in the wrong place. An image that cannot be read
// gives an empty file map, and the at() calls in the tests then throw, which fails the test.
Disc read_disc(const std::string &image, bool wide) {
    Disc d;
    d.raw = dmtest::raw_copy(image);
    d.cpm = dmtest::read_cpm(d.raw, wide);
    return d;
}

// The file map is sorted by name, which hides the order on the disc. Sorting on the index of each
// file's first directory entry brings that order back. Names keep the 11-character form of the
// directory, padded with spaces and without a dot.
std::vector<std::string> directory_order(const Disc &d) {
    std::vector<std::pair<int, std::string>> order;
    for (const auto &[name, f] : d.cpm.files) order.push_back({f.entries.front(), name});
    std::sort(order.begin(), order.end());
    std::vector<std::string> names;
    for (const auto &o : order) names.push_back(o.second);
    return names;
}

// The length argument leaves out the 128-byte +3DOS header, while the 32-bit size at offset 11
// includes it: a 309-byte program makes a file of 437 bytes. Type 0 is a BASIC program and type 3
// is code.
void expect_plus3dos(const Bytes &file, uint8_t type, uint16_t length, uint16_t p1, uint16_t p2) {
    // Fatal, because the checks below index into the header and need those 128 bytes to exist.
    ASSERT_EQ(file.size(), size_t(length) + 128);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PLUS3DOS");
    EXPECT_EQ(file[8], 0x1A);
    EXPECT_EQ(ferrule::le32(&file[11]), file.size());
    EXPECT_EQ(file[15], type);
    EXPECT_EQ(ferrule::le16(&file[16]), length);
    EXPECT_EQ(ferrule::le16(&file[18]), p1);
    EXPECT_EQ(ferrule::le16(&file[20]), p2);
    uint8_t sum = 0;
    // The checksum is the sum of bytes 0 to 126 modulo 256; byte 127 holds the result and is left
    // out.
    for (int i = 0; i < 127; ++i) sum = uint8_t(sum + file[size_t(i)]);
    EXPECT_EQ(file[127], sum);
}

TEST(Discmint, StandardDisc) {
    TempDir tmp;
    // 49179 bytes is a complete 48K snapshot: the 27-byte header and 49152 bytes of memory.
    const Bytes sna = snapshot(49179, 5);
    put(tmp, "game.sna", sna);
    const Outcome r = discmint(tmp, {"game.sna", "game.dsk"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Into a pipe, no progress line: only the files.
    EXPECT_EQ(r.out, "Writing DISK    .   \nWriting BOOTER  .ZXB\nWriting SNAPSHOT.SNA\n");
    EXPECT_EQ(names_in(tmp), (std::vector<std::string>{"game.dsk", "game.sna"}));

    Bytes head;
    ASSERT_TRUE(ferrule::read_file(tmp / "game.dsk", head));
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "MV - CPC");  // Plinth's DSK by default

    const Disc d = read_disc(tmp / "game.dsk", false);
    EXPECT_EQ(directory_order(d), (std::vector<std::string>{"DISK       ", "BOOTER  ZXB", "SNAPSHOTSNA"}));
    EXPECT_EQ(d.cpm.files.at("SNAPSHOTSNA").data, sna);
    const Bytes &disk = d.cpm.files.at("DISK       ").data;
    // For a BASIC program the second parameter is the length without variables. It equals the full
    // length here, so the file carries no saved variables.
    expect_plus3dos(disk, 0, 309, 0, 309);
    // The program's lines, and what line 50 loads.
    std::vector<int> lines;
    // Each BASIC line starts with its number, high byte first, then the length of its text, low
    // byte first. Adding 4 plus that length leads to the next line; the first one follows the
    // 128-byte header.
    for (size_t at = 128; at + 4 <= disk.size(); at += 4 + ferrule::le16(&disk[at + 2]))
        lines.push_back(disk[at] << 8 | disk[at + 1]);
    EXPECT_EQ(lines, (std::vector<int>{10, 20, 30, 40, 50, 60}));
    const std::string text(disk.begin(), disk.end());
    EXPECT_NE(text.find(std::string("\xEF\"booter.zxb\"\xAF"
                                    "25344\x0E\x00\x00\x00\x63\x00",
                                    20)),
              std::string::npos);
    EXPECT_NE(text.find("\"Snapshot loader           \""), std::string::npos);
    const Bytes &booter = d.cpm.files.at("BOOTER  ZXB").data;
    expect_plus3dos(booter, 3, 447, 0, 0);
    // Offsets count from the start of the file, so this is byte 2 of the code. It holds 0x10 for
    // USR0 mode, the default, and 0x30 after -48basic.
    EXPECT_EQ(booter[130], 0x10);
    // The word after the mode byte is the address from -base, and stays 0 when the option is not
    // given.
    EXPECT_EQ(ferrule::le16(&booter[131]), 0);
}

// On a terminal the formatting shows on one line, cleared at the end.
TEST(Discmint, ProgressOnATerminal) {
    TempDir tmp;
    put(tmp, "g.sna", snapshot(100, 1));
    // script runs the command on a pseudo-terminal, which is what makes the program show its
    // progress. Its -e option passes on the exit status of the program, and /dev/null takes the
    // log that script would otherwise leave in a file.
    const auto r = ferrule::run_command("cd " + quote(tmp.path()) + " && script -qec " +
                                        quote(quote(DISCMINT_EXE) + " g.sna g.dsk") + " /dev/null");
    ASSERT_EQ(r.status, 0) << r.out;
    // The terminal turns each newline into CR LF.
    EXPECT_EQ(r.out.find("Formatting track 0/40\rFormatting track 1/40\r"), 0u) << r.out;
    // The 79 spaces between two carriage returns wipe what the progress messages left on the line,
    // so the first "Writing" line starts on a blank one.
    EXPECT_NE(r.out.find("Formatting track 39/40\rWriting boot sector\r\r" + std::string(79, ' ') +
                         "\rWriting DISK    .   \r\n"),
              std::string::npos)
        << r.out;
}

TEST(Discmint, PatchedLoaderBytes) {
    struct Case {
        std::vector<std::string> options;
        bool rom;
        // The two loaders are laid out differently. In BOOTER.ZXB offset 130 is the mode byte and
        // 131 the base address; in KICKER.ZXB the base address is at 130 and the flags are at 166.
        int at, value;  // a byte of the loader file, header included
    };
    // The highest base addresses follow from the 14 bytes of the final loader: 0x7FF2 + 14 =
    // 0x8000 with a ROM image and 0xBFF2 + 14 = 0xC000 without one. Base 0 lies below the usual
    // minimum of 0x4000 but is accepted. In the flags byte -pause sets 1 and -noscreen adds 2,
    // which gives 3 for both.
    const Case cases[] = {
        {{"-48basic"}, false, 130, 0x30},
        {{"-48basic", "-usr0"}, false, 130, 0x10},  // the later one wins
        {{"-base", "0x4000"}, false, 131, 0x4000},
        {{"-base", "16384"}, false, 131, 0x4000},
        {{"-base=0XBFF2"}, false, 131, 0xBFF2},
        {{"--base", "0x7FF3"}, false, 131, 0x7FF3},  // refused only with a ROM image
        {{"-base", "0"}, true, 130, 0},
        {{"-base", "32754"}, true, 130, 0x7FF2},
        {{"-pause"}, true, 166, 1},
        {{"-noscreen", "-pause"}, true, 166, 3},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.options) shown += a + " ";
        SCOPED_TRACE(shown);
        TempDir tmp;
        put(tmp, "g.sna", snapshot(300, 1));
        put(tmp, "r.rom", pattern(16384, 2));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"g.sna", "g.dsk"});
        if (c.rom) args.push_back("r.rom");
        const Outcome r = discmint(tmp, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Disc d = read_disc(tmp / "g.dsk", false);
        const Bytes &loader = d.cpm.files.at(c.rom ? "KICKER  ZXB" : "BOOTER  ZXB").data;
        if (c.rom) { expect_plus3dos(loader, 3, 460, 0, 0); }
        // The mode and the flags are single bytes, while a base address is a 16-bit word. Offset
        // 130 can be either, so the choice depends on the loader as well.
        const int got =
            c.at == 166 || (c.at == 130 && !c.rom) ? loader[size_t(c.at)] : ferrule::le16(&loader[size_t(c.at)]);
        EXPECT_EQ(got, c.value);
    }
}

TEST(Discmint, CustomRomDisc) {
    TempDir tmp;
    const Bytes sna = snapshot(49179, 8), rom = pattern(16384, 9);
    put(tmp, "g.sna", sna);
    put(tmp, "x.rom", rom);
    // Options stand before, between and after the file names here, so the three names must be
    // recognised by their order among themselves.
    const Outcome r = discmint(tmp, {"-720", "-label", "games", "g.sna", "g.img", "x.rom", "-type", "raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Writing DISK    .   \nWriting KICKER  .ZXB\nWriting CUSTOM  .ROM\nWriting SNAPSHOT.SNA\n"),
              std::string::npos);
    const Disc d = read_disc(tmp / "g.img", true);
    // 80 cylinders, 2 heads, 9 sectors and 512 bytes make 737280.
    EXPECT_EQ(d.raw.size(), 737280u);
    EXPECT_EQ(directory_order(d),
              (std::vector<std::string>{"DISK       ", "KICKER  ZXB", "CUSTOM  ROM", "SNAPSHOTSNA"}));
    EXPECT_EQ(d.cpm.dir[0], 0x20);  // the label first
    EXPECT_EQ(d.cpm.files.at("CUSTOM  ROM").data, rom);
    EXPECT_EQ(d.cpm.files.at("SNAPSHOTSNA").data, sna);
    const Bytes &disk = d.cpm.files.at("DISK       ").data;
    expect_plus3dos(disk, 0, 309, 0, 309);
    const std::string text(disk.begin(), disk.end());
    EXPECT_NE(text.find("\"kicker.zxb\""), std::string::npos);
    // In a stored BASIC line a number appears twice: as digits, then as 0x0E and five bytes of
    // value. Here FF 7F is 0x7FFF, or 32767, low byte first. The explicit length of 12 (1 + 5 + 6)
    // is needed because the zero bytes would otherwise end the string.
    EXPECT_NE(text.find(std::string("\xFD"
                                    "32767\x0E\x00\x00\xFF\x7F\x00",
                                    12)),
              std::string::npos);  // CLEAR
}

TEST(Discmint, OptionForms) {
    TempDir tmp;
    put(tmp, "-odd.sna", snapshot(1000, 3));
    // "--" ends the options; one or two dashes; a value after "=" or in the
    // next argument; an option known by its first letters.
    const Outcome r = discmint(tmp, {"--720", "-typeface=raw", "-compress", "gz", "--", "-odd.sna", "-odd.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes img;
    ASSERT_TRUE(ferrule::read_file(tmp / "-odd.img", img));
    ASSERT_GE(img.size(), 2u);
    EXPECT_EQ(img[0], 0x1F);  // gzip
    EXPECT_EQ(img[1], 0x8B);
    const Disc d = read_disc(tmp / "-odd.img", true);
    EXPECT_EQ(d.raw.size(), 737280u);
    EXPECT_EQ(d.cpm.files.at("SNAPSHOTSNA").data, snapshot(1000, 3));
}

TEST(Discmint, CpmOnlyAndDosOnly) {
    // bpb says whether the first sector should carry the PCDOS disc parameters, and spec whether
    // it should carry the +3 disc specification. A disc for both systems has them together in one
    // sector.
    struct Case {
        std::vector<std::string> options;
        std::string err;
        bool bpb, spec;
    };
    const Case cases[] = {
        {{"-cpmonly"}, "", false, true},
        {{"-cpmonly", "-dosonly"}, "-cpmonly and -dosonly both present; -cpmonly takes priority\n", false, true},
        {{"-dosonly"}, "", true, false},
        {{}, "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "both" : c.options.front() + (c.options.size() > 1 ? " " + c.options[1] : ""));
        TempDir tmp;
        put(tmp, "g.sna", snapshot(500, 1));
        std::vector<std::string> args = c.options;
        // A raw image has no container header, so the first bytes of the file are the first bytes
        // of the boot sector and can be checked directly.
        args.insert(args.end(), {"g.sna", "g.img", "-type", "raw"});
        const Outcome r = discmint(tmp, args);
        // Giving both options is only a warning: the message goes to standard error, yet the disc
        // is made and the status is 0.
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        Bytes img;
        ASSERT_TRUE(ferrule::read_file(tmp / "g.img", img));
        // Bytes 11 and 12 are the sector size in the PCDOS parameters, low byte first: 00 02 is
        // 0x0200, or 512.
        EXPECT_EQ(img[11] == 0x00 && img[12] == 0x02, c.bpb);
        // The +3 specification starts at byte 0, with 40 tracks at byte 2 and 9 sectors at byte 3,
        // as on the default 180k disc.
        EXPECT_EQ(img[0] == 0x00 && img[2] == 40 && img[3] == 9, c.spec);
        if (!c.bpb) { EXPECT_EQ(img[11], 0xE5); }
    }
}

TEST(Discmint, NoStampsNoLabel) {
    TempDir tmp;
    put(tmp, "g.sna", snapshot(500, 1));
    // A label is asked for on purpose: -nostamps wins, and the disc gets no label entry either.
    ASSERT_EQ(discmint(tmp, {"-nostamps", "-label", "X", "g.sna", "g.dsk"}).status, 0);
    const Disc d = read_disc(tmp / "g.dsk", false);
    // Directory entries are 32 bytes long and their first byte tells the kind: 0x20 marks a disc
    // label and 0x21 a group of date stamps.
    for (size_t e = 0; e < d.cpm.dir.size(); e += 32) {
        EXPECT_NE(d.cpm.dir[e], 0x20);
        EXPECT_NE(d.cpm.dir[e], 0x21);
    }
    EXPECT_EQ(directory_order(d).front(), "DISK       ");
}

TEST(Discmint, SnapshotOfAnyLengthIsCopiedWhole) {
    // An empty file must still get a directory entry. The others end in a partly filled 128-byte
    // record: 49179 leaves 27 bytes in the last one and 100000 leaves 32, so the exact length has
    // to survive as well.
    for (size_t n : {size_t(0), size_t(1), size_t(49179), size_t(100000)}) {
        SCOPED_TRACE(n);
        TempDir tmp;
        put(tmp, "g.sna", snapshot(n, 4));
        ASSERT_EQ(discmint(tmp, {"g.sna", "g.dsk"}).status, 0);
        EXPECT_EQ(read_disc(tmp / "g.dsk", false).cpm.files.at("SNAPSHOTSNA").data, snapshot(n, 4));
    }
}

// A failure leaves no image: not a half-made one, and not a changed one
// where a file of that name stood before.
TEST(Discmint, FailuresLeaveNoImage) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Only the beginning of the expected message; an entry may stop before wording that is not
        // under test.
        std::string err;
    };
    // Base 0xCFF4 is also outside the allowed range, but 14 bytes from there reach 0xD001 and
    // cover the return address at 0xD000, and that message is the one expected.
    const Case cases[] = {
        {"a full disc", {"big.sna", "g.dsk"}, "Cannot write SNAPSHOT.SNA: Disk full.\n"},
        {"no snapshot", {"none.sna", "g.dsk"}, "Cannot write SNAPSHOT.SNA: No such file or directory\n"},
        {"a snapshot that cannot be read", {"adir", "g.dsk"}, "Cannot write SNAPSHOT.SNA: Is a directory\n"},
        {"no ROM image", {"g.sna", "g.dsk", "none.rom"}, "Cannot write CUSTOM  .ROM: No such file or directory\n"},
        {"an output folder that is not there",
         {"g.sna", "nowhere/g.dsk"},
         "Can't create nowhere/g.dsk: No such file or directory\n"},
        {"an unknown image type", {"-type", "nosuch", "g.sna", "g.dsk"}, "Can't create g.dsk: "},
        {"a base below the range",
         {"-base", "0x3FFF", "g.sna", "g.dsk"},
         "Final-stage loader must be between 16384 and 49138 (0x4000-0xBFF2).\n"},
        {"a base above the range",
         {"-base", "0xBFF3", "g.sna", "g.dsk"},
         "Final-stage loader must be between 16384 and 49138 (0x4000-0xBFF2).\n"},
        {"a stack pointer in the ROM", {"rom.sna", "g.dsk"}, "Snapshot's stack pointer (0x2000) must be between "},
        {"a stack pointer that wraps", {"wrap.sna", "g.dsk"}, "Snapshot's stack pointer (0xFFFF) must be between "},
        {"a stack too low for the routine below it",
         {"low.sna", "g.dsk", "r.rom"},
         "Final-stage loader will not fit below the stack at 0x4008; "},
        {"a base over the return address",
         {"-base", "0xCFF4", "g.sna", "g.dsk"},
         "Final-stage loader at 0xCFF4 would overwrite the snapshot's return address; "},
        {"a base above the range for a ROM image",
         {"-base", "0x7FF3", "g.sna", "g.dsk", "r.rom"},
         "Final-stage loader must be between 16384 and 32754 (0x4000-0x7FF2).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        put(tmp, "g.sna", snapshot(49179, 1));
        // Smaller than the 184320 bytes of a 180k disc, yet too big for it: the reserved track
        // takes 4608 and the directory 2048, which leaves 177664.
        put(tmp, "big.sna", snapshot(180000, 2));
        put(tmp, "r.rom", pattern(16384, 3));
        // 0x2000 lies in ROM. At 0xFFFF the two-byte return address would run past the end of
        // memory. Below 0x4008 the 14-byte routine would have to start at 0x3FFA, again in ROM.
        for (const auto &[name, sp] : {std::pair{"rom.sna", 0x2000}, {"wrap.sna", 0xFFFF}, {"low.sna", 0x4008}}) {
            Bytes b = snapshot(49179, 1);
            ferrule::put_le16(&b[23], uint16_t(sp));
            put(tmp, name, b);
        }
        std::filesystem::create_directory(tmp / "adir");
        // An earlier file under the output name, with contents that no disc image could have, so
        // that any write to it is noticed.
        put(tmp, "g.dsk", {'k', 'e', 'e', 'p'});
        const auto before = names_in(tmp);
        const Outcome r = discmint(tmp, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // Comparing the full list also catches a temporary file left behind under another name.
        EXPECT_EQ(names_in(tmp), before);
        Bytes kept;
        ASSERT_TRUE(ferrule::read_file(tmp / "g.dsk", kept));
        EXPECT_EQ(kept, (Bytes{'k', 'e', 'e', 'p'}));
    }
}

// Every kind of disc with a PCDOS view, as the PC's own tools see it.
TEST(Discmint, PcToolsReadTheDosView) {
    struct Case {
        std::vector<std::string> options;
        bool rom;
        bool label;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"-label", "my disc"}, false, true},
        {{"-720"}, false, false},
        {{"-720", "-label", "a.b.c"}, true, true},
        {{"-dosonly"}, true, false},
        {{"-dosonly", "-720", "-label", "pc"}, false, true},
        {{"-nostamps", "-720"}, true, false},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.options) shown += a + " ";
        SCOPED_TRACE(shown + (c.rom ? "with a ROM image" : ""));
        TempDir tmp;
        const Bytes sna = snapshot(49179, 6);
        put(tmp, "g.sna", sna);
        put(tmp, "r.rom", pattern(16384, 7));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"g.sna", "g.dsk"});
        if (c.rom) args.push_back("r.rom");
        ASSERT_EQ(discmint(tmp, args).status, 0);
        const Bytes raw = dmtest::raw_copy(tmp / "g.dsk");
        // The PC tools are given a plain sector dump, as g.dsk is in a container format by
        // default.
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "g.img", raw));

        // With -n the checker changes nothing, and its exit status is 0 only if it finds no
        // errors.
        const auto fsck = ferrule::run_command("fsck.fat -n " + quote(tmp / "g.img") + " 2>&1");
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        const auto dir = ferrule::run_command("mdir -i " + quote(tmp / "g.img") + " :: 2>&1");
        EXPECT_EQ(dir.status, 0) << dir.out;
        // On the PCDOS side the +3DOS header is part of the file, so the sizes are 128 more than
        // the contents: 309 becomes 437, 447 becomes 575 and 460 becomes 588.
        EXPECT_NE(dir.out.find("DISK               437"), std::string::npos) << dir.out;
        if (c.rom) {
            EXPECT_NE(dir.out.find("KICKER   ZXB       588"), std::string::npos) << dir.out;
            EXPECT_NE(dir.out.find("CUSTOM   ROM     16384"), std::string::npos) << dir.out;
        } else {
            EXPECT_NE(dir.out.find("BOOTER   ZXB       575"), std::string::npos) << dir.out;
        }
        EXPECT_NE(dir.out.find("SNAPSHOT SNA     49179"), std::string::npos) << dir.out;
        // mdir prints "has no label" for a disc without one, so not finding the phrase means there
        // is a label.
        EXPECT_EQ(dir.out.find("has no label") == std::string::npos, c.label) << dir.out;
        const auto copy = ferrule::run_command("mcopy -n -i " + quote(tmp / "g.img") + " ::SNAPSHOT.SNA " +
                                               quote(tmp / "out.sna") + " 2>&1");
        EXPECT_EQ(copy.status, 0) << copy.out;
        Bytes out;
        ASSERT_TRUE(ferrule::read_file(tmp / "out.sna", out));
        EXPECT_EQ(out, sna);
    }
}

}  // namespace
