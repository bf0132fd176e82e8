// Serial ports on termios: opening a port with the line settings both ends
// of a remote disc use, the "speed" field of a port name, and a ByteLink on
// the open port whose waits end after the line's time-outs.
#pragma once
#include <termios.h>

#include "rpcframe.h"

namespace plinth::rpc {

// Time-outs of a port: a read may take this much per byte plus a constant.
constexpr int READ_MS_PER_BYTE = 1000, READ_MS_CONSTANT = 300000;
constexpr int WRITE_MS_PER_BYTE = 1000, WRITE_MS_CONSTANT = 30000;

struct PortSpeed {
    int baud = 9600;
    bool crtscts = false;
};

// The speed field after a port name: decimal digits for the rate, then
// "+crtscts" or "-crtscts" anywhere in the field. Handshake is on unless
// "-crtscts" stands there without "+crtscts". `field` stops at a comma.
PortSpeed parse_speed(const char *field);

// Opens the device for reading and writing, exclusively, without creating
// it; 8 data bits, no parity, one stop bit, raw. A rate the host does not
// know leaves the port's rate as it was. -1 when the host refuses the open.
int open_port(const char *device, const PortSpeed &speed, struct termios *applied);

class PortLink : public ByteLink {
  public:
    // `read_constant_ms` replaces READ_MS_CONSTANT when positive.
    explicit PortLink(int fd, int read_constant_ms = 0)
        : fd_(fd), read_constant_(read_constant_ms > 0 ? read_constant_ms : READ_MS_CONSTANT) {}
    dsk_err_t read(unsigned char *buf, size_t n) override;
    dsk_err_t write(const unsigned char *buf, size_t n) override;
    bool dropped() const override { return dropped_; }

  private:
    dsk_err_t down() {
        dropped_ = true;
        return DSKE_TIMEOUT;
    }
    int fd_;
    bool dropped_ = false;
    int read_constant_;
};

}  // namespace plinth::rpc
