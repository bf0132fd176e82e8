// Inside the link library: the driver table, the device allocator and the
// records of the file, pipe and port drivers.
#pragma once
#include <tether.h>

#include <cstdio>

extern "C" {
extern const TT_VTBL ttv_parfile;
extern const TT_VTBL ttv_parpipe;
extern const TT_VTBL ttv_parport;
extern const TT_VTBL ttv_parsocket;
}

// The driver of that name (the first of the table for a null name), or null.
const TT_VTBL *tt_clazz(const char *drvname);
// A zeroed record of the driver's size with the base filled in; null when an
// allocation fails. tt_free releases it and its copy of the file name.
TT_PDEV tt_alloc(const TT_VTBL *clazz, const char *filename);
void tt_free(TT_PDEV dev);

// parfile, and parpipe on the same record: output goes to a stdio stream.
struct tt_parfile {
    TT_DEVICE ttpf_base;
    std::FILE *ttpf_fp;  // null when closed
    int ttpf_latch;      // the byte tt_isend latched for the next strobe, -1 when none
};

// parpipe borrows every operation of parfile but open and close.
bool ttpf_owns(TT_PDEV dev);
tt_error_t ttpf_flush(TT_PDEV dev);
tt_error_t ttpf_send(TT_PDEV dev, uint8_t b);
tt_error_t ttpf_send_byte(TT_PDEV dev, uint8_t b);
tt_error_t ttpf_sctl(TT_PDEV dev, uint32_t w);
tt_error_t ttpf_rctl_poll(TT_PDEV dev, uint32_t *w);

// parport: a Linux ppdev device.
struct tt_parport {
    TT_DEVICE ttpd_base;
    int ttpd_fd;  // -1 when closed
};

// LapLink crossing: data lines D0-D4 reach the peer's error, select,
// paper-out, acknowledge and busy inputs.
uint32_t tt_laplink_cross(uint8_t data);
