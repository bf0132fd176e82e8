// Arbitrary bytes as a format definition file. Every format read must come
// back unchanged through the writer and the line parser.
#include <cstdlib>
#include <cstring>

#include "defs/dskdefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Mode "r" means the stream never writes to the buffer, so casting away const leaves the
    // fuzzer's input untouched.
    std::FILE *f = ::fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f) return 0;
    plinth::FormatDefinitions defs;
    plinth::read_definitions(f, defs);
    std::fclose(f);
    for (const plinth::DefinedFormat &fmt : defs.formats) {
        char *text = nullptr;
        size_t len = 0;
        std::FILE *out = ::open_memstream(&text, &len);
        if (!out) continue;
        plinth::write_geometry(out, &fmt.geom, fmt.desc.c_str());
        // Closing the stream flushes it and settles text and len; until then text may still be
        // null or stale. The buffer is malloc'd, hence the free below.
        std::fclose(out);
        DSK_GEOMETRY g = plinth::definition_base();
        std::string desc;
        // Cuts the text into lines in place. With "a\nb\n" the second step leaves line on the
        // final NUL, which ends the loop; a last line without a newline ends it through the null
        // pointer.
        for (char *line = text; line && *line;) {
            char *end = std::strchr(line, '\n');
            if (end) *end = 0;
            plinth::parse_geometry_line(line, &g, &desc);
            line = end ? end + 1 : nullptr;
        }
        std::free(text);
        const DSK_GEOMETRY &a = fmt.geom;
        const bool same = a.dg_sidedness == g.dg_sidedness && a.dg_cylinders == g.dg_cylinders &&
                          a.dg_heads == g.dg_heads && a.dg_sectors == g.dg_sectors && a.dg_secbase == g.dg_secbase &&
                          a.dg_secsize == g.dg_secsize && a.dg_datarate == g.dg_datarate && a.dg_rwgap == g.dg_rwgap &&
                          a.dg_fmtgap == g.dg_fmtgap && a.dg_fm == g.dg_fm && a.dg_nomulti == g.dg_nomulti &&
                          a.dg_noskip == g.dg_noskip;
        // Aborting makes the fuzzer record this input as a crash.
        if (!same || desc != fmt.desc) std::abort();
    }
    return 0;
}
