// Arbitrary request packets into the server entry, on one raw image it
// created at start in a folder of its own, which goes at exit. Writes and
// formats reach the image; the raw driver's ceiling, lowered here to 1 MB,
// keeps a request for cylinder 60000 from filling the disc. Requests that
// open, create or close discs by name, or set options (the ceiling is one),
// are left out: each open would hold a disc for the rest of the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

// Never destroyed, so that the exit handler still finds it.
const std::string &scratch() {
    static const std::string &dir = *new std::string([] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz_rpc_server.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }());
    return dir;
}

// Serves one request of `code` with these arguments; the reply's error.
int call(std::vector<unsigned char> req, const DSK_RPC_POLICY *policy) {
    std::vector<unsigned char> out(64);
    int space = int(out.size()), serving = 0;
    if (dsk_rpc_server_policy(req.data(), int(req.size()), out.data(), &space, &serving, policy) != DSKE_OK) return -1;
    return int16_t(out[0] << 8 | out[1]);
}

void put_text(std::vector<unsigned char> &req, const std::string &s) {
    req.push_back(uint8_t((s.size() + 1) >> 8));
    req.push_back(uint8_t(s.size() + 1));
    req.insert(req.end(), s.begin(), s.end());
    req.push_back(0);
}

DSK_RPC_POLICY policy{};

bool open_image() {
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch(), ec);
    });
    policy.rp_root = scratch().c_str();
    std::vector<unsigned char> create = {0x00, 0x66};
    put_text(create, "disc.img");
    put_text(create, "raw");
    create.insert(create.end(), {0x00, 0x00});
    if (call(create, &policy) != DSKE_OK) return false;
    std::vector<unsigned char> limit = {0x00, 0x85, 0, 0, 0, 1};  // option set on handle 1
    put_text(limit, "RAW:MAXSIZE");
    limit.insert(limit.end(), {0, 0, 0, 1});
    return call(limit, &policy) == DSKE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = open_image();
    if (!ready) std::abort();
    if (size >= 2) {
        const unsigned code = unsigned(data[0]) << 8 | data[1];
        if ((code >= 101 && code <= 103) || code == 133) return 0;
    }
    std::vector<unsigned char> req(data, data + size);
    std::vector<unsigned char> out(20000);
    int space = int(out.size()), serving = 1;
    const unsigned char none = 0;
    if (dsk_rpc_server_policy(size ? req.data() : &none, int(size), out.data(), &space, &serving, &policy) != DSKE_OK ||
        space < 0 || space > int(out.size()) - 2)
        std::abort();
    return 0;
}
