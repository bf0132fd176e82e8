// Drawing the map of a disc: the layout both pictures share, the SVG, and
// the PNG (libpng), whose few words are set in a 3x5 pixel font of our own.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#ifdef PLINTH_HAVE_PNG
#include <png.h>
#endif

#include <ferrule/file.h>

#include "map.h"

namespace maplayout {

// Rounds up by adding 15 before the division: 512 stored bytes give 32 pixels and 513 give 33. A
// sector with 0 bytes still gets kMinCell, 3 pixels, so it stays visible.
int cell_width(uint32_t stored) { return std::max(kMinCell, int((stored + kBytesPerPixel - 1) / kBytesPerPixel)); }

// Counts every cell with the one-pixel gap after it, then takes the last gap off: two cells of 512
// bytes give 33 + 33 - 1 = 65. An empty row has to return first, or it would come out as -1.
int row_width(const MapRow &row) {
    if (row.cells.empty()) return kUnformattedWidth;
    int w = 0;
    for (const MapCell &c : row.cells) w += cell_width(c.stored) + 1;
    return w - 1;
}

// The second kPitch leaves one empty row between the tracks and the legend: 40 rows give 4 + 560 +
// 14 = 578.
int legend_top(const std::vector<MapRow> &rows) { return kTop + int(rows.size()) * kPitch + kPitch; }

// The 16 pixels before the label are the offset at which both writers put the legend's text, so
// the three places must change together. The longest label is measured at the PNG font's advance.
int width(const std::vector<MapRow> &rows) {
    int w = 0;
    for (const MapRow &r : rows) w = std::max(w, kLeft + row_width(r));
    size_t label = 0;
    for (unsigned k = 0; k < kCellKinds; ++k) label = std::max(label, std::string(map_kind(CellKind(k)).label).size());
    w = std::max(w, kLeft + 16 + int(label) * kGlyphAdvance);
    return w + kMargin;
}

int height(const std::vector<MapRow> &rows) { return legend_top(rows) + int(kCellKinds) * kPitch + kMargin; }

// Gives "39", or "39/1" when the sides are told apart. Five characters still fit left of the
// cells: in the PNG "100/1" starts at 2 and its last glyph ends at 2 + 4 * 8 + 6 = 40, before
// kLeft.
std::string row_label(const MapRow &row, bool two_sided) {
    std::string s = std::to_string(row.cylinder);
    if (two_sided) {
        s += '/';
        s += std::to_string(row.head);
    }
    return s;
}

}  // namespace maplayout

namespace {

using namespace maplayout;

// One row with a head other than 0 is enough to put the head in all the labels, so that they read
// alike.
bool two_sided(const std::vector<MapRow> &rows) {
    return std::any_of(rows.begin(), rows.end(), [](const MapRow &r) { return r.head != 0; });
}

// The 8 bytes are exactly the '#', six digits and the terminator; uint8_t keeps each colour to two
// digits.
std::string hex_colour(const uint8_t rgb[3]) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return buf;
}

std::string xml_text(const std::string &s) {
    std::string out;
    for (unsigned char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch < 0x20 || ch >= 0x7F ? '?' : char(ch);  // names need not be UTF-8
        }
    }
    return out;
}

// Calls f(x, y, width, cell or null, row) for each cell of each row; a null
// cell is an unformatted track's bar.
template <typename F> void each_cell(const std::vector<MapRow> &rows, F f) {
    int y = kTop;
    for (const MapRow &row : rows) {
        int x = kLeft;
        if (row.cells.empty()) f(x, y, kUnformattedWidth, static_cast<const MapCell *>(nullptr), row);
        for (const MapCell &c : row.cells) {
            const int w = cell_width(c.stored);
            f(x, y, w, &c, row);
            // This step must stay the same as the one in row_width. As a cell is at least 3 pixels
            // wide, only the first call of a row has x == kLeft, which both writers use to draw
            // the label once.
            x += w + 1;
        }
        y += kPitch;
    }
}

