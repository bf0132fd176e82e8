// Serial ports: opening a port with the line settings both ends of a remote
// disc use, the "speed" field of a port name, and a ByteLink on the open port
// whose waits end after the line's time-outs. The port layer is
// serialport.cpp on termios and serialport_win32.cpp on Win32 comm calls.
#pragma once
#include <cstdint>

#include "rpcframe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#endif

namespace plinth::rpc {

// Time-outs of a port: a read may take this much per byte plus a constant.
constexpr int kReadMsPerByte = 1000, kReadMsConstant = 300000;
constexpr int kWriteMsPerByte = 1000, kWriteMsConstant = 30000;

struct PortSpeed {
    int baud = 9600;
    bool crtscts = false;
};

// The speed field after a port name: decimal digits for the rate, then
// "+crtscts" or "-crtscts" anywhere in the field. Handshake is on unless
// "-crtscts" stands there without "+crtscts". `field` stops at a comma.
PortSpeed parse_speed(const char *field);

// The open port: a descriptor, or a Win32 HANDLE, as an integer.
using PortHandle = std::intptr_t;
constexpr PortHandle kNoPort = -1;

// The host's record of the settings given to a port.
#ifdef _WIN32
using PortSettings = DCB;
#else
using PortSettings = struct termios;
#endif

// The Win32 comm settings of a line, spelled out so that they can be
// checked on any host; serialport_win32.cpp copies them into a DCB and
// COMMTIMEOUTS. The enumerators carry the Win32 values.
enum class RtsControl : uint8_t { DISABLE = 0, HANDSHAKE = 2 };
struct CommSettings {
    uint32_t baud;
    bool binary, parity_check;
    uint8_t byte_size, parity, stop_bits;  // 8, NOPARITY (0), ONESTOPBIT (0)
    bool cts_flow;
    RtsControl rts;
    // DTR disabled, no XON/XOFF, no error replacement: the zeroes of the
    // record. Time-outs in ms.
    uint32_t read_interval, read_per_byte, read_constant, write_per_byte, write_constant;
};
// `read_constant_ms` replaces kReadMsConstant when positive.
CommSettings comm_settings(const PortSpeed &speed, int read_constant_ms = 0);

// Opens the device for reading and writing, exclusively, without creating
// it; 8 data bits, no parity, one stop bit, raw. A rate the host does not
// know leaves the port's rate as it was. kNoPort when the host refuses the
// open.
PortHandle open_port(const char *device, const PortSpeed &speed, PortSettings *applied);
// False when the host reports a failure.
bool close_port(PortHandle port);

class PortLink : public ByteLink {
  public:
    // `read_constant_ms` replaces kReadMsConstant when positive.
    explicit PortLink(PortHandle port, int read_constant_ms = 0);
    dsk_err_t read(unsigned char *buf, size_t n) override;
    dsk_err_t write(const unsigned char *buf, size_t n) override;
    bool dropped() const override { return dropped_; }

  private:
    dsk_err_t down() {
        dropped_ = true;
        return DSKE_TIMEOUT;
    }
    PortHandle fd_;
    bool dropped_ = false;
    int read_constant_;
};

}  // namespace plinth::rpc
