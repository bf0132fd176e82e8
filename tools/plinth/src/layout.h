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
#include <span>
#include <string>

#include "cpm/cpmdir.h"
#include "options.h"
#include "plinth.h"

struct DiscLayout {
    DSK_GEOMETRY g{};
    plinth::cpm::Params p;
    std::string guess;  // what was assumed; empty when the disc settles it
};

// Formats the tool knows besides the library's table and the definition
// files, each with its CP/M layout; a definition of the same name wins.
struct ToolFormat {
    const char *name, *desc;
    DSK_GEOMETRY g;
    plinth::cpm::Params p;
};
const ToolFormat *tool_format(const std::string &name);
const ToolFormat *tool_format_at(size_t index);  // null past the last

// The name of the format whose discs are exactly as long as the raw image
// open in `dsk`; none when no format is, or it is not a raw image.
std::optional<std::string> raw_format_by_size(DSK_PDRIVER dsk);

// The layout of the disc open in `dsk` (named `name`); false with `why`
// when it shows none.
bool find_layout(DSK_PDRIVER dsk, const Options &opt, DiscLayout &out, std::string &why);

// The ten-byte disc specification a new disc of format `name` carries in
// its boot sector: the +3 and PCW formats and defined formats that give
// their CP/M parameters. None for the CPC formats, which their sector
// numbers name, and for formats without a CP/M layout.
std::optional<std::array<uint8_t, 10>> format_spec(const std::string &name, const DSK_GEOMETRY &g);
