// The Windows calls the NT raw and Win32 floppy drivers make, as one table of
// functions. On Windows the table calls the system; elsewhere every call
// fails as on a machine without such devices. Tests put in a table of their
// own that plays the devices against a disc held in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "plinth.h"

namespace plinth::win {

using Handle = void *;
inline Handle const INVALID_HANDLE = reinterpret_cast<Handle>(intptr_t(-1));

// Values of the file-open call (the names carry a W_ so that they never meet
// the system header's macros).
constexpr uint32_t W_GENERIC_READ = 0x80000000, W_GENERIC_WRITE = 0x40000000;
constexpr uint32_t W_FILE_SHARE_READ = 1, W_FILE_SHARE_WRITE = 2;
constexpr uint32_t W_OPEN_EXISTING = 3;
constexpr uint32_t W_FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

// Host error numbers the drivers tell apart.
constexpr uint32_t W_ERROR_INVALID_FUNCTION = 1, W_ERROR_FILE_NOT_FOUND = 2, W_ERROR_PATH_NOT_FOUND = 3,
                   W_ERROR_ACCESS_DENIED = 5, W_ERROR_WRITE_PROTECT = 19, W_ERROR_NOT_READY = 21, W_ERROR_CRC = 23,
                   W_ERROR_IO_DEVICE = 1117, W_ERROR_FLOPPY_ID_MARK_NOT_FOUND = 1122,
                   W_ERROR_FLOPPY_WRONG_CYLINDER = 1123;

// The system's disc and volume control requests.
constexpr uint32_t W_IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
constexpr uint32_t W_IOCTL_DISK_FORMAT_TRACKS = 0x0007C018;
constexpr uint32_t W_IOCTL_DISK_CHECK_VERIFY = 0x00074800;
constexpr uint32_t W_FSCTL_LOCK_VOLUME = 0x00090018;
constexpr uint32_t W_FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr uint32_t W_FSCTL_DISMOUNT_VOLUME = 0x00090020;

// Drive geometry as the geometry request returns it: cylinders (64 bits),
// medium type, tracks per cylinder, sectors per track, bytes per sector.
constexpr size_t kDiskGeometryBytes = 24;
// The format request's parameters: medium type, first and last cylinder,
// first and last head, each 32 bits.
constexpr size_t kFormatParametersBytes = 20;

// VWIN32's register block and its two services.
struct Regs {
    uint32_t ebx, edx, ecx, eax, edi, esi, flags;
};
constexpr uint32_t VWIN32_DOS_IOCTL = 1;  // interrupt 21h, function 44h
constexpr uint32_t VWIN32_INT13 = 4;      // BIOS disc services
constexpr uint32_t CARRY_FLAG = 1;
// Which register carries a call's buffer address.
enum class AddressIn { EBX, EDX };

struct Api {
    Handle (*create_file)(const char *name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);
    bool (*close_handle)(Handle h);
    // `in` is only read; for the raw controller's writes `out` carries the
    // sector to the drive.
    bool (*device_io_control)(Handle h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                              uint32_t *returned);
    // Moves the file pointer to `offset` bytes from the start.
    bool (*set_file_pointer)(Handle h, int64_t offset);
    bool (*read_file)(Handle h, void *buf, uint32_t len, uint32_t *got);
    bool (*write_file)(Handle h, const void *buf, uint32_t len, uint32_t *put);
    uint32_t (*last_error)();
    // The host's version number; its top bit marks the Windows 95 family.
    uint32_t (*version)();
    // The system's text for an error number, always terminated.
    void (*error_text)(uint32_t error, char *buf, size_t cap);
    // A VWIN32 request: `buffer`'s address goes into the register named.
    bool (*vwin32)(Handle h, uint32_t code, Regs *regs, void *buffer, AddressIn reg);
};

// The table in use: the host's, or the one a test put in.
const Api &api();
// Puts in a table (null: the host's again).
void set_api(const Api *table);

// The controller-level host errors of floppy requests, as library codes;
// DSKE_UNKNOWN for any other.
dsk_err_t floppy_error(uint32_t error);

// A zeroed transfer buffer of n bytes; false when there is no memory.
inline bool take_buffer(std::vector<uint8_t> *buf, size_t n) {
    try {
        buf->assign(n, 0);
        return true;
    } catch (const std::bad_alloc &) { return false; }
}

}  // namespace plinth::win
