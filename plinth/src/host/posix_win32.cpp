// The POSIX file calls of posix_win32.h, on the Win32 handle behind a
// run-time descriptor.
#include "posix_win32.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// ReadFile and WriteFile with an offset move the handle's position, so it is
// put back afterwards, as a POSIX caller expects.
template <class Transfer> ssize_t at_offset(int fd, off_t offset, Transfer transfer) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || offset < 0) {
        errno = EBADF;
        return -1;
    }
    // -1 when the descriptor cannot seek; the restore below is then skipped.
    const __int64 was = _lseeki64(fd, 0, SEEK_CUR);
    OVERLAPPED at{};
    // The offset goes over in two halves: 0x140000000 gives Offset 0x40000000 and OffsetHigh 1.
    // Widening first keeps the shift by 32 defined even for a 32-bit off_t.
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD moved = 0;
    const BOOL ok = transfer(h, &moved, &at);
    // Fetched before the seek below, which could replace the thread's last error.
    const DWORD why = ok ? 0 : GetLastError();
    if (was >= 0) _lseeki64(fd, was, SEEK_SET);
    if (ok) return ssize_t(moved);
    // A positioned read at or past the end fails with this code; POSIX reports it as 0 bytes.
    if (why == ERROR_HANDLE_EOF) return 0;
    errno = why == ERROR_ACCESS_DENIED ? EBADF : EIO;
    return -1;
}

// One call moves at most what a DWORD counts.
DWORD capped(size_t count) { return count > 0x40000000u ? 0x40000000u : DWORD(count); }

}  // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    // A count above 0x40000000 gives a short transfer, so callers must loop on the returned
    // length.
    return at_offset(
        fd, offset, [&](HANDLE h, DWORD *moved, OVERLAPPED *at) { return ReadFile(h, buf, capped(count), moved, at); });
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    return at_offset(fd, offset, [&](HANDLE h, DWORD *moved, OVERLAPPED *at) {
        return WriteFile(h, buf, capped(count), moved, at);
    });
}

extern "C" int fsync(int fd) { return _commit(fd); }

extern "C" char *realpath(const char *path, char *resolved) {
    return resolved ? _fullpath(resolved, path, _MAX_PATH) : _fullpath(nullptr, path, 0);
}

extern "C" int replace_file(const char *from, const char *to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails. Failure leaves errno alone;
    // the reason is in GetLastError.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

extern "C" void errno_from_last_error(void) {
    // Call this straight after the failed call, before another Win32 call replaces the code.
    // Access denied is EACCES here, but EBADF in at_offset, where the file is already open.
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_SHARING_VIOLATION: errno = EBUSY; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
        default: errno = EIO; break;
    }
}
