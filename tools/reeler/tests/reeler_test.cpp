// reeler on the host: its command line, the tape's layout read back by the
// tests' own reader, the replay of the commands onto an empty image, and
// what a failed run leaves behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>

#include "discspec.h"
#include "options.h"
#include "playtime.h"
#include "support.h"

namespace {

using namespace reelertest;

// ------------------------------------------------------------ command line

struct Parsed {
    std::optional<int> status;
    reeler::Options opts;
    std::string out, err;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "reeler");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    ferrule::File out{std::tmpfile()}, err{std::tmpfile()};
    Parsed p;
    p.status = reeler::parse_command_line(int(argv.size()), argv.data(), p.opts, out.get(), err.get());
    for (auto [f, s] : {std::pair{out.get(), &p.out}, std::pair{err.get(), &p.err}}) {
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) *s += char(c);
    }
    // The option values point into the arguments: keep what the tests read.
    if (p.opts.type) p.err += std::string("[type=") + p.opts.type + "]";
    if (p.opts.compress) p.err += std::string("[comp=") + p.opts.compress + "]";
    return p;
}

TEST(ReelerCommandLine, OptionsAnywhereInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        const char *type;  // as left in the error text by parse()
        int side, format;
        unsigned retry;
        bool dstep, stubborn, noformat;
        std::string dsk, tap;
    };
    const Case cases[] = {
        {{"disc.dsk", "out.tap", "-TYPE", "dsk"}, "[type=dsk]", -1, -1, 1, false, false, false, "disc.dsk", "out.tap"},
        {{"-type", "AUTO", "a", "b"}, "", -1, -1, 1, false, false, false, "a", "b"},
        {{"a", "-Side", "1x", "b"}, "", 1, -1, 1, false, false, false, "a", "b"},
        {{"-retry", "5", "-DSTEP", "a", "-stubborn", "b", "-noformat"}, "", -1, -1, 5, true, true, true, "a", "b"},
        {{"-format", "PCW720", "a", "b"}, "", -1, FMT_720K, 1, false, false, false, "a", "b"},
        // After "--" names may begin with "-", and options are names.
        {{"-side", "0", "--", "-a.dsk", "-type"}, "", 0, -1, 1, false, false, false, "-a.dsk", "-type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Parsed p = parse(c.args);
        ASSERT_FALSE(p.status) << p.err;
        EXPECT_EQ(p.err, c.type);
        EXPECT_EQ(p.opts.side, c.side);
        EXPECT_EQ(p.opts.format, c.format);
        EXPECT_EQ(p.opts.retry, c.retry);
        EXPECT_EQ(p.opts.double_step, c.dstep);
        EXPECT_EQ(p.opts.stubborn, c.stubborn);
        EXPECT_EQ(p.opts.no_format, c.noformat);
        EXPECT_EQ(p.opts.dskfile, c.dsk);
        EXPECT_EQ(p.opts.tapfile, c.tap);
    }
}

TEST(ReelerCommandLine, Refusals) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // exact, or the start of the usage
    };
    const std::string usage = "Syntax: \n      reeler {options} dskfile tapfile\n";
    const Case cases[] = {
        {{}, usage},
        {{"a.dsk"}, usage},
        {{"a", "b", "c"}, usage},
        {{"a", "b", "-type"}, "Syntax error: use '-type <type>'\n"},
        {{"a", "b", "-comp", "--"}, "Syntax error: use '-comp <type>'\n"},
        {{"-side", "2", "a", "b"}, "Syntax error: use '-side 0' or '-side 1'\n"},
        {{"-retry", "0", "a", "b"}, "Syntax error: use '-retry nnn' where nnn is nonzero\n"},
        {{"-retry", "many", "a", "b"}, "Syntax error: use '-retry nnn' where nnn is nonzero\n"},
        {{"a", "b", "-format"}, "Syntax error: use '-format <format>'\n"},
        {{"-format", "pcw999", "a", "b"}, "Format name pcw999 not recognised.\n"},
        {{"-bogus", "a", "b"}, "Unknown option: -bogus\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.status);
        EXPECT_EQ(*p.status, 1);
        EXPECT_EQ(p.err.substr(0, c.err.size()), c.err);
        if (c.err == usage) { EXPECT_GT(p.err.size(), usage.size()); }
        EXPECT_EQ(p.out, "");
    }
}

