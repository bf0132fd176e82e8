/* 765.h: an emulated uPD765A floppy-disc controller and its drives, for the
 * authors of machine emulators.
 *
 * A C header, usable from C and C++. The host creates drives, attaches them
 * to the controller's four unit slots, maps its port accesses onto the
 * register calls below and calls fdc_tick() at a steady rate of its choosing;
 * every delay is counted in ticks. Nothing here starts a thread, reads a
 * clock or allocates after fdc_new().
 *
 * Ownership: a constructor returns a pointer or NULL; a destructor takes the
 * address of the caller's pointer, frees the object and sets the pointer to
 * NULL. The controller never owns the drives attached to it.
 */
#ifndef FERRULE_765_H
#define FERRULE_765_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t fdc_byte;

/* ---------------------------------------------------------------- drives */

/* Result of every drive operation; the fd_* dispatch calls widen it to int. */
typedef int16_t fd_err_t;

#define FDERR_OK 0               /* success */
#define FDERR_SEEK_FAIL -1       /* no such cylinder or head on the medium */
#define FDERR_NO_ADDRESS_MARK -2 /* unformatted track, or no data mark */
#define FDERR_NO_DATA -3         /* sector not found */
#define FDERR_DATA_ERROR -4      /* CRC error or length mismatch; data still delivered */
#define FDERR_NO_SECTOR -5       /* ID missing or with the wrong cylinder or head */
#define FDERR_NOT_READY -6       /* no medium, motor off, or no such operation */
#define FDERR_READ_ONLY -7       /* write-protected, or a write or format failed */

/* Drive types (fd_type). They differ in how the image-backed drives step and
 * in two status lines:
 *                          double   track 0 with      write protect with
 *                          stepping motor off         no medium ready   */
#define FD_TYPE_PLAIN 0        /* no    follows head    set   (new drive) */
#define FD_TYPE_DOUBLESTEP 1   /* yes   follows head    set               */
#define FD_TYPE_TRACK0_MOTOR 2 /* no    clear           set               */
#define FD_TYPE_WP_MEDIUM 3    /* yes   follows head    clear             */
#define FD_TYPE_PROXY -1       /* a 9256 proxy drive, set on itself       */

/* Status lines of a drive, in the layout of status register 3. */
#define FD_ST3_FAULT 0x80
#define FD_ST3_WPROT 0x40
#define FD_ST3_READY 0x20
#define FD_ST3_TRACK0 0x10
#define FD_ST3_TWOSIDED 0x08

typedef struct floppy_drive FLOPPY_DRIVE;
typedef FLOPPY_DRIVE *FDRV_PTR;

/* A drive kind's operations. Every slot may be NULL; the dispatch calls then
 * answer a fixed default. On a sector read, *deleted says on entry which data
 * mark is asked for (0 normal, nonzero deleted) and is set on return to 1 when
 * the delivered sector carries the other mark, else 0. skip_deleted, mfm and
 * multi are the SK, MF and MT flags of the controller command. */
typedef struct floppy_drive_vtable {
    fd_err_t (*fdv_seek_cylinder)(FDRV_PTR fd, int cylinder);
    fd_err_t (*fdv_read_id)(FDRV_PTR fd, int head, int sector, fdc_byte *buf);
    fd_err_t (*fdv_read_sector)(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                                int *deleted, int skip_deleted, int mfm, int multi);
    fd_err_t (*fdv_read_track)(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte *buf, int *len);
    fd_err_t (*fdv_write_sector)(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len,
                                 int deleted, int skip_deleted, int mfm, int multi);
    fd_err_t (*fdv_format_track)(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler);
    fdc_byte (*fdv_drive_status)(FDRV_PTR fd);
    int (*fdv_isready)(FDRV_PTR fd);
    void (*fdv_eject)(FDRV_PTR fd);
    void (*fdv_set_datarate)(FDRV_PTR fd, fdc_byte rate);
    void (*fdv_reset)(FDRV_PTR fd);
    void (*fdv_destroy)(FDRV_PTR fd);
    int (*fdv_changed)(FDRV_PTR fd);
    /* As fdv_read_sector and fdv_write_sector, with the size code N of the
     * sector's ID: the drive matches the ID on C, H, R and N, so that two
     * sectors numbered alike but of different sizes are told apart. A kind
     * that leaves these empty is reached through the two slots above. */
    fd_err_t (*fdv_read_sector_n)(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf,
                                  int len, int *deleted, int skip_deleted, int mfm, int multi);
    fd_err_t (*fdv_write_sector_n)(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf,
                                   int len, int deleted, int skip_deleted, int mfm, int multi);
} FLOPPY_DRIVE_VTABLE;

