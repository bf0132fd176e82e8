// Which CP/M layout the file commands read a disc with. A disc says it in
// several places that real images do not always keep in step: the tracks
// and sides the image holds, the sector numbers on track 0, the disc
// specification in the boot sector, and a raw file's length. When they
// agree, or --format names the format, the layout is settled; when they do
// not, the disc is read with what the image holds, the guess is named, and
// nothing is written until --format settles it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cpm/cpmdir.h"
#include "options.h"
#include "plinth.h"

struct DiscLayout {
    DSK_GEOMETRY g{};
    plinth::cpm::Params p;
    std::string guess;  // what was assumed; empty when the disc settles it
};

// The layout of the disc open in `dsk` (named `name`); false with `why`
// when it shows none.
bool find_layout(DSK_PDRIVER dsk, const Options &opt, DiscLayout &out, std::string &why);

// The ten-byte disc specification a new disc of format `name` carries in
// its boot sector: the +3 and PCW formats and defined formats that give
// their CP/M parameters. None for the CPC formats, which their sector
// numbers name, and for formats without a CP/M layout.
std::optional<std::array<uint8_t, 10>> format_spec(const std::string &name, const DSK_GEOMETRY &g);
