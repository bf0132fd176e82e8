// Prints the formats a fresh process finds beyond the built-in table, one
// "name|description|cylinders|heads" line each, as the library loads them
// from the installation's and the user's definition files.
#include <cstdio>

#include "plinth.h"

int main() {
    for (int i = DSK_STD_FORMAT_COUNT;; ++i) {
        DSK_GEOMETRY g;
        dsk_cchar_t name = nullptr, desc = nullptr;
        if (dsk_std_format(&g, dsk_format_t(i), &name, &desc) != DSKE_OK) break;
        std::printf("%s|%s|%u|%u\n", name, desc, unsigned(g.dg_cylinders), unsigned(g.dg_heads));
    }
    return 0;
}
