// Address conversions and the standard format table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plinth.h"

namespace {

// Builds a geometry with only the fields the conversions need; the rest stay zero. By default a
// track has 9 sectors of 512 bytes numbered from 1.
DSK_GEOMETRY geom(dsk_sides_t sides, dsk_pcyl_t cyls, dsk_phead_t heads, dsk_psect_t secs = 9, dsk_psect_t base = 1) {
    DSK_GEOMETRY g{};
    g.dg_sidedness = sides;
    g.dg_cylinders = cyls;
    g.dg_heads = heads;
    g.dg_sectors = secs;
    g.dg_secbase = base;
    g.dg_secsize = 512;
    return g;
}

// Converts each track to cylinder and head and back again. With 80 cylinders and 2 heads, track 80
// is cylinder 40 when sides alternate, cylinder 79 of head 1 when the second side runs back, and
// cylinder 0 of head 1 when both run outwards.
TEST(Conversions, LogicalTracksEverySidedness) {
    struct Row {
        dsk_sides_t sides;
        dsk_phead_t heads;
        dsk_ltrack_t track;
        dsk_pcyl_t cyl;
        dsk_phead_t head;
    };
    const Row rows[] = {
        {SIDES_ALT, 2, 0, 0, 0},       {SIDES_ALT, 2, 1, 0, 1},       {SIDES_ALT, 2, 159, 79, 1},
        {SIDES_ALT, 1, 79, 79, 0},     {SIDES_OUTBACK, 2, 79, 79, 0}, {SIDES_OUTBACK, 2, 80, 79, 1},
        {SIDES_OUTBACK, 2, 159, 0, 1}, {SIDES_OUTOUT, 2, 79, 79, 0},  {SIDES_OUTOUT, 2, 80, 0, 1},
        {SIDES_OUTOUT, 2, 159, 79, 1},
    };
    for (const Row &r : rows) {
        const DSK_GEOMETRY g = geom(r.sides, 80, r.heads);
        // 99 is no valid answer in the table, so an output that was not written shows up.
        dsk_pcyl_t c = 99;
        dsk_phead_t h = 99;
        ASSERT_EQ(dg_lt2pt(&g, r.track, &c, &h), DSKE_OK) << r.track;
        EXPECT_EQ(c, r.cyl) << "sides " << r.sides << " track " << r.track;
        EXPECT_EQ(h, r.head) << "sides " << r.sides << " track " << r.track;
        dsk_ltrack_t back = 0;
        ASSERT_EQ(dg_pt2lt(&g, r.cyl, r.head, &back), DSKE_OK);
        EXPECT_EQ(back, r.track);
    }
}

TEST(Conversions, Errors) {
    DSK_GEOMETRY g = geom(SIDES_ALT, 80, 2);
    EXPECT_EQ(dg_lt2pt(nullptr, 0, nullptr, nullptr), DSKE_BAD_POINTER);
    // 80 cylinders of 2 heads give tracks 0 to 159. This and the next two calls each go one past
    // the end: track, cylinder, head.
    EXPECT_EQ(dg_lt2pt(&g, 160, nullptr, nullptr), DSKE_BAD_PARAMETER);
    EXPECT_EQ(dg_pt2lt(&g, 80, 0, nullptr), DSKE_BAD_PARAMETER);
    EXPECT_EQ(dg_pt2lt(&g, 0, 2, nullptr), DSKE_BAD_PARAMETER);
    // Out-and-back is defined for at most two heads here; with three, both directions refuse even
    // a track that would be in range.
    DSK_GEOMETRY three = geom(SIDES_OUTBACK, 80, 3);
    EXPECT_EQ(dg_lt2pt(&three, 1, nullptr, nullptr), DSKE_BAD_PARAMETER);
    EXPECT_EQ(dg_pt2lt(&three, 1, 0, nullptr), DSKE_BAD_PARAMETER);
    // A zero count is reported as an error of its own before it can be used as a divisor.
    DSK_GEOMETRY noheads = geom(SIDES_ALT, 80, 0);
    EXPECT_EQ(dg_lt2pt(&noheads, 0, nullptr, nullptr), DSKE_DIVIDE_BY_ZERO);
    EXPECT_EQ(dg_ls2ps(&noheads, 0, nullptr, nullptr, nullptr), DSKE_DIVIDE_BY_ZERO);
    DSK_GEOMETRY nosecs = geom(SIDES_ALT, 80, 2, 0);
    EXPECT_EQ(dg_ls2ps(&nosecs, 0, nullptr, nullptr, nullptr), DSKE_DIVIDE_BY_ZERO);
    // A sidedness outside the enumeration maps everything to track 0.
    DSK_GEOMETRY odd = geom(static_cast<dsk_sides_t>(7), 80, 2);
    // Starting from 5 shows that the zeros below were really written.
    dsk_pcyl_t c = 5;
    dsk_phead_t h = 5;
    EXPECT_EQ(dg_lt2pt(&odd, 17, &c, &h), DSKE_OK);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(h, 0u);
}

TEST(Conversions, LogicalSectors) {
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    // With 9 sectors a track, sector 9 is the first of track 1; its physical number is 1 because
    // numbering starts at the base.
    ASSERT_EQ(dg_ls2ps(&g, 9, &c, &h, &s), DSKE_OK);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(dg_ls2ps(&g, 360, &c, &h, &s), DSKE_BAD_PARAMETER);

    dsk_std_format(&g, FMT_CPCDATA, nullptr, nullptr);
    dsk_lsect_t ls = 0;
    // Valid numbers are 0xC1 to 0xC9, so 0xC0 and 0xCA lie just outside. Callers get
    // DSKE_BAD_POINTER here, unlike the DSKE_BAD_PARAMETER for a bad logical sector.
    EXPECT_EQ(dg_ps2ls(&g, 1, 0, 0xC0, &ls), DSKE_BAD_POINTER);
    EXPECT_EQ(dg_ps2ls(&g, 1, 0, 0xCA, &ls), DSKE_BAD_POINTER);
    ASSERT_EQ(dg_ps2ls(&g, 1, 0, 0xC1, &ls), DSKE_OK);
    // One full track of 9 comes before it, and 0xC1 is offset 0 on its own track.
    EXPECT_EQ(ls, 9u);
}

// A logical sector lands on the track its number divided by the sectors per
// track gives, in every layout and for any number of heads.
TEST(Conversions, LogicalSectorsFollowLogicalTracks) {
    for (dsk_sides_t sides : {SIDES_ALT, SIDES_OUTBACK, SIDES_OUTOUT})
        for (dsk_phead_t heads : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(int(sides)) + " sides, " + std::to_string(heads) + " heads");
            DSK_GEOMETRY g;
            dsk_std_format(&g, FMT_180K, nullptr, nullptr);
            g.dg_sidedness = sides;
            g.dg_heads = heads;
            g.dg_cylinders = 5;
            // Covers every sector of the small disc, 135 of them with three heads.
            for (dsk_lsect_t ls = 0; ls < heads * 5 * 9; ++ls) {
                // The two pairs start with different values, so outputs that neither call wrote
                // could not pass as equal.
                dsk_pcyl_t c = 99, tc = 98;
                dsk_phead_t h = 99, th = 98;
                dsk_psect_t s = 0;
                // The error is compared too: three heads with the out-and-back layout must fail
                // the same way in both functions.
                const dsk_err_t want = dg_lt2pt(&g, ls / 9, &tc, &th);
                ASSERT_EQ(dg_ls2ps(&g, ls, &c, &h, &s), want) << ls;
                if (want != DSKE_OK) continue;
                EXPECT_EQ(c, tc) << ls;
                EXPECT_EQ(h, th) << ls;
                // Sector 10, for example, is on track 1 with remainder 1, so its physical number
                // is 2.
                EXPECT_EQ(s, ls % 9 + 1) << ls;
            }
        }
}

