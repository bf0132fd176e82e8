// Opening and closing links, and the driver table.
#include "tt.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first entry is the default driver.
const TT_VTBL *const drivers[] = {&ttv_parfile, &ttv_parpipe, &ttv_parport, &ttv_parsocket, nullptr};

}  // namespace

const TT_VTBL *tt_clazz(const char *drvname) {
    if (!drvname) return drivers[0];
    for (const TT_VTBL *const *d = drivers; *d; ++d)
        if (std::strcmp((*d)->ttv_drvname, drvname) == 0) return *d;
    return nullptr;
}

TT_PDEV tt_alloc(const TT_VTBL *clazz, const char *filename) {
    // Plain malloc'd storage: the driver records are C records, zeroed, and
    // the host may inspect the base.
    auto *dev = static_cast<TT_PDEV>(std::calloc(1, size_t(clazz->ttv_datasize)));
    if (!dev) return nullptr;
    dev->ttd_filename = strdup(filename ? filename : "");
    if (!dev->ttd_filename) {
        std::free(dev);
        return nullptr;
    }
    dev->ttd_clazz = clazz;
    dev->ttd_cable = TT_CABLE_NORMAL;
    return dev;
}

void tt_free(TT_PDEV dev) {
    if (!dev) return;
    std::free(dev->ttd_filename);
    std::free(dev);
}

extern "C" tt_error_t tt_open(TT_PDEV *pdev, const char *filename, const char *drvname) {
    if (!pdev) return TTERR_BAD_PARAM;
    *pdev = nullptr;
    const TT_VTBL *clazz = tt_clazz(drvname);
    if (!clazz) return TTERR_NO_DRIVER;
    TT_PDEV dev = tt_alloc(clazz, filename);
    if (!dev) return TTERR_NO_MEMORY;
    if (clazz->ttv_open) {
        if (tt_error_t e = clazz->ttv_open(dev)) {
            tt_free(dev);
            return e;
        }
    }
    *pdev = dev;
    return TTERR_OK;
}

extern "C" tt_error_t tt_close(TT_PDEV *pdev) {
    if (!pdev || !*pdev || !(*pdev)->ttd_clazz) return TTERR_BAD_PARAM;
    TT_PDEV dev = *pdev;
    if (dev->ttd_clazz->ttv_close) {
        // A driver that cannot close (a socket peer that refuses the hangup)
        // keeps the device, so the caller can try again.
        if (tt_error_t e = dev->ttd_clazz->ttv_close(dev)) return e;
    }
    tt_free(dev);
    *pdev = nullptr;
    return TTERR_OK;
}
