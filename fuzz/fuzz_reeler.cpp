// Arbitrary bytes as a disc image for reeler: the first byte chooses the
// options (-stubborn, -noformat, the raw driver), the rest is the image.
// Whatever geometry the library makes of it, the run must end with a status
// and never read or write out of bounds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "reeler.h"

namespace {

std::string scratch(const char *suffix) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/fuzz_reeler." + std::to_string(::getpid()) + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const std::string image = scratch(".img"), tape = scratch(".tap");
    {
        ferrule::File f = ferrule::open_file(image, "wb");
        if (!f || std::fwrite(data + 1, 1, size - 1, f.get()) != size - 1) return 0;
    }
    std::vector<std::string> words{"reeler"};
    if (data[0] & 1) words.push_back("-stubborn");
    if (data[0] & 2) words.push_back("-noformat");
    if (data[0] & 4) words.insert(words.end(), {"-type", "raw"});
    words.push_back(image);
    words.push_back(tape);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ferrule::File sink = ferrule::open_file("/dev/null", "w");
    reeler::reeler_main(int(words.size()), argv.data(), sink.get(), sink.get());
    std::remove(image.c_str());
    std::remove(tape.c_str());
    return 0;
}