// Help asked for is an answer on standard output, however few the names.
TEST(ReelerCommandLine, HelpGoesToStandardOutput) {
    for (const auto &args : {std::vector<std::string>{"--help"}, {"a", "--HELP", "b"}}) {
        const Parsed p = parse(args);
        ASSERT_TRUE(p.status);
        EXPECT_EQ(*p.status, 0);
        EXPECT_EQ(p.out.rfind("Syntax: \n      reeler {options} dskfile tapfile\n", 0), 0u) << p.out;
        EXPECT_NE(p.out.find("Valid formats are:"), std::string::npos);
        EXPECT_EQ(p.err, "");
    }
}

TEST(ReelerCommandLine, VersionWinsOverEverything) {
    for (const auto &args : {std::vector<std::string>{"--version"}, {"-bogus", "-side", "9", "--VERSION", "x"}}) {
        const Parsed p = parse(args);
        ASSERT_TRUE(p.status);
        EXPECT_EQ(*p.status, 0);
        EXPECT_EQ(p.out, "plinth version 1.1.12\n");
        EXPECT_EQ(p.err, "");
    }
}

TEST(ReelerCommandLine, UsageListsTheStandardFormats) {
    const std::string err = parse({}).err;
    EXPECT_NE(err.find("\nOptions are:\n-type <type>    type of input disc image\n"), std::string::npos) << err;
    EXPECT_NE(err.find("-format         Force a specified format name\n\nDefault in-image type is autodetect.\n\n"
                       "\nValid formats are:\n   pcw180     : PCW / IBM 180k\n   cpcsys     : CPC System\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("   myz80      : MYZ80 8Mb\n"), std::string::npos) << err;
}

// Options after the file names still choose how the disc is read.
TEST(ReelerCommandLine, OptionsAfterTheNamesTakeEffect) {
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.dsk", std_geometry(FMT_180K),
                          [](unsigned ls, size_t n) { return ls ? pattern_sector(ls, n) : Bytes(n, 0xE5); }));
    ASSERT_EQ(run_reeler({dir / "a.dsk", dir / "plain.tap"}).status, 0);
    const Result as_dsk = run_reeler({dir / "a.dsk", dir / "dsk.tap", "-TYPE", "dsk"});
    EXPECT_EQ(as_dsk.status, 0) << as_dsk.err;
    EXPECT_EQ(read_bytes(dir / "dsk.tap"), read_bytes(dir / "plain.tap"));
    // Read as a raw image, the file's DSK header is its boot sector: no
    // geometry can be taken from it, so the default one reads the file's bytes
    // as sectors and the tape differs from the DSK reading.
    const Result as_raw = run_reeler({dir / "a.dsk", dir / "raw.tap", "-TYPE", "raw"});
    EXPECT_EQ(as_raw.status, 0) << as_raw.err;
    EXPECT_NE(read_bytes(dir / "raw.tap"), read_bytes(dir / "plain.tap"));
}

// ------------------------------------------------------------ the tape

size_t command_size(const Command &c) {
    switch (c.op) {
        case 'X': return 11;
        case 'F': return 2 + c.bytes.size();
        case 'W': return 3 + c.bytes.size();
        case 'U': return 4;
        default: return 1;
    }
}

std::vector<Command> only(const Tape &t, char op) {
    std::vector<Command> out;
    for (const Command &c : t.commands)
        if (c.op == op) out.push_back(c);
    return out;
}

std::string last_playing_time;  // what convert's run printed after "time ...: "

