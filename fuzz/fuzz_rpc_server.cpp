// Arbitrary request packets into the server entry, on one raw image it
// opened at start. Requests that would open, create or close discs by name
// are left out: their names come from the fuzzer. Writes and formats are
// decoded in full but aimed at no disc: a raw image grows to whatever
// cylinder a request names, and the fuzzer finds the big ones fast.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

const std::string &image_path() {
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fuzz_rpc_server." + std::to_string(::getpid()) + ".img";
    }();
    return path;
}

bool open_image() {
    const std::string &path = image_path();
    std::atexit([] { std::remove(image_path().c_str()); });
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
    std::vector<unsigned char> req(data, data + size);
    if (size >= 6 && (req[1] == 108 || req[1] == 110 || req[1] == 114) && req[0] == 0)
        req[2] = req[3] = req[4] = req[5] = 0xFF;
    std::vector<unsigned char> out(20000);
    int space = int(out.size()), serving = 1;
    const unsigned char none = 0;
    if (dsk_rpc_server(size ? req.data() : &none, int(size), out.data(), &space, &serving) != DSKE_OK || space < 0 ||
        space > int(out.size()) - 2)
        std::abort();
    return 0;
}