/* The base record of every drive. A derived kind is a record whose first
 * member is this one. */
struct floppy_drive {
    const FLOPPY_DRIVE_VTABLE *fd_vtable; /* operations; also names the kind */
    int fd_type;                          /* FD_TYPE_*; set by the host */
    int fd_heads;                         /* heads of the mechanism (1 or 2); set by the host */
    int fd_cylinders;                     /* cylinders the mechanism can reach; set by the host */
    int fd_readonly;                      /* write-protect switch */
    int fd_changed;                       /* disc-change latch: set on eject, cleared by controller reset */
    int fd_motor;                         /* motor running; written only by the controller */
    int fd_cylinder;                      /* cylinder under the head; written by a successful seek */
};

/* The 9256 proxy: occupies a unit slot on behalf of another drive, which it
 * seeks and whose status it reports (always ready). */
typedef struct nc9_floppy_drive {
    FLOPPY_DRIVE nc9_base;
    FDRV_PTR nc9_fdd; /* the drive stood for, or NULL */
} NC9_FLOPPY_DRIVE;

/* Dispatch: each passes to the drive's slot; a NULL drive or an empty slot
 * answers FDERR_NOT_READY, 0, or nothing. */
int fd_seek_cylinder(FDRV_PTR fd, int cylinder);
int fd_read_id(FDRV_PTR fd, int head, int sector, fdc_byte *buf);
int fd_read_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len, int *deleted,
                   int skip_deleted, int mfm, int multi);
int fd_read_track(FDRV_PTR fd, int xcylinder, int xhead, int head, fdc_byte *buf, int *len);
int fd_write_sector(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, fdc_byte *buf, int len, int deleted,
                    int skip_deleted, int mfm, int multi);
/* The same with the ID's size code N (0-255) as well; N of -1 matches any
 * size, as the two calls above do. */
int fd_read_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                     int *deleted, int skip_deleted, int mfm, int multi);
int fd_write_sector_n(FDRV_PTR fd, int xcylinder, int xhead, int head, int sector, int n, fdc_byte *buf, int len,
                      int deleted, int skip_deleted, int mfm, int multi);
int fd_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler);
fdc_byte fd_drive_status(FDRV_PTR fd);
fdc_byte fd_isready(FDRV_PTR fd);
int fd_changed(FDRV_PTR fd); /* empty slot: the fd_changed latch */
void fd_eject(FDRV_PTR fd);  /* the slot, then always sets the change latch */
void fd_reset(FDRV_PTR fd);
void fd_set_datarate(FDRV_PTR fd, fdc_byte rate);

/* Allocates a drive record of `size` bytes (a derived record's whole size),
 * all zero, with the all-empty operation table; NULL when `size` is smaller
 * than FLOPPY_DRIVE or memory runs out. Derived kinds install their table. */
FDRV_PTR fd_inew(size_t size);
FDRV_PTR fd_new(void);           /* the generic drive: no medium, never ready */
FDRV_PTR fd_newnc9(FDRV_PTR fd); /* a 9256 proxy for `fd` (may be NULL) */
/* Ejects, runs the kind's destroy slot, frees, and nulls *fd. The drive a
 * proxy stands for is not destroyed with it. */
void fd_destroy(FDRV_PTR *fd);

