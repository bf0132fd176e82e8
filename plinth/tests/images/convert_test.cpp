// plinth convert to and from the secondary formats, run as a user would run
// it; every sector is checked through the library.
#include <ferrule/child.h>

#include "format_util.h"
#include "qm_encoder.h"

using namespace imgtest;
using namespace fmttest;

namespace {

ferrule::CommandResult plinth(const std::string &args) {
    return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1");
}

// Sector 1 of cylinder 0 opens with a +3 disc specification, so the
// geometry of a 180k disc probes; every other byte tells where it lies.
uint8_t pattern(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, size_t i) {
    static const uint8_t spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
    if (c == 0 && h == 0 && s == 1 && i < 10) return spec[i];
    return uint8_t(c * 5 + h * 77 + s * 19 + i);
}

// The layout's bytes, sector after sector, as a raw image holds them.
Bytes image_bytes(const DSK_GEOMETRY &g) {
    Bytes out;
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h)
            for (dsk_psect_t s = g.dg_secbase; s < g.dg_secbase + g.dg_sectors; ++s)
                for (size_t i = 0; i < g.dg_secsize; ++i) out.push_back(pattern(c, h, s, i));
    return out;
}

// The first sector of the geometry that does not hold its pattern, or empty.
std::string check(const std::string &name, const char *type, const DSK_GEOMETRY &g) {
    Disc disc;
    if (dsk_err_t e = dsk_open(&disc.d, name.c_str(), type, nullptr)) return name + ": " + dsk_strerror(e);
    if (type && std::string(dsk_driver_name(disc.d)) != type) return name + ": opened as " + dsk_driver_name(disc.d);
    Bytes buf(g.dg_secsize);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h)
            for (dsk_psect_t s = g.dg_secbase; s < g.dg_secbase + g.dg_sectors; ++s) {
                const std::string where =
                    name + " " + std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
                if (dsk_err_t e = dsk_pread(disc.d, &g, buf.data(), c, h, s)) return where + ": " + dsk_strerror(e);
                for (size_t i = 0; i < buf.size(); ++i)
                    if (buf[i] != pattern(c, h, s, i)) return where + " differs";
            }
    return "";
}

DSK_GEOMETRY g180() {
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    return g;
}

}  // namespace

// Every sector of the geometry written with its pattern through the library.
void make_disc(const std::string &name, const char *type, DSK_GEOMETRY g) {
    Disc disc;
    ASSERT_EQ(dsk_creat(&disc.d, name.c_str(), type, nullptr), DSKE_OK);
    Bytes buf(g.dg_secsize);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            ASSERT_EQ(dsk_ptrack_autoformat(disc.d, &g, c, h, 0xE5), DSKE_OK);
            for (dsk_psect_t s = g.dg_secbase; s < g.dg_secbase + g.dg_sectors; ++s) {
                for (size_t i = 0; i < buf.size(); ++i) buf[i] = pattern(c, h, s, i);
                ASSERT_EQ(dsk_pwrite(disc.d, &g, buf.data(), c, h, s), DSKE_OK);
            }
        }
    ASSERT_EQ(dsk_close(&disc.d), DSKE_OK);
}

TEST(ConvertFormats, ApridiskToEachType) {
    TempDir dir;
    const DSK_GEOMETRY g = g180();
    const std::string src = dir / "src.adi";
    make_disc(src, "apridisk", g);
    struct Case {
        const char *file, *type;
    };
    for (const Case &c : {Case{"b.edsk", "edsk"}, Case{"b.dsk", "dsk"}, Case{"b.img", "raw"}}) {
        SCOPED_TRACE(c.type);
        auto r = plinth("convert " + src + " " + (dir / c.file) + " --type " + c.type);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(check(dir / c.file, c.type, g), "");
    }
    EXPECT_EQ(read_all(dir / "b.img"), image_bytes(g));
}

TEST(ConvertFormats, CopyQmToEachType) {
    TempDir dir;
    const DSK_GEOMETRY g = g180();
    QmDisc q;
    q.cylinders = 40;
    q.heads = 1;
    q.comment = "a disc";
    const std::string src = dir / "src.cqm";
    write_all(src, qm_file(q, image_bytes(g)));
    for (const char *type : {"edsk", "dsk", "raw"}) {
        SCOPED_TRACE(type);
        const std::string out = dir / (std::string("out.") + type);
        auto r = plinth("convert " + src + " " + out + " --type " + type);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(check(out, type, g), "");
    }
}

TEST(ConvertFormats, ToCfiMyz80AndNanoWasp) {
    TempDir dir;
    DSK_GEOMETRY g = g180();
    const std::string src = dir / "src.img";
    write_all(src, image_bytes(g));
    auto r = plinth("convert " + src + " " + (dir / "a.cfi") + " --type cfi");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(check(dir / "a.cfi", "cfi", g), "");

    // A NanoWasp disc has no standard format of its own: one is defined.
    write_all(dir / ".plinthrc", [] {
        const std::string text = "[nanowasp]\ncylinders=40\nheads=2\nsectors=10\nsecbase=1\nsecsize=512\ndatarate=DD\n";
        return Bytes(text.begin(), text.end());
    }());
    g.dg_heads = 2;
    g.dg_sectors = 10;
    write_all(dir / "mbee.img", image_bytes(g));
    // The tool reads the definitions of the HOME it runs with.
    r = ferrule::run_command("HOME=" + dir.path() + " " + PLINTH_TOOL + " convert " + (dir / "mbee.img") + " " +
                             (dir / "mbee.nw") + " --type nanowasp --format nanowasp 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(check(dir / "mbee.nw", "nanowasp", g), "");
    EXPECT_EQ(read_all(dir / "mbee.nw").size(), 409600u);

    dsk_std_format(&g, FMT_MYZ80_8M, nullptr, nullptr);
    write_all(dir / "hd.img", image_bytes(g));
    r = plinth("convert " + (dir / "hd.img") + " " + (dir / "hd.myz") + " --type myz80 --format myz80");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(check(dir / "hd.myz", "myz80", g), "");
    EXPECT_EQ(read_all(dir / "hd.myz").size(), 256u + 8 * 1024 * 1024);
}

// A disc that does not fit the target's fixed layout is refused with the
// place it stopped, not cut down.
TEST(ConvertFormats, DiscTooBigForTheTargetFails) {
    TempDir dir;
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_720K, nullptr, nullptr);
    write_all(dir / "big.img", image_bytes(g));
    auto r = plinth("convert " + (dir / "big.img") + " " + (dir / "big.nw") + " --type nanowasp --format pcw720");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cylinder"), std::string::npos) << r.out;
}
