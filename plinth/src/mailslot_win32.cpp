// Mailslots on Windows: the system's own. A slot's handle travels in the
// int the interface uses, as the system's 32-bit-significant handles allow.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

#include "mailslot.h"

namespace plinth::mailslot {

namespace {

// Replies never exceed what a request packet's answer can hold.
constexpr DWORD MAX_MESSAGE = 16384;

HANDLE handle_of(int fd) { return LongToHandle(fd); }

}  // namespace

dsk_err_t create(const std::string &name, int *fd) {
    const HANDLE h = ::CreateMailslotA(name.c_str(), MAX_MESSAGE, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_ALREADY_EXISTS ? DSKE_REJECTED : DSKE_SYSTEM;
    *fd = HandleToLong(h);
    return DSKE_OK;
}

dsk_err_t open(const std::string &name, int *fd) {
    const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DSKE_SYSTEM;
    *fd = HandleToLong(h);
    return DSKE_OK;
}

dsk_err_t write(int fd, const unsigned char *bytes, size_t n) {
    DWORD put = 0;
    if (!::WriteFile(handle_of(fd), bytes, DWORD(n), &put, nullptr)) return DSKE_SYSTEM;
    return put == n ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t read(int fd, unsigned char *buf, size_t cap, size_t *len, int timeout_ms) {
    *len = 0;
    const HANDLE h = handle_of(fd);
    if (!::SetMailslotInfo(h, timeout_ms < 0 ? MAILSLOT_WAIT_FOREVER : DWORD(timeout_ms))) return DSKE_SYSTEM;
    // A message longer than the buffer is read whole and cut, as elsewhere.
    std::vector<unsigned char> whole(MAX_MESSAGE > cap ? MAX_MESSAGE : cap);
    DWORD got = 0;
    if (!::ReadFile(h, whole.data(), DWORD(whole.size()), &got, nullptr))
        return ::GetLastError() == ERROR_SEM_TIMEOUT ? DSKE_OK : DSKE_SYSTEM;
    *len = got < cap ? got : cap;
    for (size_t i = 0; i < *len; ++i) buf[i] = whole[i];
    return DSKE_OK;
}

// A slot goes when its last handle closes; the name needs no removal.
void close(int fd, const std::string &) {
    if (fd != -1) ::CloseHandle(handle_of(fd));
}

}  // namespace plinth::mailslot
#endif
