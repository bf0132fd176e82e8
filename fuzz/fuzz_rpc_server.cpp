// Arbitrary request packets into the server entry, on one raw image it
// opened at start. Requests that would open, create or close discs by name
// are left out: their names come from the fuzzer.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

bool open_image() {
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/fuzz_rpc_server." + std::to_string(::getpid()) + ".img";
    std::vector<unsigned char> req = {0x00, 0x66};  // create
    for (const std::string &s : {path, std::string("raw")}) {
        req.push_back(uint8_t((s.size() + 1) >> 8));
        req.push_back(uint8_t(s.size() + 1));
        req.insert(req.end(), s.begin(), s.end());
        req.push_back(0);
    }
    req.insert(req.end(), {0x00, 0x00});
    std::vector<unsigned char> out(64);
    int space = int(out.size()), serving = 0;
    return dsk_rpc_server(req.data(), int(req.size()), out.data(), &space, &serving) == DSKE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = open_image();
    if (!ready) return 0;
    if (size >= 2) {
        const unsigned code = unsigned(data[0]) << 8 | data[1];
        if (code >= 101 && code <= 103) return 0;
    }
    std::vector<unsigned char> out(20000);
    int space = int(out.size()), serving = 1;
    dsk_rpc_server(data, int(size), out.data(), &space, &serving);
    if (space < 0 || space > int(out.size()) - 2) std::abort();
    return 0;
}
