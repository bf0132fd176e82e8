// comhost port,speed: answers remote-disc requests on a serial port until
// the client has closed its last disc.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plinth.h"
#include "remote/rpcframe.h"
#include "remote/serialport.h"

namespace {

constexpr int kBufferBytes = 20000;

void report(const char *message) {
    std::fprintf(stderr, "%s\r", message);
    std::fflush(stderr);
}

void report_end() {
    std::fprintf(stderr, "\r%-79.79s\r", "");
    std::fflush(stderr);
}

int fail(dsk_err_t err) {
    std::fprintf(stderr, "comhost error: %s\n", dsk_strerror(err));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Syntax: %s port,speed\n", argv[0]);
        return 1;
    }
    std::string device = argv[1];
    plinth::rpc::PortSpeed speed;  // 9600 bit/s, no handshake
    if (const size_t comma = device.find(','); comma != std::string::npos) {
        speed = plinth::rpc::parse_speed(argv[1] + comma + 1);
        device.resize(comma);
    }
    const plinth::rpc::PortHandle fd = plinth::rpc::open_port(device.c_str(), speed, nullptr);
    if (fd == plinth::rpc::kNoPort) return fail(DSKE_SYSTEM);
    std::fprintf(stderr, "comhost launched\n");
    dsk_reportfunc_set(report, report_end);

    plinth::rpc::PortLink line(fd);
    std::vector<unsigned char> request(kBufferBytes), reply(kBufferBytes);
    int serving = 0;
    for (;;) {
        size_t len = 0;
        if (dsk_err_t err = plinth::rpc::frame_receive(line, request.data(), request.size(), &len)) {
            plinth::rpc::close_port(fd);
            return fail(err);
        }
        int space = kBufferBytes;
        if (dsk_err_t err = dsk_rpc_server(request.data(), int(len), reply.data(), &space, &serving)) {
            plinth::rpc::close_port(fd);
            return fail(err);
        }
        // A reply the client never takes is its loss; the next request
        // starts afresh.
        plinth::rpc::frame_send(line, reply.data(), size_t(kBufferBytes - space));
        if (serving == 0) break;
    }
    std::fprintf(stderr, "comhost terminating\n");
    plinth::rpc::close_port(fd);
    return 0;
}
