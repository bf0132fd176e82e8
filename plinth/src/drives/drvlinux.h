// The Linux floppy driver's handle record and its one seam: the kernel
// request, which tests replace to see the controller commands the driver
// builds without a drive.
#pragma once
#include "core/drv.h"

extern "C" {

extern const DRV_CLASS dc_floppy;

typedef struct {
    DSK_DRIVER lx_super;
    DSK_GEOMETRY lx_geom;        // last given to the kernel; all zero after open
    int32_t lx_fd;               // -1 when closed
    int32_t lx_readonly;         // the device opened only for reading
    int32_t lx_forcehead;        // -1: the head of each call; 0 or 1: always this head
    int32_t lx_doublestep;       // step twice per cylinder (40-track disc, 80-track drive)
    uint32_t lx_cylinder;        // cylinder of the last good command; ~0 forces a seek
    unsigned char lx_status[4];  // ST0, ST1, ST2 and the next result byte
    uint32_t lx_unit;            // the drive's unit-select bits on its controller
} LINUX_DSK_DRIVER;

}  // extern "C"

namespace plinth::floppy {

// ioctl(2) on the open device; null means the real call.
using IoctlFn = int (*)(int fd, unsigned long request, void *arg);
extern IoctlFn ioctl_hook;

}  // namespace plinth::floppy
