// How many times a sector call is tried in all.
#include "drv.h"

extern "C" {

dsk_err_t dsk_set_retry(DSK_PDRIVER self, unsigned int count) {
    if (!self) return DSKE_BAD_POINTER;
    if (count == 0) return DSKE_BAD_OPTION_VALUE;
    self->dr_retry_count = count;
    return DSKE_OK;
}

dsk_err_t dsk_get_retry(DSK_PDRIVER self, unsigned int *count) {
    if (!self || !count) return DSKE_BAD_POINTER;
    *count = self->dr_retry_count;
    return DSKE_OK;
}

}  // extern "C"
