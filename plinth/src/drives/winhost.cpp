// The host's side of the Windows call table: the system's calls on Windows,
// and on other hosts calls that all fail as where no such device exists.
#include "winhost.h"

#include <cstdio>

#ifdef _WIN32
// Keeps windows.h from pulling in the system's rpc.h, which our own shadows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#endif

namespace plinth::win {

namespace {

#ifdef _WIN32

// The header writes these numbers out by hand so that it needs no system header; each assertion
// stops the Windows build if one differs from the system's own value.
static_assert(W_GENERIC_READ == GENERIC_READ && W_GENERIC_WRITE == GENERIC_WRITE);
static_assert(W_FILE_SHARE_READ == FILE_SHARE_READ && W_FILE_SHARE_WRITE == FILE_SHARE_WRITE);
static_assert(W_OPEN_EXISTING == OPEN_EXISTING && W_FILE_FLAG_DELETE_ON_CLOSE == FILE_FLAG_DELETE_ON_CLOSE);
static_assert(W_ERROR_INVALID_FUNCTION == ERROR_INVALID_FUNCTION && W_ERROR_ACCESS_DENIED == ERROR_ACCESS_DENIED &&
              W_ERROR_WRITE_PROTECT == ERROR_WRITE_PROTECT && W_ERROR_NOT_READY == ERROR_NOT_READY &&
              W_ERROR_CRC == ERROR_CRC && W_ERROR_IO_DEVICE == ERROR_IO_DEVICE &&
              W_ERROR_FLOPPY_ID_MARK_NOT_FOUND == ERROR_FLOPPY_ID_MARK_NOT_FOUND &&
              W_ERROR_FLOPPY_WRONG_CYLINDER == ERROR_FLOPPY_WRONG_CYLINDER);
static_assert(W_IOCTL_DISK_GET_DRIVE_GEOMETRY == IOCTL_DISK_GET_DRIVE_GEOMETRY &&
              W_IOCTL_DISK_FORMAT_TRACKS == IOCTL_DISK_FORMAT_TRACKS &&
              W_IOCTL_DISK_CHECK_VERIFY == IOCTL_DISK_CHECK_VERIFY);
static_assert(W_FSCTL_LOCK_VOLUME == FSCTL_LOCK_VOLUME && W_FSCTL_UNLOCK_VOLUME == FSCTL_UNLOCK_VOLUME &&
              W_FSCTL_DISMOUNT_VOLUME == FSCTL_DISMOUNT_VOLUME);
// The drivers encode these records byte by byte; the system lays them out so.
static_assert(sizeof(DISK_GEOMETRY) == kDiskGeometryBytes && offsetof(DISK_GEOMETRY, MediaType) == 8 &&
              offsetof(DISK_GEOMETRY, TracksPerCylinder) == 12 && offsetof(DISK_GEOMETRY, SectorsPerTrack) == 16 &&
              offsetof(DISK_GEOMETRY, BytesPerSector) == 20);
// Five 32-bit fields make 20 bytes. Only the size is checked here, not the place of each field.
static_assert(sizeof(FORMAT_PARAMETERS) == kFormatParametersBytes);

// A failed open returns the system's INVALID_HANDLE_VALUE, which is -1 like INVALID_HANDLE, so
// callers compare against that and not against null.
Handle host_create_file(const char *name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
    return ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

bool host_close_handle(Handle h) { return ::CloseHandle(h) != 0; }

bool host_device_io_control(Handle h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                            uint32_t *returned) {
    // With no OVERLAPPED structure the system requires somewhere to store the count, so a local
    // takes it and the caller's `returned` may be null.
    DWORD got = 0;
    const BOOL ok = ::DeviceIoControl(h, code, const_cast<void *>(in), inlen, out, outlen, &got, nullptr);
    if (returned) *returned = got;
    return ok != 0;
}

// The offset is absolute and 64 bits wide. Seeking past the end of an ordinary file succeeds, so
// true does not prove there is data at that place.
bool host_set_file_pointer(Handle h, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// A read that meets the end of a file succeeds with a short or zero count, so callers must compare
// `*got` with `len` as well as test the result. Unlike `returned` above, `got` must not be null.
bool host_read_file(Handle h, void *buf, uint32_t len, uint32_t *got) {
    DWORD n = 0;
    const BOOL ok = ::ReadFile(h, buf, len, &n, nullptr);
    *got = n;
    return ok != 0;
}

bool host_write_file(Handle h, const void *buf, uint32_t len, uint32_t *put) {
    DWORD n = 0;
    const BOOL ok = ::WriteFile(h, buf, len, &n, nullptr);
    *put = n;
    return ok != 0;
}

// Ask straight after the failing call: a later system call on the same thread may overwrite the
// number.
uint32_t host_last_error() { return ::GetLastError(); }

// The Windows 95 family sets the top bit; newer systems answer through the
// version helpers but still never set it.
uint32_t host_version() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Returned unmasked, so that callers can test bit 31 themselves.
    return ::GetVersion();
#pragma GCC diagnostic pop
}

void host_error_text(uint32_t error, char *buf, size_t cap) {
    // Without room for even the terminator nothing can be written, and the trimming below would
    // scan an unterminated buffer.
    if (!cap) return;
    // No insert arguments are passed, so markers such as %1 in a message must be left as they
    // stand.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf,
                                     DWORD(cap), nullptr);
    // Zero means no text was stored, either because the number is unknown or because the buffer is
    // too small; the number itself then serves, cut to fit `cap`.
    if (!n) std::snprintf(buf, cap, "error %lu", static_cast<unsigned long>(error));
    // The system's texts end with a line break.
    for (size_t len = std::strlen(buf); len && (buf[len - 1] == '\n' || buf[len - 1] == '\r');) buf[--len] = 0;
}

// VWIN32 exists only on the 32-bit systems of the 95 family, where a flat
// address fits a register.
bool host_vwin32(Handle h, uint32_t code, Regs *regs, void *buffer, AddressIn reg) {
    const auto address = uint32_t(reinterpret_cast<uintptr_t>(buffer));
    // Without a buffer both registers keep the caller's values. With one, the named register is
    // overwritten, so a DOS request that has its drive number in EBX must pass the buffer in EDX.
    if (buffer) (reg == AddressIn::EBX ? regs->ebx : regs->edx) = address;
    // The order is fixed by VWIN32's register block, with EBX first and EAX fourth, and matches
    // the fields of Regs. The same 28 bytes serve as input and output.
    DWORD block[7] = {regs->ebx, regs->edx, regs->ecx, regs->eax, regs->edi, regs->esi, regs->flags};
    DWORD got = 0;
    const BOOL ok = ::DeviceIoControl(h, code, block, sizeof block, block, sizeof block, &got, nullptr);
    *regs = Regs{block[0], block[1], block[2], block[3], block[4], block[5], block[6]};
    // True says only that the request was carried out by the device; a failure of the DOS or BIOS
    // function itself shows in the carry flag of `regs->flags`.
    return ok != 0;
}

#else

// No such device here: every open fails as a missing file does.
Handle host_create_file(const char *, uint32_t, uint32_t, uint32_t, uint32_t) { return INVALID_HANDLE; }
bool host_close_handle(Handle) { return false; }
bool host_device_io_control(Handle, uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *) { return false; }
bool host_set_file_pointer(Handle, int64_t) { return false; }
// The comma operator clears the count before yielding false, so a caller that looks at the count
// finds 0.
bool host_read_file(Handle, void *, uint32_t, uint32_t *got) { return *got = 0, false; }
bool host_write_file(Handle, const void *, uint32_t, uint32_t *put) { return *put = 0, false; }
uint32_t host_last_error() { return W_ERROR_FILE_NOT_FOUND; }
// With the top bit clear, the host does not pass for one of the Windows 95 family.
uint32_t host_version() { return 0; }
void host_error_text(uint32_t error, char *buf, size_t cap) {
    if (cap) std::snprintf(buf, cap, "error %u", unsigned(error));
}
// The registers stay untouched, so a carry flag the caller set beforehand is still set.
bool host_vwin32(Handle, uint32_t, Regs *, void *, AddressIn) { return false; }

#endif

// Designated initialisers must follow the order of the fields in Api, and a field left out would
// be a null pointer to call.
const Api host = {
    .create_file = host_create_file,
    .close_handle = host_close_handle,
    .device_io_control = host_device_io_control,
    .set_file_pointer = host_set_file_pointer,
    .read_file = host_read_file,
    .write_file = host_write_file,
    .last_error = host_last_error,
    .version = host_version,
    .error_text = host_error_text,
    .vwin32 = host_vwin32,
};

// One pointer for the whole process, with no locking. It starts at the host's table, so it is
// never null.
const Api *current = &host;

}  // namespace

const Api &api() { return *current; }

// Keeps the pointer and not a copy, so the table must outlive its use. Handles belong to the table
// that opened them; swap tables only while no drive is open.
void set_api(const Api *table) { current = table ? table : &host; }

dsk_err_t floppy_error(uint32_t error) {
    switch (error) {
        case W_ERROR_WRITE_PROTECT: return DSKE_READ_ONLY;
        case W_ERROR_NOT_READY: return DSKE_NOT_READY;
        case W_ERROR_CRC: return DSKE_DATA_ERROR;
        case W_ERROR_IO_DEVICE: return DSKE_OVERRUN;
        case W_ERROR_FLOPPY_ID_MARK_NOT_FOUND: return DSKE_NO_ADDRESS_MARK;
        case W_ERROR_FLOPPY_WRONG_CYLINDER: return DSKE_SEEK_FAIL;
        // Also reached by W_ERROR_ACCESS_DENIED and W_ERROR_INVALID_FUNCTION, so a caller that
        // treats those apart must test for them first.
        default: return DSKE_UNKNOWN;
    }
}

}  // namespace plinth::win
