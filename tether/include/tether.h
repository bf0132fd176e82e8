/* tether.h: an emulated machine's parallel port joined to the outside world.
 *
 * A C header, usable from C and C++. A link is opened by a file name and a
 * driver name: "parfile" appends printer output to a file, "parpipe" feeds
 * it to a command, "parport" drives a real Linux ppdev port, and "parsocket"
 * joins two programs over a stream socket as if a cable ran between their
 * ports. On top of the driver primitives (tt_isend, tt_isctl, tt_irecv_*,
 * tt_irctl_*) stand the calls a program uses: plain and strobed bytes, line
 * reads by polling or by waiting for a change, the LapLink cable crossing and
 * the LocoLink two-bit protocol.
 *
 * Ownership: tt_open returns the device through the caller's pointer, which
 * stays NULL after any failure; tt_close frees it and sets the pointer to
 * NULL. Nothing here starts a thread; one thread uses a device at a time.
 */
#ifndef FERRULE_TETHER_H
#define FERRULE_TETHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every call. */
typedef int32_t tt_error_t;

#define TTERR_OK 0            /* success */
#define TTERR_NO_MEMORY -2    /* an allocation failed */
#define TTERR_BAD_PARAM -3    /* a null pointer, or a device of another driver */
#define TTERR_SYSTEM -4       /* a host call failed (errno tells more) */
#define TTERR_NOT_OPEN -7     /* the device is not open, or the peer hung up */
#define TTERR_PROTOCOL -13    /* the peer answered with the wrong packet or refused a value */
#define TTERR_NO_DRIVER -14   /* no driver of that name */
#define TTERR_UNSUPPORTED -15 /* the driver has no such operation */
#define TTERR_NOT_PARPORT -16 /* the file named is not a parallel port device */
#define TTERR_BAD_NAME -17    /* the file name has the wrong form for the driver */
#define TTERR_AGAIN -19       /* nothing to read yet (polling calls turn it into success) */
#define TTERR_BAD_HOST -20    /* a host name failed to resolve */

/* Cable type. An integer rather than an enum, so that any value a caller or
 * a peer passes can be held and refused. */
typedef int32_t TT_CABLE;
#define TT_CABLE_NORMAL 0  /* straight cable, the default */
#define TT_CABLE_LAPLINK 1 /* crossed cable: data lines D0-D4 reach the peer's status inputs */

/* Handshake lines in a 32-bit word: those the program drives ... */
#define TT_CTL_STROBE 0x01
#define TT_CTL_AUTOFEED 0x02
#define TT_CTL_SELECTIN 0x04
#define TT_CTL_INIT 0x08
/* ... and those it reads. */
#define TT_STAT_BUSY 0x100
#define TT_STAT_ACK 0x200
#define TT_STAT_PAPEROUT 0x400
#define TT_STAT_SELECT 0x800
#define TT_STAT_ERROR 0x1000

typedef struct tt_vtable TT_VTBL;

/* The base record of an open link; every driver's record begins with it. */
typedef struct tt_device {
    const TT_VTBL *ttd_clazz; /* the driver */
    char *ttd_filename;       /* the name given to tt_open, copied */
    uint8_t ttd_lastread;     /* the last data byte a poll read */
    uint32_t ttd_lastrctl;    /* the last status word a poll read */
    TT_CABLE ttd_cable;       /* TT_CABLE_NORMAL after open */
} TT_DEVICE;
typedef TT_DEVICE *TT_PDEV;

/* A driver. Any slot may be NULL; the calls then answer TTERR_UNSUPPORTED. */
struct tt_vtable {
    int ttv_datasize; /* size of the driver's device record */
    const char *ttv_drvname;
    const char *ttv_drvdesc;
    tt_error_t (*ttv_open)(TT_PDEV dev);
    tt_error_t (*ttv_close)(TT_PDEV dev);
    tt_error_t (*ttv_flush)(TT_PDEV dev);
    tt_error_t (*ttv_send)(TT_PDEV dev, uint8_t b);
    tt_error_t (*ttv_send_byte)(TT_PDEV dev, uint8_t b);
    tt_error_t (*ttv_recv_poll)(TT_PDEV dev, uint8_t *b);
    tt_error_t (*ttv_recv_wait)(TT_PDEV dev, uint8_t *b);
    tt_error_t (*ttv_sctl)(TT_PDEV dev, uint32_t w);
    tt_error_t (*ttv_rctl_poll)(TT_PDEV dev, uint32_t *w);
    tt_error_t (*ttv_rctl_wait)(TT_PDEV dev, uint32_t *w);
    tt_error_t (*ttv_set_cable)(TT_PDEV dev, TT_CABLE c);
    tt_error_t (*ttv_get_cable)(TT_PDEV dev, TT_CABLE *c);
};

/* Open and close. A NULL driver name takes the first driver, "parfile". */
tt_error_t tt_open(TT_PDEV *pdev, const char *filename, const char *drvname);
tt_error_t tt_close(TT_PDEV *pdev);

/* Driver primitives. The polls also store what they read in ttd_lastread and
 * ttd_lastrctl; the waits return when the value differs from that. */
tt_error_t tt_isend(TT_PDEV dev, uint8_t b);
tt_error_t tt_isctl(TT_PDEV dev, uint32_t w);
tt_error_t tt_flush(TT_PDEV dev);
tt_error_t tt_irecv_poll(TT_PDEV dev, uint8_t *b);
tt_error_t tt_irecv_wait(TT_PDEV dev, uint8_t *b);
tt_error_t tt_irctl_poll(TT_PDEV dev, uint32_t *w);
tt_error_t tt_irctl_wait(TT_PDEV dev, uint32_t *w);

/* A program's calls. tt_send also drives the lines with the byte over a
 * LapLink cable; tt_rctl_* add the data lines the cable crosses to status. */
tt_error_t tt_send(TT_PDEV dev, uint8_t b);
tt_error_t tt_sctl(TT_PDEV dev, uint32_t w);
tt_error_t tt_send_byte(TT_PDEV dev, uint8_t b);
tt_error_t tt_recv_poll(TT_PDEV dev, uint8_t *b);
tt_error_t tt_recv_wait(TT_PDEV dev, uint8_t *b);
tt_error_t tt_rctl_poll(TT_PDEV dev, uint32_t *w);
tt_error_t tt_rctl_wait(TT_PDEV dev, uint32_t *w);
tt_error_t tt_set_cable(TT_PDEV dev, TT_CABLE cable);
tt_error_t tt_get_cable(TT_PDEV dev, TT_CABLE *cable);

/* LocoLink: two-bit values (0 to 3) between a master and a slave joined by
 * a LapLink cable. A NULL value pointer reads the lines and stores nothing. */
tt_error_t tt_lsend(TT_PDEV dev, int master, uint8_t value);
tt_error_t tt_lrecv_poll(TT_PDEV dev, int master, uint8_t *value);
tt_error_t tt_lrecv_wait(TT_PDEV dev, int master, uint8_t *value);

/* Sleeps n microseconds (the strobe pulse and the waiting loops use it). */
void microsleep(unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
