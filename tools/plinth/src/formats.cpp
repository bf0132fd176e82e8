// plinth formats: the drivers, compressions and formats the library knows.
#include <cstdio>

#include "commands.h"

int cmd_formats(int argc, char **) {
    if (argc != 1) return usage();
    char *name = nullptr;
    std::printf("Drivers:\n");
    for (int i = 0; dsk_driver_enum(i, &name) == DSKE_OK; ++i)
        std::printf("  %-10s %s\n", name, dsk_driver_desc_by_name(name));
    std::printf("Compressions:\n");
    for (int i = 0; dsk_compress_enum(i, &name) == DSKE_OK; ++i)
        std::printf("  %-10s %s\n", name, dsk_compress_desc_by_name(name));
    std::printf("Formats:\n");
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr, desc = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &fname, &desc) == DSKE_OK; ++i)
        std::printf("  %-10s %-30s %3u x %u x %2u x %4u\n", fname, desc ? desc : "", unsigned(g.dg_cylinders),
                    unsigned(g.dg_heads), unsigned(g.dg_sectors), unsigned(g.dg_secsize));
    return 0;
}
