// Mailslots on Windows: the host's own, named "\\.\mailslot\NAME". A
// slot's HANDLE travels as an int, which holds every handle value Windows
// hands out.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "mailslot.h"
#include "host/posix_win32.h"

namespace plinth::mailslot {

namespace {

constexpr DWORD kMaxMessage = 0x4000;

HANDLE handle(int fd) { return reinterpret_cast<HANDLE>(intptr_t(fd)); }
int descriptor(HANDLE h) { return int(reinterpret_cast<intptr_t>(h)); }

}  // namespace

dsk_err_t create(const std::string &name, int *fd) {
    const HANDLE h = CreateMailslotA(name.c_str(), kMaxMessage, MAILSLOT_WAIT_FOREVER, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ALREADY_EXISTS) return DSKE_REJECTED;
        errno_from_last_error();
        return DSKE_SYSTEM;
    }
    *fd = descriptor(h);
    return DSKE_OK;
}

dsk_err_t open(const std::string &name, int *fd) {
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno_from_last_error();
        return DSKE_SYSTEM;
    }
    *fd = descriptor(h);
    return DSKE_OK;
}

dsk_err_t write(int fd, const unsigned char *bytes, size_t n) {
    DWORD put = 0;
    if (n > MAXDWORD || !WriteFile(handle(fd), bytes, DWORD(n), &put, nullptr)) return DSKE_SYSTEM;
    return put == n ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t read(int fd, unsigned char *buf, size_t cap, size_t *len, int timeout_ms) {
    *len = 0;
    const HANDLE h = handle(fd);
    if (!SetMailslotInfo(h, timeout_ms < 0 ? MAILSLOT_WAIT_FOREVER : DWORD(timeout_ms))) return DSKE_SYSTEM;
    // The host refuses to read a message into a smaller buffer, so it is
    // read whole and then cut, as the caller expects.
    std::vector<unsigned char> message(kMaxMessage);
    DWORD got = 0;
    if (!ReadFile(h, message.data(), DWORD(message.size()), &got, nullptr))
        return GetLastError() == ERROR_SEM_TIMEOUT ? DSKE_OK : DSKE_SYSTEM;
    *len = got < cap ? got : cap;
    std::copy_n(message.begin(), *len, buf);
    return DSKE_OK;
}

void close(int fd, const std::string &) {
    if (fd != -1) CloseHandle(handle(fd));
}

}  // namespace plinth::mailslot
