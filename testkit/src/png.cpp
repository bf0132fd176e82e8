/*
 * Writes 8-bit RGB pixels as a PNG through libpng, and turns a Spectrum display into one. The
 * screen path has the machine draw a PPM into a temporary file, reads that back, parses its header
 * and hands the remaining bytes to the general writer. Output goes through an AtomicFile that is
 * committed only after encoding succeeds, and failures come back as false.
 */
#include <testkit/png.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <ferrule/file.h>

namespace testkit {

namespace {

// libpng reports errors by longjmp, so nothing here owns anything that
// needs a destructor between setjmp and the end.
bool encode(std::FILE *out, int width, int height, const uint8_t *rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below jumps back here with a nonzero value, so this one branch
    // frees both structs for all of them.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + size_t(y) * size_t(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string &path, int width, int height, std::span<const uint8_t> rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3) return false;
    ferrule::AtomicFile out(path);
    return out.stream() && encode(out.stream(), width, height, rgb.data()) && out.commit();
}

bool write_screen_png(const Spectrum &machine, const std::string &path) {
    // The PPM writer draws the picture; its pixels are taken from there.
    char tmpl[] = "/tmp/testkit-screen-XXXXXX";
    // Only the unique name is wanted; the descriptor is closed at once because the PPM writer
    // takes a path.
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return false;
    ::close(fd);
    std::vector<uint8_t> ppm;
    const bool drawn = machine.write_screen_ppm(tmpl) && ferrule::read_file(tmpl, ppm);
    std::remove(tmpl);
    if (!drawn) return false;
    int width = 0, height = 0, maxval = 0, used = 0;
    // The copy gives sscanf a terminated string, which the raw file bytes are not.
    const std::string head(ppm.begin(), ppm.begin() + long(std::min<size_t>(ppm.size(), 32)));
    // %n is not counted in the result, hence 3. For "P6\n320 256\n255\n" it sets used to 14, so
    // the pixels start at 15.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &used) != 3 || maxval != 255) return false;
    const size_t start = size_t(used) + 1;  // one whitespace byte ends the header
    if (start > ppm.size()) return false;
    return write_png(path, width, height, std::span<const uint8_t>(ppm).subspan(start));
}

}  // namespace testkit
