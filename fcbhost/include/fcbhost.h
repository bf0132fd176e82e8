/* fcbhost.h: CP/M file, directory and drive calls served from directories of
 * the host, for the authors of machine emulators.
 *
 * A C header, usable from C and C++. The emulator's BDOS layer decodes a call
 * and passes pointers into emulated memory: the FCB (36 bytes) and the DMA
 * buffer (redir_rec_len bytes for transfers, 128 otherwise). Each call
 * returns a BDOS result word: the low byte is what the program sees in A,
 * the high byte the extended error code or, after a short multi-record read,
 * the number of records moved.
 *
 * Each drive A to P is a host directory, held as a path prefix ending in "/"
 * in redir_drive_prefix. Host files are seen through their lower-case 8.3
 * names only. An FCB opened here carries its host handle in bytes 16 to 21;
 * the handle is honoured only while it is one this library opened for an FCB
 * and has not closed.
 *
 * Everything here is single-threaded and keeps process-wide state.
 */
#ifndef FERRULE_FCBHOST_H
#define FERRULE_FCBHOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t cpm_byte;
typedef uint16_t cpm_word;
typedef uint32_t dword;

/* ------------------------------------------------------------ settings */

extern int redir_rec_len;                /* bytes per read or write: 128 x redir_rec_multi */
extern int redir_rec_multi;              /* multi-record count, 1 to 128 */
extern int redir_drdos;                  /* DR-DOS behaviour, for the BDOS layer's use */
extern cpm_word redir_l_drives;          /* login vector, bit n = drive n */
extern cpm_word redir_ro_drives;         /* read-only vector, bit n = drive n */
extern int redir_cpmdrive;               /* current drive, 0 = A */
extern int redir_cpmuser;                /* current user, 0 to 15 */
extern char redir_drive_prefix[16][256]; /* host directory per drive, "" = unmapped */

/* ---------------------------------------------------------- file calls */

/* Sets RC (byte 15) to the records of the extent opened (EX). */
cpm_word fcb_open(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_close(cpm_byte *fcb);
cpm_word fcb_read(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_write(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_creat(cpm_byte *fcb, cpm_byte *dma);
/* Rename, and delete below, refuse a host file without write permission
 * (read-only to CP/M) with 0x03FF; a delete then removes none of its
 * matches. */
cpm_word fcb_rename(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_randrd(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_randwr(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_randwz(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_tell(cpm_byte *fcb);
cpm_word fcb_stat(cpm_byte *fcb);
cpm_word fcb_multirec(cpm_byte count);
cpm_word fcb_date(cpm_byte *fcb);
cpm_word fcb_sdate(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_trunc(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_chmod(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_setpwd(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_getlbl(cpm_byte drive);
cpm_word fcb_setlbl(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_defpwd(cpm_byte *pwd);

/* ----------------------------------------------------- directory calls */

cpm_word fcb_find1(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_find2(cpm_byte *fcb, cpm_byte *dma);
cpm_word fcb_unlink(cpm_byte *fcb, cpm_byte *dma);

/* ------------------------------------------------ drives and host names */

/* Drives A-O unmapped, P the current directory and the current drive; 1. */
int fcb_init(void);
/* Closes every host file still held open for an FCB. */
void fcb_deinit(void);
/* Maps a drive (0 = A; -1 the first free one of A-O) to a host directory
 * whose name ends in "/"; 1, or 0 when the drive is taken or none is free. */
int xlt_map(int drive, const char *localdir);
/* 1, or 0 when the drive was not mapped. */
int xlt_umap(int drive);
/* The drive's prefix; "" for an unmapped drive or one above 15. */
const char *xlt_getcwd(int drive);
/* A host path as a CP/M name "d:name", mapping its directory to a free drive
 * when no drive has it; cpmname receives at most 260 characters and a NUL. */
void xlt_name(const char *localname, char *cpmname);

cpm_word fcb_reset(void);
cpm_word fcb_drive(cpm_byte drive);
cpm_word fcb_getdrv(void);
cpm_word fcb_user(cpm_byte code);
cpm_word fcb_logvec(void);
cpm_word fcb_rovec(void);
cpm_word fcb_rodisk(void);
cpm_word fcb_resro(cpm_word mask);
cpm_word fcb_sync(cpm_byte flag);
cpm_word fcb_purge(void);
/* Writes the 17-byte disc parameter block; 17. */
cpm_word fcb_getdpb(cpm_byte *dpb);
/* Fills min(len, 1024) bytes of allocation vector; that size. */
cpm_word fcb_getalv(cpm_byte *alv, int len);
/* Free 128-byte records of a drive (0 = A) into DMA bytes 0-2. */
cpm_word fcb_dfree(cpm_byte drive, cpm_byte *dma);

/* Parses a file specification "du:name.typ;password" into a 36-byte FCB:
 * 0 when the text ended, the offset of the delimiter that stopped it, or
 * 0xFFFF when it is not a valid specification. */
cpm_word fcb_parse(const char *txt, cpm_byte *fcb);

#ifdef __cplusplus
}
#endif

#endif
