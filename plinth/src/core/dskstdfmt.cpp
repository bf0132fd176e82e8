// The built-in standard formats, indexed by dsk_format_t. Indices from 23 up
// are the formats of the definition files.
#include "drv.h"
#include "defs/dskdefs.h"
#include "plinth.h"

namespace {

// Looks up a format by number and hands out its geometry, name and description. Low numbers index
// a constant table; those past its end are rebased and passed to the formats loaded from the
// definition files.
struct StdFormat {
    const char *name;
    const char *desc;
    DSK_GEOMETRY geom;
};

// Arguments follow the field order of DSK_GEOMETRY; the last two fields are 0 in each row.
constexpr DSK_GEOMETRY g(dsk_sides_t sides, dsk_pcyl_t cyls, dsk_phead_t heads, dsk_psect_t secs, dsk_psect_t base,
                         uint32_t size, dsk_rate_t rate, dsk_gap_t rwgap, dsk_gap_t fmtgap, int32_t fm) {
    return DSK_GEOMETRY{sides, cyls, heads, secs, base, size, rate, rwgap, fmtgap, fm, 0, 0};
}

// A row's position is its dsk_format_t value, so rows cannot be reordered or inserted without
// changing what existing numbers mean. The geometry gives the capacity: pcw180 is 40 x 1 x 9 x 512
// = 184320 bytes, or 180K.
constexpr StdFormat std_formats[DSK_STD_FORMAT_COUNT] = {
    {"pcw180", "PCW / IBM 180k", g(SIDES_ALT, 40, 1, 9, 1, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"cpcsys", "CPC System", g(SIDES_ALT, 40, 1, 9, 0x41, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"cpcdata", "CPC Data", g(SIDES_ALT, 40, 1, 9, 0xC1, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"pcw720", "PCW / IBM 720k", g(SIDES_ALT, 80, 2, 9, 1, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"pcw1440", "PcW16 / IBM 1440k ", g(SIDES_ALT, 80, 2, 18, 1, 512, RATE_HD, 0x1B, 0x54, 0)},
    {"ibm160", "IBM 160k (CP/M-86 / DOSPLUS)", g(SIDES_ALT, 40, 1, 8, 1, 512, RATE_SD, 0x2A, 0x50, 0)},
    {"pcpm320", "IBM 320k (CP/M-86 / DOSPLUS)", g(SIDES_OUTBACK, 40, 2, 8, 1, 512, RATE_SD, 0x2A, 0x50, 0)},
    {"ibm360", "IBM 360k (DOSPLUS)", g(SIDES_ALT, 40, 2, 9, 1, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"ibm720", "IBM 720k (HDXTEND)", g(SIDES_OUTBACK, 80, 2, 9, 1, 512, RATE_SD, 0x2A, 0x52, 0)},
    {"ibm1200", "IBM 1.2M (HDXTEND)", g(SIDES_OUTBACK, 80, 2, 15, 1, 512, RATE_HD, 0x1B, 0x54, 0)},
    {"ibm1440", "IBM 1.4M (HDXTEND)", g(SIDES_OUTBACK, 80, 2, 18, 1, 512, RATE_HD, 0x1B, 0x54, 0)},
    {"acorn160", "Acorn 160k", g(SIDES_OUTOUT, 40, 1, 16, 0, 256, RATE_SD, 0x12, 0x60, 0)},
    {"acorn320", "Acorn 320k", g(SIDES_OUTOUT, 80, 1, 16, 0, 256, RATE_SD, 0x12, 0x60, 0)},
    {"acorn640", "Acorn 640k", g(SIDES_OUTOUT, 80, 2, 16, 0, 256, RATE_SD, 0x12, 0x60, 0)},
    {"acorn800", "Acorn 800k", g(SIDES_ALT, 80, 2, 5, 0, 1024, RATE_SD, 0x04, 0x05, 0)},
    {"acorn1600", "Acorn 1600k", g(SIDES_ALT, 80, 2, 10, 0, 1024, RATE_HD, 0x04, 0x05, 0)},
    {"pcw800", "PCW 800k", g(SIDES_ALT, 80, 2, 10, 1, 512, RATE_SD, 0x0C, 0x17, 0)},
    {"pcw200", "PCW 200k", g(SIDES_ALT, 40, 1, 10, 1, 512, RATE_SD, 0x0C, 0x17, 0)},
    {"bbc100", "BBC 100k", g(SIDES_ALT, 40, 1, 10, 0, 256, RATE_SD, 0x2A, 0x50, 1)},
    {"bbc200", "BBC 200k", g(SIDES_ALT, 80, 1, 10, 0, 256, RATE_SD, 0x2A, 0x50, 1)},
    {"mbee400", "Microbee 400k", g(SIDES_ALT, 40, 1, 10, 0, 512, RATE_SD, 0x0C, 0x17, 0)},
    {"mgt800", "MGT 800k", g(SIDES_OUTOUT, 80, 2, 10, 1, 512, RATE_SD, 0x0C, 0x17, 0)},
    {"myz80", "MYZ80 8Mb", g(SIDES_ALT, 64, 1, 128, 0, 1024, RATE_ED, 0x2A, 0x52, 0)},
};

}  // namespace

// Each output pointer may be null, which is how the probe asks for a geometry alone. The result of
// loading the definitions is dropped, so the built-in formats still work when that fails. Built-in
// names and descriptions are string constants and must not be freed.
extern "C" dsk_err_t dsk_std_format(DSK_GEOMETRY *geom, dsk_format_t format, dsk_cchar_t *name, dsk_cchar_t *desc) {
    (void)plinth::no_throw([] { return plinth::load_definitions(); });
    // The signed copy lets a negative number be caught before it can index the table.
    const int index = int(format);
    if (index < 0) return DSKE_BAD_FORMAT;
    // The first number past the table becomes definition 0, the next one definition 1.
    if (index >= DSK_STD_FORMAT_COUNT)
        return plinth::defined_format(unsigned(index - DSK_STD_FORMAT_COUNT), geom, name, desc);
    const StdFormat &f = std_formats[index];
    if (geom) *geom = f.geom;
    if (name) *name = f.name;
    if (desc) *desc = f.desc;
    return DSKE_OK;
}
