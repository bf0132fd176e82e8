// plinth map: the PNG decoded and the SVG parsed, cell by cell, against a
// disc holding one sector of each kind.
#include <gtest/gtest.h>

#ifdef PLINTH_HAVE_PNG
#include <png.h>
#endif

#include <string>
#include <vector>

#include "image_util.h"

using namespace imgtest;

namespace {

using Result = ferrule::CommandResult;

Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1"); }

// The layout the docs give: rows 14 pixels apart from y 4, 12 high; cells
// from x 44, a pixel per 16 stored bytes (at least 3), a pixel apart; an
// unformatted track a bar 24 wide; eight legend entries after a blank row.
constexpr int kTop = 4, kLeft = 44, kPitch = 14, kRowHeight = 12;

int cell_width(size_t stored) { return std::max(3, int((stored + 15) / 16)); }

struct Expected {
    unsigned cyl;
    uint8_t r;  // 0: the unformatted bar
    const char *kind;
    uint8_t rgb[3];
    size_t stored;
};

// One sector of each kind on track 0, track 1 unformatted, track 2 plain.
Bytes kinds_disc(std::vector<Expected> &cells) {
    Sector weak{0, 0, 4, 2, 0x20, 0x20, {}};
    for (uint8_t v : {1, 2, 3}) weak.data.insert(weak.data.end(), 512, v);
    Sector gap = sector(0, 0, 5, 2, 5);
    gap.data.resize(512 + 200, 0x4E);
    Sector shorter = sector(0, 0, 6, 2, 6);
    shorter.data.resize(200);
    const std::vector<Sector> t0 = {sector(0, 0, 1, 2, 1),
                                    Sector{0, 0, 2, 2, 0x20, 0x20, fill(512, 2)},
                                    Sector{0, 0, 3, 2, 0x00, 0x40, fill(512, 3)},
                                    weak,
                                    gap,
                                    shorter,
                                    Sector{0, 0, 7, 2, 0x01, 0x00, {}},
                                    Sector{0, 0, 8, 2, 0x04, 0x00, fill(512, 8)}};
    cells = {{0, 1, "good", {0x3C, 0xB0, 0x4C}, 512},
             {0, 2, "crc", {0xE0, 0x30, 0x30}, 512},
             {0, 3, "deleted", {0x30, 0x60, 0xE0}, 512},
             {0, 4, "weak", {0xA0, 0x40, 0xC0}, 1536},
             {0, 5, "gap", {0x20, 0xB8, 0xC0}, 712},
             {0, 6, "short", {0xF0, 0x98, 0x20}, 200},
             {0, 7, "nodata", {0x40, 0x40, 0x40}, 0},
             {0, 8, "nodata", {0x40, 0x40, 0x40}, 512},
             {1, 0, "unformatted", {0xC8, 0xC8, 0xC8}, 16 * 24}};
    Track plain{2, 0, 1, 2, 2, {}};
    for (uint8_t r = 1; r <= 9; ++r) {
        plain.sectors.push_back(sector(2, 0, r, 2, r));
        cells.push_back({2, r, "good", {0x3C, 0xB0, 0x4C}, 512});
    }
    return edsk_image({Track{0, 0, 1, 2, 2, t0}, std::nullopt, plain}, 1);
}

// Each cell's place: x and width, in row order.
std::vector<std::pair<int, int>> places(const std::vector<Expected> &cells) {
    std::vector<std::pair<int, int>> out;
    int x = kLeft;
    unsigned row = 0;
    for (const Expected &e : cells) {
        if (e.cyl != row) x = kLeft, row = e.cyl;
        const int w = e.r ? cell_width(e.stored) : 24;
        out.emplace_back(x, w);
        x += w + 1;
    }
    return out;
}

}  // namespace

TEST(Map, SvgHoldsEveryCellWithItsKindAndPlace) {
    TempDir dir;
    std::vector<Expected> cells;
    write_all(dir / "kinds.dsk", kinds_disc(cells));
    const Result r = run("map " + (dir / "kinds.dsk") + " " + (dir / "kinds.svg"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Parsed as XML, not matched as text: each cell's track, sector, kind,
    // colour and place.
    const Result cells_out = ferrule::run_command(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).getroot().iter(\"{http://www.w3.org/2000/svg}rect\"):\n"
        "    a = e.attrib\n"
        "    if \"data-kind\" in a: print(a[\"data-cylinder\"], a.get(\"data-sector\", \"0\"), a[\"data-kind\"], "
        "a[\"fill\"], a[\"x\"], a[\"y\"], a[\"width\"])' " +
        (dir / "kinds.svg"));
    ASSERT_EQ(cells_out.status, 0) << cells_out.out;
    std::string expected;
    const auto at = places(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%u %u %s #%02x%02x%02x %d %d %d\n", cells[i].cyl, cells[i].r, cells[i].kind,
                      cells[i].rgb[0], cells[i].rgb[1], cells[i].rgb[2], at[i].first, kTop + int(cells[i].cyl) * kPitch,
                      at[i].second);
        expected += line;
    }
    EXPECT_EQ(cells_out.out, expected);

    EXPECT_EQ(run("map " + (dir / "kinds.dsk") + " " + (dir / "kinds.gif")).status, 2);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"kinds.dsk", "kinds.svg"}));
}