int fd_gettype(FDRV_PTR fd);
void fd_settype(FDRV_PTR fd, int type);
int fd_getheads(FDRV_PTR fd);
void fd_setheads(FDRV_PTR fd, int heads);
int fd_getcyls(FDRV_PTR fd);
void fd_setcyls(FDRV_PTR fd, int cyls);
int fd_getreadonly(FDRV_PTR fd);
void fd_setreadonly(FDRV_PTR fd, int readonly);
int fd_getmotor(FDRV_PTR fd);
int fd_getcurcyl(FDRV_PTR fd);

FDRV_PTR fd9_getproxy(FDRV_PTR fd);             /* NULL unless fd is a proxy */
void fd9_setproxy(FDRV_PTR fd, FDRV_PTR proxy); /* ignored unless fd is a proxy */

/* ------------------------------------------------------------ controller */

#define FDC_CMD_BUFSIZE 20
#define FDC_EXEC_BUFSIZE 8192
#define FDC_RESULT_BUFSIZE 20

/* Main status register. */
#define FDC_MSR_RQM 0x80 /* ready for the processor: set in every state */
#define FDC_MSR_DIO 0x40 /* data flows from controller to processor */
#define FDC_MSR_EXM 0x20 /* execution phase (non-DMA) */
#define FDC_MSR_CB 0x10  /* a command is in progress */

typedef struct fdc_765 FDC_765;
typedef FDC_765 *FDC_PTR;

/* The interrupt line: level 1 asserts it, 0 releases it. */
typedef void (*FDC_ISR)(FDC_PTR fdc, int level);

/* The controller. The host may read these fields; it changes them only
 * through the calls below. */
struct fdc_765 {
    int fdc_interrupting;  /* pending interrupt: 0 none, 1 result, 2 execution byte, 4 seek end */
    int fdc_specify[2];    /* the parameter bytes of the last SPECIFY */
    int fdc_lastidread;    /* READ IDs since the last other drive command */
    int fdc_write_deleted; /* the write in progress writes a deleted-data mark */
    int fdc_cmd_id;        /* first byte of the current command; -1 when idle */
    int fdc_cmd_len;       /* command bytes still expected */
    int fdc_cmd_pos;       /* parameter bytes stored so far */
    fdc_byte fdc_cmd_buf[FDC_CMD_BUFSIZE];
    fdc_byte fdc_exec_buf[FDC_EXEC_BUFSIZE];
    int fdc_exec_len; /* execution-phase bytes still to move */
    int fdc_exec_pos; /* next execution-phase byte */
    fdc_byte fdc_result_buf[FDC_RESULT_BUFSIZE];
    int fdc_result_len;        /* result bytes still to be read */
    int fdc_result_pos;        /* next result byte */
    int fdc_terminal_count;    /* last level given to the terminal-count input */
    int fdc_isr_countdown;     /* ticks until the interrupt line rises; 0 when idle */
    int fdc_dor;               /* last DOR value; -1 when the machine has no DOR */
    FDRV_PTR fdc_dor_drive[4]; /* the drive each unit number reaches */
    int fdc_st0, fdc_st1, fdc_st2, fdc_st3;
    int fdc_mainstat;
    int fdc_curunit; /* unit of the current command */
    int fdc_curhead; /* head of the current command */
    FDC_ISR fdc_isr;
    FDRV_PTR fdc_drive[4]; /* attached drives; not owned */
    int fdc_pcn[4];        /* present cylinder of each unit, as SEEK and RECALIBRATE counted it */
    int fdc_run_done;      /* sectors a read or write has moved so far */
    int fdc_run_state;     /* where a read or write run stands (internal) */
    int fdc_trace;         /* the diagnostic threshold as the command started */
};

FDC_PTR fdc_new(void);          /* allocated and fully reset; NULL when out of memory */
void fdc_destroy(FDC_PTR *fdc); /* frees and nulls *fdc; drives are left alone */
/* Full reset: also forgets the drives, the callback and the DOR, which the
 * host attaches again. */
