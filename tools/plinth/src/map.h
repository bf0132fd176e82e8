// plinth map: a picture of a disc that a person reads at a glance. One row
// per track and side, one cell per sector in its order on the track, as wide
// as the bytes the image stores for it and coloured by what it holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plinth.h"

enum class CellKind : uint8_t { Good, Crc, Deleted, Weak, Gap, Short, NoData, Unformatted };
constexpr unsigned kCellKinds = 8;

struct MapCell {
    CellKind kind;
    dsk_psect_t sector;
    uint32_t stored;  // bytes the image stores for it
};

struct MapRow {
    dsk_pcyl_t cylinder;
    dsk_phead_t head;
    std::vector<MapCell> cells;  // none: the track is unformatted
};

struct MapKind {
    const char *name;   // as the SVG names it: "good", "crc", ...
    const char *label;  // as the legend shows it
    uint8_t rgb[3];
};
const MapKind &map_kind(CellKind k);

// The picture's layout in pixels: rows kPitch apart, each kRowHeight high,
// from kTop; cells from kLeft, one pixel per kBytesPerPixel stored bytes
// (rounded up, at least kMinCell), one pixel apart; an unformatted track is
// one bar kUnformattedWidth wide. The legend follows the rows, one entry
// per row pitch; the picture is wide enough for the longest row and the
// legend, with kMargin to spare on the right and below.
namespace maplayout {
constexpr int kTop = 4, kLeft = 44, kRowHeight = 12, kPitch = 14, kBytesPerPixel = 16, kMinCell = 3,
              kUnformattedWidth = 24, kMargin = 4, kGlyphAdvance = 8;
int cell_width(uint32_t stored);
int row_width(const MapRow &row);
int width(const std::vector<MapRow> &rows);
int height(const std::vector<MapRow> &rows);
int legend_top(const std::vector<MapRow> &rows);
std::string row_label(const MapRow &row, bool two_sided);
}  // namespace maplayout

// The pictures; false with errno set when the file cannot be written.
bool write_map_svg(const std::string &path, const std::vector<MapRow> &rows, const std::string &title);
bool write_map_png(const std::string &path, const std::vector<MapRow> &rows);
bool map_png_supported();