#ifdef PLINTH_HAVE_PNG
TEST(Map, PngCellsHaveTheirColoursAndThePictureGrowsWithTheDisc) {
    TempDir dir;
    std::vector<Expected> cells;
    write_all(dir / "kinds.dsk", kinds_disc(cells));
    const Result r = run("map " + (dir / "kinds.dsk") + " " + (dir / "kinds.png"));
    ASSERT_EQ(r.status, 0) << r.out;

    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "kinds.png").c_str())) << img.message;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) << img.message;
    const int w = int(img.width), h = int(img.height);
    auto colour = [&](int x, int y) {
        const uint8_t *p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const auto at = places(cells);
    int widest = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(std::string(cells[i].kind) + " sector " + std::to_string(cells[i].r));
        const int y = kTop + int(cells[i].cyl) * kPitch;
        const std::vector<int> want{cells[i].rgb[0], cells[i].rgb[1], cells[i].rgb[2]};
        // Both ends and the middle, top and bottom: the whole cell.
        for (int x : {at[i].first, at[i].first + at[i].second / 2, at[i].first + at[i].second - 1})
            for (int dy : {0, kRowHeight - 1}) EXPECT_EQ(colour(x, y + dy), want) << x;
        EXPECT_EQ(colour(at[i].first + at[i].second, y), std::vector<int>({255, 255, 255}));
        widest = std::max(widest, at[i].first + at[i].second);
    }
    // Three rows, a blank one and eight legend entries; the widest row, or
    // the legend's longest label, and 4 pixels to spare.
    EXPECT_EQ(h, kTop + 3 * kPitch + kPitch + 8 * kPitch + 4);
    EXPECT_EQ(w, std::max(widest, kLeft + 16 + 23 * 8) + 4);

    // Two more tracks, two more rows.
    std::vector<std::optional<Track>> extra = {std::nullopt, std::nullopt, std::nullopt, Track{3, 0, 1, 2, 2, {}},
                                               std::nullopt};
    write_all(dir / "more.dsk", edsk_image(extra, 1));
    ASSERT_EQ(run("map " + (dir / "more.dsk") + " " + (dir / "more.png")).status, 0);
    png_image two{};
    two.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&two, (dir / "more.png").c_str()));
    EXPECT_EQ(int(two.height), h + 2 * kPitch);
    png_image_free(&two);
}
#endif

// The picture in docs/plinth.md: a protected disc of twelve tracks. With
// PLINTH_MAP_DOC set to a file name the map is copied there, which is how
// the picture in docs/ is made again.
TEST(Map, ProtectedDiscForTheDocs) {
    std::vector<std::optional<Track>> disc;
    for (uint8_t c = 0; c < 12; ++c) {
        Track t{c, 0, 1, 2, 2, {}};
        for (uint8_t r = 1; r <= 9; ++r) t.sectors.push_back(sector(c, 0, r, 2, r));
        disc.push_back(t);
    }
    // Weak copies, gap data, an ID CRC error and deleted data.
    Track &prot = *disc[3];
    prot.sectors[1].st1 = prot.sectors[1].st2 = 0x20;
    for (int k = 0; k < 2; ++k) prot.sectors[1].data.insert(prot.sectors[1].data.end(), 512, uint8_t(k));
    prot.sectors[3].data.resize(512 + 180, 0x4E);
    prot.sectors[5].st1 = 0x20;
    prot.sectors[7].st2 = 0x40;
    // Size codes 0 to 15 on a track that stores little of each.
    Track sizes{6, 0, 1, 2, 2, {}};
    for (uint8_t n = 0; n < 16; ++n)
        sizes.sectors.push_back(Sector{6, 0, uint8_t(n + 1), n, 0, 0, fill(n < 2 ? 128u << n : 120, n)});
    disc[6] = sizes;
    disc[8]->sectors[4].st1 = 0x04;  // no data
    disc[8]->sectors[6].st2 = 0x01;  // no data address mark
    disc[9] = std::nullopt;
    disc[10]->sectors[8].data.resize(256);
    TempDir dir;
    write_all(dir / "protected.dsk", edsk_image(disc, 1));
    const Result r = run("map " + (dir / "protected.dsk") + " " + (dir / "protected.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes png = read_all(dir / "protected.png");
    ASSERT_GT(png.size(), 8u);
    if (const char *doc = std::getenv("PLINTH_MAP_DOC")) write_all(doc, png);
}
