// The parts of a serial port that are the same on every host: the speed
// field of a port name and the line settings.
#include <cstdlib>
#include <cstring>
#include <string>

#include "serialport.h"

namespace plinth::rpc {

PortSpeed parse_speed(const char *field) {
    const char *end = std::strchr(field, ',');
    const std::string f(field, end ? size_t(end - field) : std::strlen(field));
    PortSpeed s;
    s.baud = std::atoi(f.c_str());
    const bool plus = f.find("+crtscts") != std::string::npos;
    const bool minus = f.find("-crtscts") != std::string::npos;
    s.crtscts = plus || !minus;
    return s;
}

CommSettings comm_settings(const PortSpeed &speed, int read_constant_ms) {
    CommSettings c{};
    c.baud = speed.baud > 0 ? uint32_t(speed.baud) : 0;
    c.binary = true;
    c.parity_check = false;
    c.byte_size = 8;
    c.parity = 0;
    c.stop_bits = 0;
    c.cts_flow = speed.crtscts;
    c.rts = speed.crtscts ? RtsControl::HANDSHAKE : RtsControl::DISABLE;
    c.read_interval = 0;
    c.read_per_byte = kReadMsPerByte;
    c.read_constant = uint32_t(read_constant_ms > 0 ? read_constant_ms : kReadMsConstant);
    c.write_per_byte = kWriteMsPerByte;
    c.write_constant = kWriteMsConstant;
    return c;
}

}  // namespace plinth::rpc
