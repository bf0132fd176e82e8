// Arbitrary bytes as thawreel's snapshot and as headstrip's +3DOS file. The
// first byte chooses options: bit 0 a loader address from the next two
// bytes, bit 1 ZXT output.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools.h"

namespace {

void convert(tape::Filter &f, const uint8_t *data, size_t size) {
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    std::FILE *out = std::fopen("/dev/null", "wb");
    std::FILE *err = std::fopen("/dev/null", "wb");
    if (size == 0) in = std::fopen("/dev/null", "rb");
    if (in && out && err) f.filter_convert(in, out, err);
    for (std::FILE *s : {in, out, err})
        if (s) std::fclose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto thaw = tape::make_thawreel();
    if (size >= 3) {
        if (data[0] & 1) thaw->filter_option(true, "base", std::to_string(data[1] | data[2] << 8));
        if (data[0] & 2) thaw->filter_option(true, "zxt", "");
        convert(*thaw, data + 3, size - 3);
    }
    auto strip = tape::make_headstrip();
    convert(*strip, data, size);
    return 0;
}
