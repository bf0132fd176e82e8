/* cpmint.h: what the redirector's modules share behind fcbhost.h. */
#ifndef FERRULE_CPMINT_H
#define FERRULE_CPMINT_H

#include <time.h>

#include "fcbhost.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host paths built from an FCB: a drive prefix and a name, with the NUL. */
#define REDIR_PATH_MAX 256

/* FCB bytes the redirector gives meaning to. */
#define FCB_DR 0
#define FCB_EX 12
#define FCB_S1 13
#define FCB_S2 14
#define FCB_RC 15
#define FCB_OPEN 16   /* 0xFD while the FCB holds a host file */
#define FCB_HANDLE 18 /* host handle, 32-bit little-endian */
#define FCB_LEN 28    /* known length in bytes, 32-bit little-endian */
#define FCB_CR 32
#define FCB_R0 33
#define FCB_OPEN_MARK 0xFD

/* ------------------------------------------------ support services */

/* The host path of the FCB's file; nonzero when its name or drive gives
 * none (the name bytes never make a path separator or a "." or ".." name,
 * except "." and ".." for a directory FCB). */
int redir_fcb2unix(const cpm_byte *fcb, char *path);
/* Opens a regular host file for reading and writing, or for reading only
 * where the drive or the file allows no more; the handle, or -1. The handle
 * is remembered as one the redirector holds for an FCB. */
int redir_ofile(const cpm_byte *fcb, const char *path);
/* Nonzero when the host path is a symbolic link that leads out of the
 * directory holding it (or nowhere): such a file is the user's elsewhere,
 * and CP/M programs may read it but never change it. */
int redir_leads_out(const char *path);
/* Creates a new file (owner read and write); the handle, or -1. */
int redir_cfile(const char *path);
/* Closes a handle the redirector holds; 0, or -1 when the host refuses. */
int redir_close_handle(int handle);
/* Closes every handle the redirector holds. */
void redir_close_all(void);
/* The handle an open FCB holds, or -1 when it holds none that the
 * redirector opened and still has open. */
int redir_verify_fcb(const cpm_byte *fcb);
/* Marks the FCB open on a handle with the given known length, position 0. */
void redir_hold(cpm_byte *fcb, int handle, dword length);

/* The sequential byte position, kept in EX, S2 and CR as CP/M keeps its
 * record pointer; a position is always a whole number of records. */
long redir_get_fcb_pos(const cpm_byte *fcb);
/* 0, or -1 when the position lies beyond what an FCB can address. */
int redir_put_fcb_pos(cpm_byte *fcb, long pos);
/* The furthest position an FCB can address (32 megabytes). */
#define REDIR_POS_LIMIT (64L * 32 * 16384)

/* Nonzero when a host file is read-only as CP/M sees it: no write
 * permission for anyone, or none for this process. */
int redir_read_only_file(const char *path);

/* The drive an FCB names (DR AND 0x7F less one, or the current drive). */
int redir_fcb_drive(const cpm_byte *fcb);
void redir_log_fcb(const cpm_byte *fcb);
void redir_log_drv(int drive);
int redir_ro_fcb(const cpm_byte *fcb);
int redir_ro_drv(int drive);

/* The result word for errno. */
cpm_word redir_xlt_err(void);

dword redir_rd24(const cpm_byte *p);
void redir_wr24(cpm_byte *p, dword v);
dword redir_rd32(const cpm_byte *p);
void redir_wr32(cpm_byte *p, dword v);

/* A CP/M 3 date stamp (day 1 = 1 January 1978, hour and minute in BCD) as
 * its four bytes read little-endian, from and to host local time. */
dword redir_cpmtime(time_t t);
time_t redir_unixtime(dword stamp);

/* ------------------------------------------- password and rights hooks */

int redir_password_error(void);
void redir_password_append(char *path, const cpm_byte *dma);
cpm_word redir_drdos_get_rights(const char *path);
cpm_word redir_drdos_put_rights(const char *path, const cpm_byte *dma, cpm_word rights);
cpm_word redir_drdos_pwmode(cpm_byte mode);
cpm_byte redir_cpm_pwmode(cpm_word rights);

/* -------------------------------------------------- directory search */

cpm_word volume_label(int drive, cpm_byte *dma);
void redir_get_label(int drive, char *name);
cpm_word redir_find(int n, const cpm_byte *fcb, cpm_byte *dma);

#ifdef __cplusplus
}
#endif

#endif
