/* The public header as a C program sees it: it compiles as C, and a C
 * program opens a file link, strobes a byte into it and closes it. */
#include <tether.h>

#include <stddef.h>

int tt_c_header_check(const char *filename);
size_t tt_c_sizeof_device(void);

size_t tt_c_sizeof_device(void) { return sizeof(TT_DEVICE); }

int tt_c_header_check(const char *filename) {
    TT_PDEV dev = NULL;
    TT_CABLE cable = TT_CABLE_LAPLINK;
    if (tt_open(&dev, filename, "parfile") != TTERR_OK) return 0;
    if (tt_get_cable(dev, &cable) != TTERR_OK || cable != TT_CABLE_NORMAL) return 0;
    if (tt_send(dev, 'C') != TTERR_OK || tt_sctl(dev, TT_CTL_STROBE) != TTERR_OK) return 0;
    return tt_close(&dev) == TTERR_OK && dev == NULL;
}
