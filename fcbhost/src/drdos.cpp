// Password and access-rights hooks. Host files have no CP/M passwords, so no
// failure is ever a password failure and every file reports rights 0.
#include "cpmint.h"

extern "C" {

int redir_password_error(void) { return 0; }
void redir_password_append(char *, const cpm_byte *) {}
cpm_word redir_drdos_get_rights(const char *) { return 0; }
cpm_word redir_drdos_put_rights(const char *, const cpm_byte *, cpm_word) { return 0; }

// CP/M modes (password to read, write, delete in bits 7, 6, 5) and the
// DR-DOS rights word, where each need covers the ones below it.
cpm_word redir_drdos_pwmode(cpm_byte mode) {
    cpm_word rights = 0;
    if (mode & 0x80) rights |= 0x0DDD;
    if (mode & 0x40) rights |= 0x0555;
    if (mode & 0x20) rights |= 0x0111;
    return rights;
}

cpm_byte redir_cpm_pwmode(cpm_word rights) {
    cpm_byte mode = 0;
    if (rights & 0x08) mode |= 0x80;
    if (rights & 0x04) mode |= 0x40;
    if (rights & 0x01) mode |= 0x20;
    return mode;
}

}  // extern "C"
