// The driver registry. Auto-detection tries the classes in this order and
// takes the first that accepts the file; nothing else knows the list.
#include <cstring>

#include "drv.h"

extern "C" const DRV_CLASS dc_remote;
extern "C" const DRV_CLASS dc_dsk;
extern "C" const DRV_CLASS dc_edsk;
extern "C" const DRV_CLASS dc_adisk;
extern "C" const DRV_CLASS dc_qm;
extern "C" const DRV_CLASS dc_raw;
extern "C" const DRV_CLASS dc_myz80;
extern "C" const DRV_CLASS dc_nwasp;
extern "C" const DRV_CLASS dc_cfi;
extern "C" const DRV_CLASS dc_floppy;
extern "C" const DRV_CLASS dc_rcpmfs;
#ifdef _WIN32
extern "C" const DRV_CLASS dc_ntwdm;
extern "C" const DRV_CLASS dc_w32floppy;
#endif

namespace plinth {

const DRV_CLASS *const registry[] = {
// ntwdm (Windows only), floppy, remote, rcpmfs
#ifdef _WIN32
    &dc_ntwdm,  &dc_w32floppy,
#else
    &dc_floppy,
#endif
    &dc_remote,
#ifndef _WIN32
    &dc_rcpmfs,
#endif
    &dc_dsk,    &dc_edsk,      &dc_adisk, &dc_qm, &dc_raw, &dc_myz80, &dc_nwasp, &dc_cfi, nullptr,
};

const DRV_CLASS *find_class(const char *name) {
    for (auto *dc = registry; *dc; ++dc)
        if (std::strcmp((*dc)->dc_drvname, name) == 0) return *dc;
    return nullptr;
}

}  // namespace plinth

extern "C" dsk_err_t dsk_driver_enum(int index, char **name) {
    if (!name) return DSKE_BAD_POINTER;
    *name = nullptr;
    for (int i = 0; plinth::registry[i]; ++i)
        if (i == index) {
            *name = const_cast<char *>(plinth::registry[i]->dc_drvname);
            return DSKE_OK;
        }
    return DSKE_NO_DRIVER;
}

extern "C" const char *dsk_driver_desc_by_name(const char *name) {
    const DRV_CLASS *dc = name ? plinth::find_class(name) : nullptr;
    return dc ? dc->dc_description : nullptr;
}
