/* The public header as a C program sees it. */
#include <fcbhost.h>

int fcbhost_c_header_check(void);

int fcbhost_c_header_check(void) {
    cpm_byte fcb[36] = {0};
    return fcb_init() == 1 && fcb_parse("a:x.y", fcb) == 0 && fcb[0] == 1 && redir_rec_len == 128;
}
