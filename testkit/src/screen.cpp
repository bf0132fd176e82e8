// Reading the display: the bitmap's interleaved thirds, and text recognised
// by comparing each character cell with the ROM's own font.
#include <testkit/spectrum.h>

#include <ferrule/file.h>

namespace testkit {

namespace {
// Pixel line y of the bitmap lives at this offset: the thirds of the screen,
// then the line within a cell, then the cell row.
size_t line_offset(int y) { return size_t((y & 0xC0) << 5 | (y & 0x07) << 8 | (y & 0x38) << 2); }
}  // namespace

// 6144 bytes of bitmap followed by 768 attributes, one for each of the 32 by 24 cells.
std::span<const uint8_t> Spectrum::screen_memory() const { return {screen_bank(), 6912}; }

// Tries the 96 font characters from 0x20 up and returns the first whose eight lines all match,
// either as they are or all inverted. Colours play no part, and a cell that matches nothing gives
// '?'.
char Spectrum::glyph_at(int row, int col) const {
    const uint8_t *bitmap = screen_bank();
    uint8_t cell[8];
    for (int line = 0; line < 8; ++line) cell[line] = bitmap[line_offset(row * 8 + line) + size_t(col)];
    for (int c = 0; c < 96; ++c) {
        const uint8_t *g = &font_[size_t(c) * 8];
        bool plain = true, inverse = true;
        for (int line = 0; line < 8; ++line) {
            plain = plain && cell[line] == g[line];
            inverse = inverse && cell[line] == uint8_t(~g[line]);
        }
        if (plain || inverse) return char(0x20 + c);
    }
    return '?';
}

std::string Spectrum::screen_text(int row) const {
    std::string s;
    if (row < 0 || row >= kRows) return s;
    for (int col = 0; col < kCols; ++col) s += glyph_at(row, col);
    return s;
}

std::string Spectrum::screen_dump() const {
    std::string s;
    for (int row = 0; row < kRows; ++row) s += screen_text(row) + "\n";
    return s;
}

// The text must fit on the one row, as nothing wraps to the next. Empty text at a valid position
// is found.
bool Spectrum::screen_has_text(int row, int col, std::string_view text) const {
    if (row < 0 || row >= kRows || col < 0 || size_t(col) + text.size() > size_t(kCols)) return false;
    for (char c : text) {
        // '?' in the text must be the ROM's question mark, not "no glyph".
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7F || glyph_at(row, col) != c) return false;
        // glyph_at also answers '?' for an unknown cell, so this character alone needs a second
        // look at the font.
        if (c == '?') {
            const uint8_t *g = &font_[size_t('?' - 0x20) * 8];
            const uint8_t *bitmap = screen_bank();
            for (int line = 0; line < 8; ++line) {
                const uint8_t b = bitmap[line_offset(row * 8 + line) + size_t(col)];
                if (b != g[line] && b != uint8_t(~g[line])) return false;
            }
        }
        ++col;
    }
    return true;
}

bool Spectrum::write_screen_ppm(const std::string &path) const {
    // Indexed by the Spectrum colour number, blue 1, red 2 and green 4, with 8 added for bright.
    static constexpr uint8_t kPalette[16][3] = {
        {0, 0, 0}, {0, 0, 205}, {205, 0, 0}, {205, 0, 205}, {0, 205, 0}, {0, 205, 205}, {205, 205, 0}, {205, 205, 205},
        {0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {255, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
    // The border makes the picture 320 by 256.
    constexpr int kBorder = 32, W = 256 + 2 * kBorder, H = 192 + 2 * kBorder;
    std::vector<uint8_t> out;
    const std::string head = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    out.assign(head.begin(), head.end());
    const uint8_t *bitmap = screen_bank();
    const uint8_t *attrs = bitmap + 6144;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int colour = border_;
            const int sx = x - kBorder, sy = y - kBorder;
            if (sx >= 0 && sx < 256 && sy >= 0 && sy < 192) {
                const uint8_t a = attrs[(sy / 8) * 32 + sx / 8];
                // Bit 7 is the leftmost pixel of a byte.
                const bool ink = bitmap[line_offset(sy) + size_t(sx / 8)] & (0x80 >> (sx & 7));
                // Ink is bits 0 to 2, paper bits 3 to 5, and bit 6 brightens both: 0x46 gives ink
                // 14 and paper 8. The flash bit is ignored, so flashing cells are drawn in their
                // unswapped state.
                colour = (ink ? (a & 7) : (a >> 3 & 7)) | ((a & 0x40) ? 8 : 0);
            }
            out.insert(out.end(), kPalette[colour], kPalette[colour] + 3);
        }
    }
    return ferrule::write_file_atomic(path, out);
}

}  // namespace testkit
