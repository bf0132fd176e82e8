// Pictures of the emulated screens as PNG files, for people to look at.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include <testkit/spectrum.h>

namespace testkit {

// Writes `rgb` (width x height pixels, three bytes each, row by row) as an
// 8-bit RGB PNG. The file is replaced whole or not at all; false on failure.
bool write_png(const std::string &path, int width, int height, std::span<const uint8_t> rgb);

// The screen with its border, as write_screen_ppm draws it, as a PNG.
bool write_screen_png(const Spectrum &machine, const std::string &path);

}  // namespace testkit
