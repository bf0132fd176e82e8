// The serial transport: "serial:" port [ "," speed [ "," rest ]], where the
// rest goes to the server as file name, type and compression.
#include <cstdlib>
#include <cstring>

#include "core/drv.h"
#include "remote.h"
#include "rpcframe.h"
#include "serialport.h"

// Carries the calls of a remote disc over a serial line. serial_open cuts the name into port,
// speed and remainder and keeps the open port in the link's SERIAL_TRANSPORT, serial_call sends a
// request as a frame over that port, and serial_close gives up the port and its name. All three
// find their state through serial_of, so a link of another class is turned away before its fields
// are touched.
extern "C" const TRANSPORT_CLASS tc_serial;

namespace {

struct SERIAL_TRANSPORT {
    TRANSPORT_DATA st_base;
    plinth::rpc::PortHandle st_port;
    plinth::rpc::PortSettings st_dcb;
    char *st_portname;
    int32_t st_baud;
    int32_t st_crtscts;
};

SERIAL_TRANSPORT *serial_of(DSK_DRIVER *self) {
    auto *t = self ? static_cast<TRANSPORT_DATA *>(self->dr_remote_link) : nullptr;
    // The cast holds only because st_base is the first member; the class is compared before it,
    // since another transport lays out different fields behind the same base.
    return t && t->tr_class == &tc_serial ? reinterpret_cast<SERIAL_TRANSPORT *>(t) : nullptr;
}

constexpr char kPrefix[] = "serial:";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

dsk_err_t serial_open(DSK_DRIVER *self, const char *name, char *remainder) {
    SERIAL_TRANSPORT *st = serial_of(self);
    if (!st || !name || !remainder) return DSKE_BAD_POINTER;
    if (std::strncmp(name, kPrefix, kPrefixLen) != 0) return DSKE_REJECTED;
    const char *after = name + kPrefixLen;
    // For "serial:COM3,19200,a.dsk" the copy becomes "COM3", parse_speed gets "19200,a.dsk" and
    // the remainder ends up as "a.dsk". The commas after the port are looked for in `after`, as
    // the copy is cut at the first one.
    st->st_portname = strdup(after);
    if (!st->st_portname) return DSKE_NO_MEMORY;
    if (char *comma = std::strchr(st->st_portname, ',')) *comma = 0;

    st->st_baud = 9600;
    st->st_crtscts = 0;
    const char *speed = std::strchr(after, ',');
    if (speed) {
        const plinth::rpc::PortSpeed s = plinth::rpc::parse_speed(speed + 1);
        st->st_baud = s.baud;
        st->st_crtscts = s.crtscts;
    }
    st->st_port = plinth::rpc::open_port(st->st_portname, {st->st_baud, st->st_crtscts != 0}, &st->st_dcb);
    if (st->st_port == plinth::rpc::kNoPort) {
        std::free(st->st_portname);
        st->st_portname = nullptr;
        return DSKE_SYSTEM;
    }
    remainder[0] = 0;
    if (speed)
        if (const char *rest = std::strchr(speed + 1, ',')) std::strcpy(remainder, rest + 1);
    return DSKE_OK;
}

dsk_err_t serial_close(DSK_DRIVER *self) {
    SERIAL_TRANSPORT *st = serial_of(self);
    if (!st) return DSKE_BAD_POINTER;
    const bool closed = plinth::rpc::close_port(st->st_port);
    st->st_port = plinth::rpc::kNoPort;
    std::free(st->st_portname);
    st->st_portname = nullptr;
    return closed ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t serial_call(DSK_DRIVER *self, const unsigned char *request, size_t reqlen, unsigned char *reply,
                      size_t *replylen) {
    SERIAL_TRANSPORT *st = serial_of(self);
    if (!st || !request || !reply || !replylen) return DSKE_BAD_POINTER;
    // Built anew for each call, so a changed tr_timeout counts from the next request and dropped_
    // starts out false.
    plinth::rpc::PortLink line(st->st_port, st->st_base.tr_timeout);
    return plinth::rpc::frame_call(line, request, reqlen, reply, replylen);
}

}  // namespace

extern "C" const TRANSPORT_CLASS tc_serial = {
    .tc_selfsize = sizeof(SERIAL_TRANSPORT),
    .tc_name = "serial",
    .tc_desc = "Win32 serial port",
    .tc_open = serial_open,
    .tc_close = serial_close,
    .tc_call = serial_call,
};
