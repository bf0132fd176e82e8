/* 765i.h: what the modules of the FDC emulator share and the host does not
 * see: the diagnostic sink and the operation tables of the built-in drive
 * kinds (a kind is recognised by comparing a drive's table with its own). */
#ifndef FERRULE_765I_H
#define FERRULE_765I_H

#include "765.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FDC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define FDC_PRINTF(f, a)
#endif

/* Formats and passes on a message when `level` is within the threshold. */
void fdc_dprintf(int level, const char *format, ...) FDC_PRINTF(2, 3);
/* True when a message of this level would be passed on; lets hot paths skip
 * building arguments for traces nobody reads. */
int fdc_dprintf_enabled(int level);

/* The threshold itself, for paths that test it once and keep the answer. */
int fdc_dprintf_level(void);

/* What the two image-backed drives share. */
/* The ready test before anything is opened: 0 not ready (motor off, or no
 * name), 1 ready (the medium is open), -1 to open the named medium. */
int fd_ready_state(const FLOPPY_DRIVE *fd, int open, const char *name);
/* The drive's status lines from what the medium reports (`lines`, of which
 * only its write protection and a fault count) and whether it is ready: the
 * type's rules for write protection and track 0, and two-sidedness. */
fdc_byte fd_status_lines(const FLOPPY_DRIVE *fd, fdc_byte lines, int ready);
/* True when the mechanism's head can be at (cylinder, head): the host's
 * heads and cylinders bound it. */
int fd_reaches(const FLOPPY_DRIVE *fd, int cylinder, int head);
/* Ejects, then takes at most FDD_FILENAME_MAX - 1 characters of `s` (NULL
 * is the empty name) into `name`. */
void fd_set_name(FDRV_PTR fd, char *name, const char *s);

extern const FLOPPY_DRIVE_VTABLE dummy_vtbl;
extern const FLOPPY_DRIVE_VTABLE d9256_vtbl;

#ifdef __cplusplus
}
#endif

#endif /* FERRULE_765I_H */
