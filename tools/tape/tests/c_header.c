/* The format header as a C program sees it. */
#include <string.h>

#include <tape/tape.h>

int tape_header_from_c(void);

/* Builds a ZXT header and a tape header in C; 1 when both came out right. */
int tape_header_from_c(void) {
    uint8_t zxt[PLUS3DOS_HEADER_LEN];
    uint8_t bytes[TAPE_HEADER_LEN];
    TAPE_HEADER h;
    zxt_header_make(zxt, 49413);
    memset(&h, 0, sizeof h);
    h.type = TAPE_TYPE_BYTES;
    memcpy(h.name, "screen    ", 10);
    h.length = 6912;
    h.param1 = 16384;
    tape_header_encode(&h, bytes);
    return zxt[127] == plus3dos_checksum(zxt) && memcmp(zxt + 15, "TAPEFILE", 8) == 0 && bytes[0] == 3 &&
           bytes[11] == 0x00 && bytes[12] == 0x1B && bytes[14] == 0x40;
}
