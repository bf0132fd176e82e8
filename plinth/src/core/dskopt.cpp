// Driver-specific options, named integers each driver defines for itself.
#include <cstring>

#include "drv.h"
#include "imagefile.h"

extern "C" {

dsk_err_t dsk_option_name(DSK_PDRIVER self, int index, char **name) {
    if (!self || !name || !self->dr_class) return DSKE_BAD_POINTER;
    *name = nullptr;
    auto slot = self->dr_class->dc_option_enum;
    if (!slot) return DSKE_OK;
    return plinth::no_throw([&] { return slot(self, index, name); });
}

dsk_err_t dsk_option_set(DSK_PDRIVER self, const char *name, int value) {
    if (!self || !name || !self->dr_class) return DSKE_BAD_POINTER;
    // LOCK is the library's own on every image file; a remote disc passes
    // it on to the server's handle.
    if (std::strcmp(name, "LOCK") == 0 && !self->dr_remote_link) return plinth::lock_option_set(self, value);
    auto slot = self->dr_class->dc_option_set;
    if (!slot) return DSKE_NO_OPTION;
    return plinth::no_throw([&] { return slot(self, name, value); });
}

dsk_err_t dsk_option_get(DSK_PDRIVER self, const char *name, int *value) {
    if (!self || !name || !value || !self->dr_class) return DSKE_BAD_POINTER;
    if (std::strcmp(name, "LOCK") == 0 && !self->dr_remote_link) return plinth::lock_option_get(self, value);
    auto slot = self->dr_class->dc_option_get;
    if (!slot) return DSKE_NO_OPTION;
    return plinth::no_throw([&] { return slot(self, name, value); });
}

// -1 sends the addressed head in controller commands; 0 or 1 forces it.
dsk_err_t dsk_forcehead_set(DSK_PDRIVER self, int value) {
    if (!self) return DSKE_BAD_POINTER;
    return dsk_option_set(self, "HEAD", value);
}

dsk_err_t dsk_forcehead_get(DSK_PDRIVER self, int *value) {
    if (!self) return DSKE_BAD_POINTER;
    return dsk_option_get(self, "HEAD", value);
}

}  // extern "C"
