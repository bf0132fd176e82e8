// The Win32 floppy driver on the Windows 95 family: VWIN32 runs DOS IOCTLs
// (interrupt 21h) and BIOS disc calls (interrupt 13h) for us, one sector or
// track at a time, on a logical volume we keep locked.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "drvwin.h"

namespace {

using namespace plinth::win;

constexpr char VWIN32_DEVICE[] = "\\\\.\\vwin32";

// DOS IOCTL functions (AX) and generic block-device requests (CX).
constexpr uint32_t IOCTL_IS_REMOTE = 0x4409, IOCTL_GENERIC = 0x440D;
constexpr uint32_t GET_MEDIA_ID = 0x0866, LOCK_VOLUME = 0x084A, UNLOCK_VOLUME = 0x086A;
constexpr uint32_t DRIVE_IS_REMOTE = 0x1000;  // DX bit of IOCTL 4409h
// The media ID block: info level, serial number, volume label, then the
// file system's type in 8 characters.
constexpr size_t MEDIA_ID_BYTES = 25, MEDIA_FSTYPE = 17;

// BIOS functions (AH).
constexpr uint32_t BIOS_READ = 0x02, BIOS_WRITE = 0x03, BIOS_FORMAT = 0x05, BIOS_DISK_TYPE = 0x15,
                   BIOS_CHANGE_STATUS = 0x16;

constexpr unsigned char ST3_READY = 0x20, ST3_WRITE_PROTECT = 0x40;

W32FLOPPY_DSK_DRIVER *self_of(DSK_DRIVER *d) { return plinth::as<W32FLOPPY_DSK_DRIVER>(d, dc_w32vwin); }

uint8_t ah(const Regs &r) { return uint8_t(r.eax >> 8); }

// One VWIN32 request; the carry flag is set beforehand, and a request the
// service ran clears it.
bool call(Handle h, uint32_t service, Regs *r, void *buffer = nullptr, AddressIn reg = AddressIn::EBX) {
    r->flags = CARRY_FLAG;
    return api().vwin32(h, service, r, buffer, reg) && !(r->flags & CARRY_FLAG);
}

dsk_err_t bios_error(uint8_t status) {
    switch (status) {
        case 0x00: return DSKE_OK;
        case 0x01: return DSKE_BAD_PARAMETER;
        case 0x02: return DSKE_NO_ADDRESS_MARK;
        case 0x03: return DSKE_READ_ONLY;
        case 0x04: return DSKE_NO_DATA;
        case 0x06: return DSKE_DISC_CHANGED;
        case 0x08:
        case 0x09: return DSKE_OVERRUN;
        case 0x0C:
        case 0x40: return DSKE_SEEK_FAIL;
        case 0x10: return DSKE_DATA_ERROR;
        case 0x20: return DSKE_CONTROLLER_FAILED;
        case 0x31:
        case 0x80: return DSKE_NOT_READY;
        default: return DSKE_UNKNOWN;
    }
}

// A BIOS call on one place of the disc: DL the drive, CH the cylinder,
// CL the sector, DH the head, ES:BX the buffer.
dsk_err_t bios(W32FLOPPY_DSK_DRIVER *w, uint32_t ax, dsk_pcyl_t cylinder, dsk_phead_t head, dsk_psect_t sector,
               void *buffer) {
    Regs r{};
    r.eax = ax;
    r.ecx = uint32_t(cylinder & 0xFF) << 8 | (sector & 0xFF);
    r.edx = uint32_t(head & 0xFF) << 8 | ((w->w32_drive - 1) & 0xFF);
    r.flags = CARRY_FLAG;
    if (!api().vwin32(w->w32_device, VWIN32_INT13, &r, buffer, AddressIn::EBX)) return DSKE_SYSTEM;
    return (r.flags & CARRY_FLAG) ? bios_error(ah(r)) : DSKE_OK;
}

dsk_err_t dos_lock(W32FLOPPY_DSK_DRIVER *w, uint32_t level, uint32_t permissions) {
    Regs r{};
    r.eax = IOCTL_GENERIC;
    r.ebx = level << 8 | w->w32_drive;
    r.ecx = LOCK_VOLUME;
    r.edx = permissions;
    return call(w->w32_device, VWIN32_DOS_IOCTL, &r) ? DSKE_OK : DSKE_ACCESS_DENIED;
}

void dos_unlock(W32FLOPPY_DSK_DRIVER *w) {
    Regs r{};
    r.eax = IOCTL_GENERIC;
    r.ebx = w->w32_drive;
    r.ecx = UNLOCK_VOLUME;
    call(w->w32_device, VWIN32_DOS_IOCTL, &r);
}

dsk_err_t give_up(W32FLOPPY_DSK_DRIVER *w, dsk_err_t err) {
    api().close_handle(w->w32_device);
    w->w32_device = INVALID_HANDLE;
    return err;
}

dsk_err_t vwin_close(DSK_DRIVER *d) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w) return DSKE_BAD_POINTER;
    if (w->w32_device == INVALID_HANDLE) return DSKE_OK;
    dos_unlock(w);
    const bool ok = api().close_handle(w->w32_device);
    w->w32_device = INVALID_HANDLE;
    return ok ? DSKE_OK : DSKE_SYSTEM;
}

