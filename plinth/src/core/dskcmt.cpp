// The comment attached to an image, owned by the handle.
#include <cstdlib>
#include <cstring>

#include "drv.h"

extern "C" {

dsk_err_t dsk_set_comment(DSK_PDRIVER self, const char *comment) {
    if (!self || !comment) return DSKE_BAD_POINTER;
    std::free(self->dr_comment);
    self->dr_comment = nullptr;
    // The length counts the terminating zero, so the memcpy copies it too.
    const size_t len = std::strlen(comment) + 1;
    char *copy = static_cast<char *>(std::malloc(len));
    if (!copy) return DSKE_NO_MEMORY;
    std::memcpy(copy, comment, len);
    self->dr_comment = copy;
    return DSKE_OK;
}

// Hands out the handle's own pointer, not a copy: null when no comment is set, and dead once
// dsk_set_comment replaces the text.
dsk_err_t dsk_get_comment(DSK_PDRIVER self, char **comment) {
    if (!self || !comment) return DSKE_BAD_POINTER;
    *comment = self->dr_comment;
    return DSKE_OK;
}

}  // extern "C"