TEST(StandardFormats, TableRows) {
    DSK_GEOMETRY g;
    dsk_cchar_t name = nullptr, desc = nullptr;
    ASSERT_EQ(dsk_std_format(&g, FMT_1440K, &name, &desc), DSKE_OK);
    EXPECT_STREQ(name, "pcw1440");
    EXPECT_STREQ(desc, "PcW16 / IBM 1440k ");
    EXPECT_EQ(g.dg_datarate, RATE_HD);
    EXPECT_EQ(g.dg_sectors, 18u);
    EXPECT_EQ(g.dg_fmtgap, 0x54);

    ASSERT_EQ(dsk_std_format(&g, FMT_320K, &name, nullptr), DSKE_OK);
    EXPECT_STREQ(name, "pcpm320");
    EXPECT_EQ(g.dg_sidedness, SIDES_OUTBACK);
    ASSERT_EQ(dsk_std_format(&g, FMT_BBC200, &name, nullptr), DSKE_OK);
    EXPECT_EQ(g.dg_fm, 1);
    EXPECT_EQ(g.dg_cylinders, 80u);
    // Selects the row by its number, which ties the table order to the format values.
    ASSERT_EQ(dsk_std_format(&g, static_cast<dsk_format_t>(21), &name, &desc), DSKE_OK);
    EXPECT_STREQ(name, "mgt800");
    EXPECT_STREQ(desc, "MGT 800k");
    ASSERT_EQ(dsk_std_format(&g, FMT_MYZ80_8M, &name, nullptr), DSKE_OK);
    EXPECT_EQ(g.dg_sectors, 128u);
    EXPECT_EQ(g.dg_secsize, 1024u);
    EXPECT_EQ(g.dg_datarate, RATE_ED);

    // Every row leaves multi-track and skipping on; outputs may be null.
    for (int i = 0; i < DSK_STD_FORMAT_COUNT; ++i) {
        ASSERT_EQ(dsk_std_format(&g, static_cast<dsk_format_t>(i), nullptr, nullptr), DSKE_OK);
        EXPECT_EQ(g.dg_nomulti, 0);
        EXPECT_EQ(g.dg_noskip, 0);
    }
    // A null geometry is accepted too, so a caller can ask for just the names.
    EXPECT_EQ(dsk_std_format(nullptr, FMT_180K, nullptr, nullptr), DSKE_OK);
    EXPECT_EQ(dsk_std_format(&g, FMT_UNKNOWN, nullptr, nullptr), DSKE_BAD_FORMAT);
}

}  // namespace