// The BIOS moves a sector of the size its own drive parameters give, which
// need not be the caller's; its transfers go through a buffer big enough for
// the largest sector a controller knows.
constexpr size_t BIOS_BUFFER = 16384;

dsk_err_t vwin_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                    dsk_psect_t sector) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !buf) return DSKE_BAD_POINTER;
    std::vector<uint8_t> data;
    if (!take_buffer(&data, std::max<size_t>(BIOS_BUFFER, g->dg_secsize))) return DSKE_NO_MEMORY;
    const dsk_err_t err = bios(w, BIOS_READ << 8 | 1, cylinder, head, sector, data.data());
    if (err == DSKE_OK) std::memcpy(buf, data.data(), g->dg_secsize);
    return err;
}

dsk_err_t vwin_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_psect_t sector) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !buf) return DSKE_BAD_POINTER;
    if (w->w32_readonly) return DSKE_READ_ONLY;
    std::vector<uint8_t> data;
    if (!take_buffer(&data, std::max<size_t>(BIOS_BUFFER, g->dg_secsize))) return DSKE_NO_MEMORY;
    std::memcpy(data.data(), buf, g->dg_secsize);
    return bios(w, BIOS_WRITE << 8 | 1, cylinder, head, sector, data.data());
}

dsk_err_t vwin_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_FORMAT *headers,
                      unsigned char) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !headers) return DSKE_BAD_POINTER;
    if (w->w32_readonly) return DSKE_READ_ONLY;
    // The address fields, C, H, R, N a sector; the BIOS fills the data
    // with its own byte.
    std::vector<uint8_t> ids;
    if (!take_buffer(&ids, 4 * size_t(g->dg_sectors))) return DSKE_NO_MEMORY;
    for (size_t i = 0; i < g->dg_sectors; ++i) {
        ids[4 * i + 0] = uint8_t(headers[i].fmt_cylinder);
        ids[4 * i + 1] = uint8_t(headers[i].fmt_head);
        ids[4 * i + 2] = uint8_t(headers[i].fmt_sector);
        ids[4 * i + 3] = dsk_get_psh(headers[i].fmt_secsize);
    }
    return bios(w, BIOS_FORMAT << 8 | (g->dg_sectors & 0xFF), cylinder, head, 0, ids.data());
}

// The BIOS cannot read an ID field, so the sector numbers the usual formats
// start from are tried in turn: 1 (PC, +3), 0x41 (CPC system), 0xC1 (CPC data).
dsk_err_t vwin_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_FORMAT *result) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !result) return DSKE_BAD_POINTER;
    if (g->dg_fm) return DSKE_NO_ADDRESS_MARK;
    std::vector<uint8_t> scratch;
    if (!take_buffer(&scratch, std::max<size_t>(BIOS_BUFFER, g->dg_secsize))) return DSKE_NO_MEMORY;
    dsk_err_t err = DSKE_OK;
    dsk_psect_t found = 0xC1;
    for (dsk_psect_t sector : {0x01u, 0x41u, 0xC1u}) {
        err = bios(w, BIOS_READ << 8 | 1, cylinder, head, sector, scratch.data());
        if (err == DSKE_OK) {
            found = sector;
            break;
        }
    }
    result->fmt_cylinder = cylinder;
    result->fmt_head = head;
    result->fmt_sector = found;
    result->fmt_secsize = g->dg_secsize;
    return err;
}

