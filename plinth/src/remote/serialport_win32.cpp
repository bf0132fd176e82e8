// Serial ports on Win32 comm calls: the port is opened unshared, given the
// settings of comm_settings() through a DCB and COMMTIMEOUTS, and moved with
// plain ReadFile and WriteFile, whose waits the time-outs bound.
#include "serialport.h"

#include "host/posix_win32.h"

namespace plinth::rpc {

static_assert(uint8_t(RtsControl::DISABLE) == RTS_CONTROL_DISABLE);
static_assert(uint8_t(RtsControl::HANDSHAKE) == RTS_CONTROL_HANDSHAKE);
static_assert(NOPARITY == 0 && ONESTOPBIT == 0 && DTR_CONTROL_DISABLE == 0);

namespace {

HANDLE handle(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

void apply_timeouts(HANDLE h, const CommSettings &c) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = c.read_interval;
    t.ReadTotalTimeoutMultiplier = c.read_per_byte;
    t.ReadTotalTimeoutConstant = c.read_constant;
    t.WriteTotalTimeoutMultiplier = c.write_per_byte;
    t.WriteTotalTimeoutConstant = c.write_constant;
    SetCommTimeouts(h, &t);
}

}  // namespace

PortHandle open_port(const char *device, const PortSpeed &speed, PortSettings *applied) {
    const HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno_from_last_error();
        return kNoPort;
    }
    const CommSettings c = comm_settings(speed);
    // Everything the settings do not name stays zero: DTR disabled, no
    // XON/XOFF, no error replacement.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = c.baud;
    dcb.fBinary = c.binary;
    dcb.fParity = c.parity_check;
    dcb.ByteSize = c.byte_size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop_bits;
    dcb.fOutxCtsFlow = c.cts_flow;
    dcb.fRtsControl = DWORD(c.rts);
    // Applied as the port allows; a port that takes no settings still moves
    // bytes.
    SetCommState(h, &dcb);
    apply_timeouts(h, c);
    // Stale input is dropped, output is not (see serialport.cpp).
    PurgeComm(h, PURGE_RXCLEAR);
    if (applied) *applied = dcb;
    return reinterpret_cast<PortHandle>(h);
}

bool close_port(PortHandle port) { return CloseHandle(handle(port)) != 0; }

PortLink::PortLink(PortHandle port, int read_constant_ms)
    : fd_(port), read_constant_(read_constant_ms > 0 ? read_constant_ms : kReadMsConstant) {
    apply_timeouts(handle(fd_), comm_settings(PortSpeed{}, read_constant_));
}

// A transfer that comes back short ran into its time-out; one that fails
// means the port itself has gone.
dsk_err_t PortLink::read(unsigned char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        const DWORD ask = DWORD(n - done > 0x10000 ? 0x10000 : n - done);
        if (!ReadFile(handle(fd_), buf + done, ask, &got, nullptr)) return down();
        if (got < ask) return DSKE_TIMEOUT;
        done += got;
    }
    return DSKE_OK;
}

dsk_err_t PortLink::write(const unsigned char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        DWORD put = 0;
        const DWORD ask = DWORD(n - done > 0x10000 ? 0x10000 : n - done);
        if (!WriteFile(handle(fd_), buf + done, ask, &put, nullptr)) {
            dropped_ = true;
            return DSKE_SYSTEM;
        }
        if (put < ask) return DSKE_TIMEOUT;
        done += put;
    }
    return DSKE_OK;
}

}  // namespace plinth::rpc
