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
#  define FDC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define FDC_PRINTF(f, a)
#endif

/* Formats and passes on a message when `level` is within the threshold. */
void fdc_dprintf(int level, const char *format, ...) FDC_PRINTF(2, 3);
/* True when a message of this level would be passed on; lets hot paths skip
 * building arguments for traces nobody reads. */
int fdc_dprintf_enabled(int level);

extern const FLOPPY_DRIVE_VTABLE dummy_vtbl;
extern const FLOPPY_DRIVE_VTABLE d9256_vtbl;

#ifdef __cplusplus
}
#endif

#endif /* FERRULE_765I_H */