Tape convert(const TempDir &dir, const DSK_GEOMETRY &g, const SectorFill &fill, std::vector<std::string> options = {}) {
    EXPECT_TRUE(make_disc(dir / "src.dsk", g, fill));
    options.push_back(dir / "src.dsk");
    options.push_back(dir / "src.tap");
    const Result r = run_reeler(options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string cleared = "\r" + std::string(37, ' ') + "\r", said = "Tape playing time at the ROM's speed: ";
    EXPECT_EQ(r.out.substr(0, cleared.size() + said.size()), cleared + said);
    EXPECT_TRUE(r.out.ends_with(" s\n")) << r.out;
    last_playing_time = r.out.substr(std::min(r.out.size(), cleared.size() + said.size()));
    return decode(read_bytes(dir / "src.tap"));
}

Bytes filler(size_t size) { return Bytes(size, 0xE5); }
Bytes filler_sector(unsigned, size_t size) { return filler(size); }

const Bytes kSpec180k{0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
const Bytes kSpec720k{0x03, 0x81, 0x50, 0x09, 0x02, 0x02, 0x04, 0x04, 0x2A, 0x52};

// A disc whose boot sector begins with `boot` (the rest zeros) and whose
// other sectors are filled by `rest`. The boot sector is what the library
// tells the disc's format by.
SectorFill with_boot(Bytes boot, SectorFill rest) {
    return [boot, rest](unsigned ls, size_t n) {
        if (ls != 0) return rest(ls, n);
        Bytes b(n, 0);
        std::copy(boot.begin(), boot.end(), b.begin());
        return b;
    };
}

// A PC boot sector whose parameter block gives the disc's layout.
Bytes bpb(uint16_t sectors, uint8_t per_track, uint8_t heads) {
    Bytes b(30, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    b[11] = 0x00;  // 512-byte sectors
    b[12] = 0x02;
    b[13] = 2;
    b[19] = uint8_t(sectors);
    b[20] = uint8_t(sectors >> 8);
    b[21] = 0xF9;
    b[24] = per_track;
    b[26] = heads;
    return b;
}

// Every kind of sector: 0xE5 filler, one byte repeated, data.
Bytes mixed(unsigned ls, size_t n) {
    return ls % 3 == 0 ? Bytes(n, 0xE5) : ls % 3 == 1 ? Bytes(n, uint8_t(ls)) : pattern_sector(ls, n);
}

TEST(ReelerTape, BlankDiscIsOneBlockOfFormats) {
    TempDir dir;
    const Tape t = convert(dir, std_geometry(FMT_180K), [](unsigned, size_t n) { return filler(n); });
    ASSERT_EQ(t.blocks.size(), 1u);
    ASSERT_EQ(t.commands.size(), 42u);
    EXPECT_EQ(t.commands[0].op, 'X');
    EXPECT_EQ(t.commands[0].bytes, kSpec180k);  // the boot sector is filler
    for (unsigned track = 0; track < 40; ++track) {
        const Command &f = t.commands[1 + track];
        ASSERT_EQ(f.op, 'F');
        EXPECT_EQ(f.track, track);
        // C H R N for sectors 1 to 9 of the cylinder.
        for (unsigned s = 0; s < 9; ++s)
            EXPECT_EQ(Bytes(f.bytes.begin() + s * 4, f.bytes.begin() + s * 4 + 4),
                      (Bytes{uint8_t(track), 0, uint8_t(s + 1), 2}));
    }
    EXPECT_EQ(t.commands.back().op, 'Q');
    // The loader's four blocks, a header and 1534 bytes of commands.
    EXPECT_EQ(last_playing_time, "42 s\n");  // 146700936 T-states
}

// The playing time, pulse by pulse: a pilot of 8063 pulses of 2168 T-states
// before a header (flag below 80h) and of 3223 before any other block, the
// sync pair (667 + 735), two pulses of 855 for a 0 bit and of 1710 for a 1,
// and a second (3500000) after each block.
TEST(ReelerTape, PlayingTimeCountsEveryPulse) {
    constexpr uint64_t kHeader = 8063 * 2168 + 1402 + 19 * 8 * 1710 + 3500000;       // 17 zero bytes
    constexpr uint64_t kData = 3223 * 2168 + 1402 + 16 * 3420 + 8 * 1710 + 3500000;  // FF 0F F0
    const Bytes header = {19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes data = {3, 0, 0xFF, 0x0F, 0xF0};
    struct Case {
        const char *name;
        Bytes tap;
        uint64_t tstates;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"a header of zeros", header, kHeader},
        {"a data block", data, kData},
        {"both, with an empty block between",
         [&] {
             Bytes b = header;
             b.insert(b.end(), {0, 0});
             b.insert(b.end(), data.begin(), data.end());
             return b;
         }(),
         kHeader + kData},
        {"a block cut short plays what is there", {40, 0, 0xFF, 0x0F, 0xF0}, kData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reeler::tap_playing_tstates(c.tap), c.tstates);
    }
    EXPECT_EQ(reeler::playing_time_text(0.4), "0 s");
    EXPECT_EQ(reeler::playing_time_text(49.4), "49 s");
    EXPECT_EQ(reeler::playing_time_text(59.6), "1 min 0 s");
    EXPECT_EQ(reeler::playing_time_text(4570.2), "76 min 10 s");
}

// Each F lists the sector headers in the order the source track has them,
// so the rebuilt disc keeps the source's interleave. A track whose order the
// image cannot give, or that holds other sectors than the format's, is
// formatted in sector-number order, and a plain disc's tape is the same
// whichever way it is read.
TEST(ReelerTape, FormatsFollowTheSourceSectorOrder) {
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_CPCDATA);
    std::vector<unsigned> plain(9);
    std::iota(plain.begin(), plain.end(), 0xC1u);
    const std::vector<unsigned> two_to_one{0xC1, 0xC6, 0xC2, 0xC7, 0xC3, 0xC8, 0xC4, 0xC9, 0xC5};
    auto f_order = [](const Command &f) {
        std::vector<unsigned> r;
        for (size_t k = 2; k < f.bytes.size(); k += 4) r.push_back(f.bytes[k]);
        return r;
    };

    // Laid out 2:1, but track 3 has a tenth sector: its order is not the
    // format's.
    {
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_creat(&d, (dir / "skew.dsk").c_str(), "edsk", nullptr), DSKE_OK);
        for (dsk_pcyl_t c = 0; c < 40; ++c) {
            std::vector<DSK_FORMAT> headers;
            for (unsigned r : two_to_one) headers.push_back({c, 0, r, 512});
            if (c == 3) headers.push_back({3, 0, 0xCA, 512});
            DSK_GEOMETRY gt = g;
            gt.dg_sectors = dsk_psect_t(headers.size());
            ASSERT_EQ(dsk_pformat(d, &gt, c, 0, headers.data(), 0xE5), DSKE_OK);
        }
        for (dsk_lsect_t ls = 0; ls < 40 * 9; ++ls)
            ASSERT_EQ(dsk_lwrite(d, &g, pattern_sector(ls, 512).data(), ls), DSKE_OK);
        ASSERT_EQ(dsk_close(&d), DSKE_OK);
    }
    ASSERT_EQ(sector_order(dir / "skew.dsk", 5, 0), two_to_one);
    ASSERT_EQ(run_reeler({dir / "skew.dsk", dir / "skew.tap"}).status, 0);
    const Tape skewed = decode(read_bytes(dir / "skew.tap"));
    const auto formats = only(skewed, 'F');
    ASSERT_EQ(formats.size(), 40u);
    for (const Command &f : formats) {
        SCOPED_TRACE(::testing::Message() << "track " << int(f.track));
        EXPECT_EQ(f_order(f), f.track == 3 ? plain : two_to_one);
        for (size_t k = 0; k < f.bytes.size(); k += 4) {
            EXPECT_EQ(f.bytes[k], f.track);  // C H and N as before
            EXPECT_EQ(f.bytes[k + 1], 0);
            EXPECT_EQ(f.bytes[k + 3], 2);
        }
    }
    // The sectors themselves go by number, as on a plain disc.
    ASSERT_TRUE(make_disc(dir / "plain.dsk", g, pattern_sector));
    ASSERT_EQ(run_reeler({dir / "plain.dsk", dir / "plain.tap"}).status, 0);
    const Tape straight = decode(read_bytes(dir / "plain.tap"));
    for (const Command &f : only(straight, 'F')) EXPECT_EQ(f_order(f), plain);
    std::vector<Command> a = skewed.commands, b = straight.commands;
    std::erase_if(a, [](const Command &c) { return c.op == 'F'; });
    std::erase_if(b, [](const Command &c) { return c.op == 'F'; });
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].op, b[i].op);
        EXPECT_EQ(a[i].bytes, b[i].bytes);
    }

    // A raw image knows nothing of order: its tape is the plain DSK's.
    ASSERT_TRUE(make_disc(dir / "plain.raw", g, pattern_sector, "raw"));
    ASSERT_EQ(run_reeler({"-format", "cpcdata", dir / "plain.raw", dir / "raw.tap"}).status, 0);
    EXPECT_EQ(read_bytes(dir / "raw.tap"), read_bytes(dir / "plain.tap"));
}