void fdc_reset(FDC_PTR fdc);

/* The chip's two registers and its terminal-count input.
 *
 * Accesses out of turn are harmless: a data-register write while the
 * controller is offering result bytes is ignored, and a read while it has no
 * byte to offer (idle or taking command bytes) returns 0xFF and changes
 * nothing; both still release a pending result or execution interrupt, as
 * every data-register access does. */
/* READ DATA, READ DELETED DATA and the two writes move a run of sectors: R,
 * R + 1, ... up to EOT (with MT set, on across to head 1), each of 128 << N
 * bytes, or DTL bytes when N is 0. The terminal count ends the run after the
 * sector in progress; a run that passes EOT without it ends abnormally with
 * "end of cylinder" in ST1, as on machines (the +3, the CPC) that leave the
 * input unconnected. A terminal count given straight after the last byte of
 * the EOT sector still ends it normally, as a DMA controller's does. A data
 * error ends the run once the bad sector's bytes have moved, and so does a
 * sector met with the other data mark while SK is clear.
 *
 * N of 6 or more moves at most 8192 bytes, the whole execution buffer; a
 * sector longer than that is cut there with a data error. READ TRACK moves
 * EOT sectors' worth of the track, at most 8192 bytes. An execution phase of
 * no bytes (a FORMAT of no sectors) ends as soon as it starts. */
void fdc_write_data(FDC_PTR fdc, fdc_byte value);
fdc_byte fdc_read_data(FDC_PTR fdc);
fdc_byte fdc_read_ctrl(FDC_PTR fdc);
void fdc_set_terminal_count(FDC_PTR fdc, fdc_byte value);

void fdc_set_motor(FDC_PTR fdc, fdc_byte running); /* bit i: motor of unit i */
void fdc_tick(FDC_PTR fdc);

/* The registers of a PC-style board. A negative DOR value declares that the
 * machine has none (the command's unit bits then choose the drive). */
void fdc_write_dor(FDC_PTR fdc, int value);
void fdc_write_drr(FDC_PTR fdc, fdc_byte value);
fdc_byte fdc_read_dir(FDC_PTR fdc);

fdc_byte fdc_readst0(FDC_PTR fdc);
fdc_byte fdc_readst1(FDC_PTR fdc);
fdc_byte fdc_readst2(FDC_PTR fdc);
fdc_byte fdc_readst3(FDC_PTR fdc);
int fdc_getunit(FDC_PTR fdc);
int fdc_gethead(FDC_PTR fdc);

void fdc_setisr(FDC_PTR fdc, FDC_ISR isr);
FDC_ISR fdc_getisr(FDC_PTR fdc);
void fdc_setdrive(FDC_PTR fdc, int unit, FDRV_PTR drive);
FDRV_PTR fdc_getdrive(FDC_PTR fdc, int unit);
/* Asks the drive whether it is ready and mirrors the answer in ST3 (0x20). */
int fdc_isready(FDC_PTR fdc, FDRV_PTR drive);

/* ------------------------------------------------------------ diagnostics */

/* Diagnostics carry a level from 0 (problems a user should see) to 7 (the
 * finest trace). Messages above the threshold are dropped before they are
 * formatted; the threshold starts at 1. Without a registered function they
 * go to standard error. */
typedef void (*fdcore_error_function_t)(int level, const char *format, va_list args);

/* Registers the host's sink (NULL restores standard error); returns the
 * previous one, NULL when it was the default. */
fdcore_error_function_t fdc_set_error_function(fdcore_error_function_t fn);
void fdc_set_error_level(int max_level);
int fdc_get_error_level(void);

#ifdef __cplusplus
}
#endif

