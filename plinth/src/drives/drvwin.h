// The Windows floppy drivers: "ntwdm" (fdrawcmd, controller level) and
// "floppy" (drive letters). The latter's class holds only open and create;
// an open binds the handle to the class of the way it found to the drive,
// and each way lives in a module of its own.
#pragma once
#include "core/drv.h"
#include "winhost.h"

extern "C" {

extern const DRV_CLASS dc_ntwdm;
extern const DRV_CLASS dc_w32floppy;
extern const DRV_CLASS dc_w32server;  // through the floppy server's mailslot
extern const DRV_CLASS dc_w32volume;  // NT: the volume device, \\.\A:
extern const DRV_CLASS dc_w32vwin;    // 95 family: VWIN32's DOS and BIOS calls

// One handle record serves every way. The floppy server's way keeps its
// mailslots and the server's handle in the transport behind dr_remote_link.
typedef struct {
    DSK_DRIVER w32_super;
    int32_t w32_readonly;            // the volume opened or locked for reading only
    uint32_t w32_drive;              // VWIN32: the drive number, A: = 1
    plinth::win::Handle w32_device;  // the volume device or VWIN32
} W32FLOPPY_DSK_DRIVER;

}  // extern "C"

namespace plinth::w32floppy {

// Each opens drive `name` ("A:") with the handle already bound to its class.
dsk_err_t server_open(DSK_DRIVER *self, const char *name);
dsk_err_t volume_open(DSK_DRIVER *self, const char *name);
dsk_err_t vwin_open(DSK_DRIVER *self, const char *name);

// The one description every way's class carries.
inline constexpr char kDescription[] = "Win32 floppy driver";

}  // namespace plinth::w32floppy