TEST(ReelerTape, SectorsOfOneByteCostFourBytes) {
    struct Case {
        const char *name;
        uint8_t fill;
        std::vector<std::string> options;
        bool sent, formats;
    };
    const Case cases[] = {
        {"zeros", 0x00, {}, true, true},
        {"0xE5 filler is left to the format", 0xE5, {}, false, true},
        {"-noformat sends the filler too", 0xE5, {"-noformat"}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Logical sector 10 (track 1, index 1) differs; the boot sector holds
        // the +3 specification.
        const Tape t = convert(
            dir, std_geometry(FMT_180K),
            [&](unsigned ls, size_t n) {
                if (ls == 0) {
                    Bytes b(n, 0);
                    std::copy(kSpec180k.begin(), kSpec180k.end(), b.begin());
                    return b;
                }
                return ls == 10 ? Bytes(n, c.fill) : filler(n);
            },
            c.options);
        EXPECT_EQ(only(t, 'F').size(), c.formats ? 40u : 0u);
        ASSERT_EQ(only(t, 'W').size(), 1u);  // the boot sector
        const std::vector<Command> u = only(t, 'U');
        if (!c.sent) {
            EXPECT_TRUE(u.empty());
            continue;
        }
        // -noformat writes every 0xE5 sector; the one that differs is among them.
        const auto it = std::find_if(u.begin(), u.end(), [](const Command &x) { return x.track == 1 && x.index == 1; });
        ASSERT_NE(it, u.end());
        EXPECT_EQ(it->filler, c.fill);
        EXPECT_EQ(u.size(), c.options.empty() ? 1u : 359u);
    }
}

TEST(ReelerTape, SpecificationFromTheBootSectorOrTheGeometry) {
    const Bytes own{0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x11, 0x22};
    struct Case {
        const char *name;
        dsk_format_t format;
        Bytes boot;  // the first bytes of logical sector 0; empty for filler
        std::vector<std::string> options;
        Bytes spec;
    };
    const Case cases[] = {
        {"+3 disc: its own specification", FMT_180K, own, {}, own},
        {"0xE5 boot sector: the 180k one whatever the geometry", FMT_720K, {}, {}, {}},
        {"-format: made up from the format",
         FMT_720K,
         kSpec720k,
         {"-format", "ibm720"},
         {0x03, 0x82, 0x50, 0x09, 0x02, 0x01, 0x04, 0x02, 0x2A, 0x52}},
        {"PC disc: made up",
         FMT_720K,
         bpb(1440, 9, 2),
         {},
         {0x03, 0x81, 0x50, 0x09, 0x02, 0x01, 0x04, 0x02, 0x2A, 0x52}},
        {"PC 360k", FMT_360K, bpb(720, 9, 2), {}, {0x03, 0x01, 0x28, 0x09, 0x02, 0x01, 0x04, 0x02, 0x2A, 0x52}},
        {"CPC data: its own disc type",
         FMT_CPCDATA,
         {},
         {},
         {0x02, 0x00, 0x28, 0x09, 0x02, 0x01, 0x04, 0x02, 0x2A, 0x52}},
        {"CPC system: its own disc type",
         FMT_CPCSYS,
         {},
         {},
         {0x01, 0x00, 0x28, 0x09, 0x02, 0x01, 0x04, 0x02, 0x2A, 0x52}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const SectorFill fill = c.boot.empty() ? SectorFill(filler_sector) : with_boot(c.boot, filler_sector);
        const Tape t = convert(dir, std_geometry(c.format), fill, c.options);
        ASSERT_EQ(t.commands[0].op, 'X');
        EXPECT_EQ(t.commands[0].bytes, c.spec.empty() ? kSpec180k : c.spec);
    }
}

// A PCW boot sector: a jump over its code, the markers the library looks
// for, and the specification at 128 when the sector reaches that far.
Bytes pcw_boot(size_t n, const Bytes &spec) {
    Bytes b(n, 0);
    b[0] = 0xE9;
    std::memcpy(&b[43], "CP/M", 4);
    std::memcpy(&b[51], "DSK", 3);
    std::memcpy(&b[124], "CP/M", 4);
    if (n >= 138) std::copy(spec.begin(), spec.end(), b.begin() + 128);
    return b;
}

TEST(ReelerTape, PcwBootSectorGivesTheSpecificationItJumpsTo) {
    TempDir dir;
    const Bytes spec{0x03, 0x81, 0x50, 0x09, 0x02, 0x02, 0x04, 0x04, 0x2A, 0x52};
    const Tape t =
        convert(dir, std_geometry(FMT_720K), [&](unsigned ls, size_t n) { return ls ? filler(n) : pcw_boot(n, spec); });
    EXPECT_EQ(t.commands[0].bytes, spec);

    // In a sector too short to reach 128, the jump leads to nothing.
    const std::vector<uint8_t> b = pcw_boot(128, spec);
    reeler::SpecCommand x{};
    EXPECT_FALSE(reeler::spec_from_boot_sector(b.data(), b.size(), x));
}

// Commands fill each block as far as they go: the next one, with the L,
// would not have fitted.
TEST(ReelerTape, BlocksAreFilledAndNamedInTurn) {
    TempDir dir;
    const Tape t = convert(dir, std_geometry(FMT_720K), with_boot(kSpec720k, pattern_sector));
    ASSERT_GE(t.blocks.size(), 18u);
    size_t k = 0, held = 0;
    for (const Command &c : t.commands) {
        held += command_size(c);
        if (c.op == 'L') {
            EXPECT_EQ(held, t.blocks[k].size());
            ++k;
            held = 0;
            continue;
        }
        if (held == command_size(c) && k > 0) {
            EXPECT_GT(t.blocks[k - 1].size() - 1 + command_size(c), 41535u) << "block " << k - 1;
        }
    }
    EXPECT_EQ(k + 1, t.blocks.size());
}

TEST(ReelerTape, ReplayRebuildsTheDisc) {
    // 1024-byte sectors counted from 1: the library knows such a disc by the
    // media bytes that open it.
    DSK_GEOMETRY kilo = std_geometry(FMT_ACORN800);
    kilo.dg_secbase = 1;
    struct Case {
        const char *name;
        DSK_GEOMETRY g;
        SectorFill fill;
    };
    const Case cases[] = {
        {"180k +3 disc", std_geometry(FMT_180K), with_boot(kSpec180k, mixed)},
        {"720k disc", std_geometry(FMT_720K), with_boot(kSpec720k, mixed)},
        {"CPC data disc", std_geometry(FMT_CPCDATA), mixed},
        {"1024-byte sectors", kilo, with_boot({0xFD, 0xFF, 0xFF}, mixed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Tape t = convert(dir, c.g, c.fill);
        ASSERT_NO_THROW(replay(t, dir / "copy.dsk"));
        const std::vector<Bytes> want = read_disc(dir / "src.dsk", c.g);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(read_disc(dir / "copy.dsk", c.g) == want);
    }
}

// ------------------------------------------------------------ failures

TEST(ReelerFailures, AFailedRunLeavesALoadableTape) {
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    ASSERT_TRUE(make_disc(dir / "full.dsk", g, with_boot(kSpec180k, pattern_sector)));
    Bytes image = read_bytes(dir / "full.dsk");
    image.resize(image.size() / 2);
    write_bytes(dir / "cut.dsk", image);
    write_bytes(dir / "junk.dsk", Bytes(3000, 0x42));

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
        size_t tracks;  // F commands on the tape
    };
    const Case cases[] = {
        {"missing file", {dir / "none.dsk"}, "\nOpening: Disc rejected by driver.\n", 0},
        {"unknown geometry", {dir / "junk.dsk"}, "\nIdentifying disc: ", 0},
        {"truncated image", {dir / "cut.dsk"}, "\nReading: ", 20},
        {"options an image has not",
         {"-side", "1x", dir / "full.dsk"},
         "\nOpening: Requested driver-specific feature not available.\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(dir / "out.tap");
        const Result r = run_reeler(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        Tape t;
        ASSERT_NO_THROW(t = decode(read_bytes(dir / "out.tap")));
        EXPECT_EQ(t.commands.back().op, 'Q');
        EXPECT_NEAR(double(only(t, 'F').size()), double(c.tracks), 1.0);
    }
}

TEST(ReelerFailures, StubbornGoesOnAfterReadErrors) {
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "full.dsk", std_geometry(FMT_180K), with_boot(kSpec180k, pattern_sector)));
    Bytes image = read_bytes(dir / "full.dsk");
    image.resize(image.size() - 5000);
    write_bytes(dir / "cut.dsk", image);
    const Result r = run_reeler({"-stubborn", dir / "cut.dsk", dir / "out.tap"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\r" + std::string(79, ' ') + "\rIgnored read error: "), std::string::npos) << r.err;
    const Tape t = decode(read_bytes(dir / "out.tap"));
    EXPECT_EQ(only(t, 'F').size(), 40u);
}

TEST(ReelerFailures, NoTapeFileEndsWithTheSystemErrorCode) {
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.dsk", std_geometry(FMT_180K), pattern_sector));
    const Result r = run_reeler({dir / "a.dsk", dir / "no/such/dir.tap"});
    EXPECT_EQ(r.status, DSKE_SYSTEM);
    EXPECT_EQ(r.err, "");
    // As a process, that is status 250.
    const ferrule::CommandResult p =
        ferrule::run_command(std::string(REELER_EXE) + " '" + (dir / "a.dsk") + "' '" + (dir / "no/x.tap") + "' 2>&1");
    EXPECT_EQ(p.status, 250);
    EXPECT_EQ(p.out, "");
}

TEST(ReelerFailures, TapeOverItsOwnDiscIsRefused) {
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.dsk", std_geometry(FMT_180K), pattern_sector));
    const Bytes before = read_bytes(dir / "a.dsk");
    const Result r = run_reeler({dir / "a.dsk", dir / "." + "/a.dsk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "reeler: " + (dir / "./a.dsk") + ": the tape would replace the disc it is made from\n");
    EXPECT_EQ(read_bytes(dir / "a.dsk"), before);
}

// A disc full while the command blocks go out: the message names the
// system's error, and the file that was there before is kept.
TEST(ReelerFailures, FailedBlockWriteKeepsTheOldTape) {
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.dsk", std_geometry(FMT_180K), with_boot(kSpec180k, pattern_sector)));
    write_bytes(dir / "out.tap", Bytes{1, 2, 3});
    const std::string report = ferrule::in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const Result r = run_reeler({dir / "a.dsk", dir / "out.tap"});
        if (r.status != 1) return "status " + std::to_string(r.status);
        if (r.err != "\nWriting: File too large\n") return "message " + r.err;
        return std::string();
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_bytes(dir / "out.tap"), (Bytes{1, 2, 3}));
}

}  // namespace