/* ================================================== image-backed drives
 *
 * Two drive kinds that hold a real medium. Both open it only when the
 * controller asks whether the drive is ready with its motor running, keep it
 * open until the drive is ejected, renamed or destroyed, and forget the name
 * when the image will not open (the host then sets it again). Setting a name
 * ejects the old medium, so the change latch goes to 1.
 *
 * The DSK-file drive reads and writes CPCEMU DSK and Extended DSK files
 * itself. The library drive passes every operation to Plinth, so any image
 * type, compression or real drive Plinth opens can stand in a unit slot; it
 * is in the separate library fdc_plinth, and its record is declared only
 * where plinth.h can be found.
 */
#include <stdio.h>

#if defined(__has_include)
#if __has_include(<plinth.h>)
#include <plinth.h>
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FDD_FILENAME_MAX 4096 /* bytes of a drive's image name, the terminator included */

/* ------------------------------------------------------- DSK-file drive */

typedef struct dsk_floppy_drive {
    FLOPPY_DRIVE fdd;                    /* the base record */
    char fdd_filename[FDD_FILENAME_MAX]; /* image path; empty when none is set */
    FILE *fdd_fp;                        /* the open image, or NULL */
    fdc_byte fdd_disk_header[256];       /* the image's Disk-Info block */
    fdc_byte fdd_track_header[256];      /* Track-Info block loaded last; [0] == 0 when none */
} DSK_FLOPPY_DRIVE;

FDRV_PTR fd_newdsk(void); /* an empty DSK-file drive, or NULL */
/* Ejects, then takes at most FDD_FILENAME_MAX - 1 characters of `s`. Ignored
 * for any other kind of drive. */
void fdd_setfilename(FDRV_PTR fd, const char *s);
/* The name; for another kind of drive a text saying so. */
const char *fdd_getfilename(FDRV_PTR fd);
/* Creates (or truncates) the named file as a DSK image with no tracks, ready
 * to be formatted. 1 on success, 0 on failure. The drive opens it at the next
 * ready test. */
int fdd_new_dsk(FDRV_PTR fd);
/* The drive's status lines (its status operation); may open the image. */
fdc_byte fdd_drive_status(FDRV_PTR fd);

/* -------------------------------------------------------- library drive */

#ifdef PLINTH_H
typedef struct plinth_floppy_drive {
    FLOPPY_DRIVE fdl;                    /* the base record */
    char fdl_filename[FDD_FILENAME_MAX]; /* any name Plinth understands */
    const char *fdl_type;                /* Plinth driver to open with; NULL detects */
    const char *fdl_compress;            /* compression to open with; NULL detects */
    DSK_PDRIVER fdl_diskp;               /* the open image, or NULL */
    DSK_GEOMETRY fdl_diskg;              /* its geometry */
} PLINTH_FLOPPY_DRIVE;
#endif

FDRV_PTR fd_newldsk(void); /* an empty library drive, or NULL */
/* Empties the drive's name, type, compression and handle. It does not close
 * an open image: ejecting does that. It is also the drive's destroy routine. */
void fdl_reset(FDRV_PTR fd);
/* As for the DSK-file drive. Ejecting forgets the type and compression as
 * well, so set the name first and then the type and compression. The two
 * texts are not copied: keep them alive while the drive uses them. */
void fdl_setfilename(FDRV_PTR fd, const char *s);
const char *fdl_getfilename(FDRV_PTR fd);
void fdl_settype(FDRV_PTR fd, const char *s);
const char *fdl_gettype(FDRV_PTR fd);
void fdl_setcomp(FDRV_PTR fd, const char *s);
const char *fdl_getcomp(FDRV_PTR fd);
/* Creates an empty DSK image under the drive's name when no type is set
 * (with a type, or without a name, nothing happens). 0 on success, else an
 * FDERR_* code: the opposite convention to fdd_new_dsk. */
int fdl_new_dsk(FDRV_PTR fdl);
/* The data-rate register's code (0 500k, 1 300k, 2 250k, 3 1M). */
void fdl_set_datarate(FDRV_PTR fd, fdc_byte rate);

#ifdef __cplusplus
}
#endif

#endif /* FERRULE_765_H */
