#include "options.h"

#include <cstring>

bool parse_options(int argc, char **argv, Options &out) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char **slot = nullptr;
        if (std::strcmp(a, "--type") == 0) slot = &out.type;
        else if (std::strcmp(a, "--compress") == 0) slot = &out.compress;
        else if (std::strcmp(a, "--format") == 0) slot = &out.format;
        else if (std::strcmp(a, "--json") == 0) {
            out.json = true;
            continue;
        }
        else if (a[0] == '-' && a[1] == '-') return false;
        if (!slot) {
            out.args.emplace_back(a);
            continue;
        }
        if (++i >= argc) return false;
        *slot = argv[i];
    }
    return true;
}

std::optional<DSK_GEOMETRY> format_by_name(const std::string &name) {
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &fname, nullptr) == DSKE_OK; ++i)
        if (fname && name == fname) return g;
    return std::nullopt;
}

dsk_err_t geometry_for(DSK_PDRIVER dsk, const Options &opt, DSK_GEOMETRY &geom) {
    if (opt.format) {
        auto g = format_by_name(opt.format);
        if (!g) return DSKE_BAD_FORMAT;
        geom = *g;
        return DSKE_OK;
    }
    return dsk_getgeom(dsk, &geom);
}