// 3x5 glyphs, one row per byte, bit 2 on the left.
const uint8_t *glyph(char ch) {
    static const uint8_t digits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                          {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2},
                                          {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
    static const uint8_t letters[26][5] = {
        {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
        {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
        {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
        {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
        {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7}};
    static const uint8_t open[5] = {2, 4, 4, 4, 2}, close[5] = {2, 1, 1, 1, 2}, slash[5] = {1, 1, 2, 4, 4};
    // Lower-case letters, spaces and other signs have no glyph and give null, which Canvas::text
    // turns into a blank. A legend label therefore needs capitals to show in the PNG.
    if (ch >= '0' && ch <= '9') return digits[ch - '0'];
    if (ch >= 'A' && ch <= 'Z') return letters[ch - 'A'];
    if (ch == '(') return open;
    if (ch == ')') return close;
    if (ch == '/') return slash;
    return nullptr;
}

// The pixels lie row after row from the top, three bytes each and without padding, and start out
// white. encode hands these rows to libpng as they are, so the stride of w * 3 bytes must hold.
struct Canvas {
    int w, h;
    std::vector<uint8_t> rgb;
    Canvas(int width, int height) : w(width), h(height), rgb(size_t(width) * size_t(height) * 3, 0xFF) {}
    void fill(int x, int y, int fw, int fh, const uint8_t c[3]) {
        // Clips the rectangle to the canvas on all four sides, so a part outside is dropped and
        // not written past the vector. On a canvas 100 wide, pixel (2, 1) starts at byte (100 + 2)
        // * 3 = 306.
        for (int j = std::max(0, y); j < std::min(h, y + fh); ++j)
            for (int i = std::max(0, x); i < std::min(w, x + fw); ++i)
                std::copy(c, c + 3, &rgb[(size_t(j) * w + i) * 3]);
    }
    // Glyphs drawn two pixels to a dot: 6x10, kGlyphAdvance apart.
    void text(int x, int y, const std::string &s) {
        static const uint8_t ink[3] = {0x20, 0x20, 0x20};
        for (char ch : s) {
            // 4 >> col walks the bits from left to right: column 0 tests bit 2, column 2 tests bit
            // 0. A set bit in column 1 of row 3 fills the square at x + 2, y + 6.
            if (const uint8_t *g = glyph(ch))
                for (int row = 0; row < 5; ++row)
                    for (int col = 0; col < 3; ++col)
                        if (g[row] & (4 >> col)) fill(x + col * 2, y + row * 2, 2, 2, ink);
            // Moves on for a character without a glyph too, which is how a space takes up room.
            x += kGlyphAdvance;
        }
    }
};

#ifdef PLINTH_HAVE_PNG
// libpng reports errors by longjmp: nothing between setjmp and the end owns
// anything with a destructor.
bool encode(std::FILE *out, const Canvas &c) {
    // With no handlers given, libpng prints its message on stderr and then jumps.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // info is tested first, so setjmp runs only when both structures exist. A later libpng error
    // comes back here with a nonzero value; png and info have not changed since setjmp, so they
    // can still be used to free the structures.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    // Eight bits a channel and no alpha match the three bytes a pixel takes in Canvas.
    png_set_IHDR(png, info, png_uint_32(c.w), png_uint_32(c.h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < c.h; ++y) png_write_row(png, &c.rgb[size_t(y) * size_t(c.w) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

}  // namespace

// Lets a caller ask beforehand; without libpng write_map_png fails with ENOSYS and touches no
// file.
bool map_png_supported() {
#ifdef PLINTH_HAVE_PNG
    return true;
#else
    return false;
#endif
}

bool write_map_png(const std::string &path, const std::vector<MapRow> &rows) {
#ifdef PLINTH_HAVE_PNG
    // The whole picture is drawn in memory before the file is opened.
    Canvas canvas(width(rows), height(rows));
    const bool sides = two_sided(rows);
    each_cell(rows, [&](int x, int y, int w, const MapCell *c, const MapRow &row) {
        canvas.fill(x, y, w, kRowHeight, map_kind(c ? c->kind : CellKind::Unformatted).rgb);
        // One pixel down centres the 10-pixel text in the 12-pixel row.
        if (x == kLeft) canvas.text(2, y + 1, row_label(row, sides));
    });
    int y = legend_top(rows);
    for (unsigned k = 0; k < kCellKinds; ++k, y += kPitch) {
        canvas.fill(kLeft, y, 10, 10, map_kind(CellKind(k)).rgb);
        canvas.text(kLeft + 16, y, map_kind(CellKind(k)).label);
    }
    ferrule::File f = ferrule::open_file(path, "wb");
    if (!f) return false;
    if (!encode(f.get(), canvas)) {
        // encode tells only that it failed, not why, so errno is set here to keep the promise made
        // to the caller.
        errno = EIO;
        return false;
    }
    // Flushing here brings out a write error, such as a full disk, while it can still be returned.
    return std::fflush(f.get()) == 0;
#else
    (void)path;
    (void)rows;
    errno = ENOSYS;
    return false;
#endif
}

// Every cell a <rect> with its cylinder, head, sector and kind as data
// attributes and a <title> a browser shows on hovering.
bool write_map_svg(const std::string &path, const std::vector<MapRow> &rows, const std::string &title) {
    const int w = width(rows), h = height(rows);
    const bool sides = two_sided(rows);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
         "\" font-family=\"monospace\" font-size=\"10\">\n";
    // Only the title is escaped. The names and labels from map_kind go in as they are, so they
    // must hold no markup characters.
    s += "<title>" + xml_text(title) + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    each_cell(rows, [&](int x, int y, int cw, const MapCell *c, const MapRow &row) {
        const MapKind &k = map_kind(c ? c->kind : CellKind::Unformatted);
        // SVG places text by its baseline, hence y + 10 here where the PNG gives the top of the
        // glyphs.
        if (x == kLeft)
            s += "<text x=\"2\" y=\"" + std::to_string(y + 10) + "\">" + row_label(row, sides) + "</text>\n";
        char where[96];
        std::snprintf(where, sizeof where, "cylinder %u head %u", unsigned(row.cylinder), unsigned(row.head));
        s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(cw) +
             "\" height=\"" + std::to_string(kRowHeight) + "\" fill=\"" + hex_colour(k.rgb) + "\" data-cylinder=\"" +
             std::to_string(row.cylinder) + "\" data-head=\"" + std::to_string(row.head) + "\"";
        // The tooltip has the sector in hex and the attribute has it in decimal: sector 0xC1 gives
        // "sector C1" and data-sector="193". An unformatted bar has no data-sector at all.
        if (c) {
            char sec[64];
            std::snprintf(sec, sizeof sec, " sector %02X: %u bytes stored", unsigned(c->sector), unsigned(c->stored));
            s += " data-sector=\"" + std::to_string(c->sector) + "\" data-kind=\"" + k.name + "\"><title>" + where +
                 sec + ", " + k.name + "</title></rect>\n";
        } else {
            s += " data-kind=\"unformatted\"><title>" + std::string(where) + ": unformatted</title></rect>\n";
        }
    });
    int y = legend_top(rows);
    for (unsigned k = 0; k < kCellKinds; ++k, y += kPitch) {
        const MapKind &mk = map_kind(CellKind(k));
        s += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y) +
             "\" width=\"10\" height=\"10\" fill=\"" + hex_colour(mk.rgb) + "\" data-legend=\"" + mk.name + "\"/>\n";
        s += "<text x=\"" + std::to_string(kLeft + 16) + "\" y=\"" + std::to_string(y + 9) + "\">" + mk.label +
             "</text>\n";
    }
    s += "</svg>\n";
    ferrule::File f = ferrule::open_file(path, "wb");
    // True only when the file opened, took every byte and flushed; the first step to fail ends the
    // chain.
    return f && std::fwrite(s.data(), 1, s.size(), f.get()) == s.size() && std::fflush(f.get()) == 0;
}
