// comhost port,speed: answers remote-disc requests on a serial port until
// the client has closed its last disc. Whoever is on the other end of the
// line is a stranger: by default only the images and folders under the
// folder comhost started in are served.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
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

void refused(const char *name, const char *reason) {
    std::fprintf(stderr, "comhost: refused %s: %s\n", name, reason);
    std::fflush(stderr);
}

int fail(dsk_err_t err) {
    std::fprintf(stderr, "comhost error: %s\n", dsk_strerror(err));
    return 1;
}

void usage(std::FILE *out, const char *self) { std::fprintf(out, "Syntax: %s port,speed\n", self); }

void help(const char *self) {
    usage(stdout, self);
    std::printf("Serves discs and image files to the remote driver (serial: names) over a\n"
                "serial line, until the client has closed its last disc.\n\n"
                "  port,speed        the serial device and the speed field, as in a serial:\n"
                "                    name (115200, 115200-crtscts; 9600 without handshake\n"
                "                    when there is no comma)\n\n"
                "Options:\n"
                "      --root DIR    serve the files and folders under DIR (default: the\n"
                "                    folder comhost was started in)\n"
                "      --read-only   refuse every create, write and format\n"
                "      --drives      also serve this machine's floppy drives\n"
                "      --relay       also serve serial: names (a disc on a further line)\n"
                "      --everything  serve any name at all, drives and relays too\n"
                "  -h, --help        show this help\n"
                "      --version     show the version\n");
}

int misuse(const char *self) {
    usage(stderr, self);
    std::fprintf(stderr, "Try '%s --help' for more.\n", self);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    enum { kRoot = 256, kReadOnly, kDrives, kRelay, kEverything, kVersion };
    static const option options[] = {
        {"root", required_argument, nullptr, kRoot},       {"read-only", no_argument, nullptr, kReadOnly},
        {"drives", no_argument, nullptr, kDrives},         {"relay", no_argument, nullptr, kRelay},
        {"everything", no_argument, nullptr, kEverything}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},       {nullptr, 0, nullptr, 0},
    };
    const char *self = argv[0] ? argv[0] : "comhost";
    std::string root = ".";
    DSK_RPC_POLICY policy{};
    bool everything = false;
    for (int opt; (opt = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
        switch (opt) {
            case kRoot: root = optarg; break;
            case kReadOnly: policy.rp_read_only = 1; break;
            case kDrives: policy.rp_drives = 1; break;
            case kRelay: policy.rp_relay = 1; break;
            case kEverything: everything = true; break;
            case 'h': help(self); return 0;
            case kVersion: std::printf("comhost (Ferrule) %s\n", FERRULE_VERSION); return 0;
            default: return misuse(self);
        }
    }
    if (optind != argc - 1) return misuse(self);
    const char *line = argv[optind];

    std::error_code ec;
    const std::string served = std::filesystem::canonical(root, ec).string();
    if (ec || !std::filesystem::is_directory(served, ec)) {
        std::fprintf(stderr, "comhost: %s: not a folder\n", root.c_str());
        return 1;
    }
    policy.rp_root = served.c_str();
    policy.rp_refused = refused;
    if (everything) {
        policy.rp_root = nullptr;
        policy.rp_drives = policy.rp_relay = 1;
    }

    std::string device = line;
    plinth::rpc::PortSpeed speed;  // 9600 bit/s, no handshake
    if (const size_t comma = device.find(','); comma != std::string::npos) {
        speed = plinth::rpc::parse_speed(line + comma + 1);
        device.resize(comma);
    }
    const plinth::rpc::PortHandle fd = plinth::rpc::open_port(device.c_str(), speed, nullptr);
    if (fd == plinth::rpc::kNoPort) return fail(DSKE_SYSTEM);
    std::fprintf(stderr, "comhost launched\n");
    if (everything)
        std::fprintf(stderr, "comhost: warning: --everything: whoever is on the line can read and change any file, "
                             "drive or line this user can\n");
    else
        std::fprintf(stderr, "comhost: serving %s%s\n", served.c_str(), policy.rp_read_only ? " (read-only)" : "");
    dsk_reportfunc_set(report, report_end);

    plinth::rpc::PortLink link(fd);
    std::vector<unsigned char> request(kBufferBytes), reply(kBufferBytes);
    int serving = 0;
    for (;;) {
        size_t len = 0;
        if (dsk_err_t err = plinth::rpc::frame_receive(link, request.data(), request.size(), &len)) {
            plinth::rpc::close_port(fd);
            return fail(err);
        }
        int space = kBufferBytes;
        if (dsk_err_t err = dsk_rpc_server_policy(request.data(), int(len), reply.data(), &space, &serving, &policy)) {
            plinth::rpc::close_port(fd);
            return fail(err);
        }
        // A reply the client never takes is its loss; the next request
        // starts afresh.
        plinth::rpc::frame_send(link, reply.data(), size_t(kBufferBytes - space));
        if (serving == 0) break;
    }
    std::fprintf(stderr, "comhost terminating\n");
    plinth::rpc::close_port(fd);
    return 0;
}