dsk_err_t vwin_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !g || !result) return DSKE_BAD_POINTER;
    if (w->w32_readonly) *result |= ST3_WRITE_PROTECT;
    Regs r{};
    r.eax = BIOS_DISK_TYPE << 8 | 0xFF;
    r.ecx = 0xFFFF;
    r.edx = (w->w32_drive - 1) & 0xFF;
    if (!call(w->w32_device, VWIN32_INT13, &r)) return DSKE_OK;
    if (ah(r) == 0) {  // no drive
        *result &= uint8_t(~ST3_READY);
    } else if (ah(r) == 2) {  // a drive that reports a disc change
        Regs c{};
        c.eax = BIOS_CHANGE_STATUS << 8;
        c.edx = (w->w32_drive - 1) & 0xFF;
        // The status comes back with the carry set when it is not "unchanged".
        call(w->w32_device, VWIN32_INT13, &c);
        if (ah(c) == 0x80) *result &= uint8_t(~ST3_READY);
    }
    return DSKE_OK;
}

}  // namespace

namespace plinth::w32floppy {

dsk_err_t vwin_open(DSK_DRIVER *d, const char *name) {
    W32FLOPPY_DSK_DRIVER *w = self_of(d);
    if (!w || !name) return DSKE_BAD_POINTER;
    w->w32_drive = uint32_t(std::toupper(static_cast<unsigned char>(name[0])) - 64);
    w->w32_device = api().create_file(VWIN32_DEVICE, 0, 0, W_OPEN_EXISTING, W_FILE_FLAG_DELETE_ON_CLOSE);
    if (w->w32_device == INVALID_HANDLE) return DSKE_REJECTED;

    Regs remote{};
    remote.eax = IOCTL_IS_REMOTE;
    remote.ebx = w->w32_drive;
    if (!call(w->w32_device, VWIN32_DOS_IOCTL, &remote)) return give_up(w, DSKE_REJECTED);

    // Network drives and CD drives are no floppies.
    uint8_t media[MEDIA_ID_BYTES] = {};
    Regs id{};
    id.eax = IOCTL_GENERIC;
    id.ebx = w->w32_drive;
    id.ecx = GET_MEDIA_ID;
    if (call(w->w32_device, VWIN32_DOS_IOCTL, &id, media, AddressIn::EDX)) {
        const char *fstype = reinterpret_cast<const char *>(media + MEDIA_FSTYPE);
        if (!std::strncmp(fstype, "CDROM", 5) || !std::strncmp(fstype, "CD001", 5) ||
            !std::strncmp(fstype, "CDAUDIO", 5))
            return give_up(w, DSKE_REJECTED);
    } else if ((id.eax & 0xFFFF) == 1 && (remote.edx & DRIVE_IS_REMOTE)) {
        return give_up(w, DSKE_REJECTED);
    }

    // Level 0 lets us write; failing that, level 1 with writes refused to
    // others at least lets us read.
    if (dos_lock(w, 0, 0) != DSKE_OK) {
        w->w32_readonly = 1;
        if (dos_lock(w, 1, 1) != DSKE_OK) return give_up(w, DSKE_ACCESS_DENIED);
    }
    return DSKE_OK;
}

}  // namespace plinth::w32floppy

extern "C" const DRV_CLASS dc_w32vwin = {
    .dc_selfsize = sizeof(W32FLOPPY_DSK_DRIVER),
    .dc_drvname = "floppy",
    .dc_description = plinth::w32floppy::kDescription,
    .dc_open = plinth::w32floppy::vwin_open,
    .dc_creat = plinth::w32floppy::vwin_open,
    .dc_close = vwin_close,
    .dc_read = vwin_read,
    .dc_write = vwin_write,
    .dc_format = vwin_format,
    .dc_getgeom = nullptr,
    .dc_secid = vwin_secid,
    .dc_xseek = nullptr,
    .dc_status = vwin_status,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
