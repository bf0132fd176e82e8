// Arbitrary bytes as the items of an APRIDISK image, behind its signature.
#include <cstring>

#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(b.data(), "ACT Apricot disk image\x1a\x04", 24);
    b.insert(b.end(), data, data + size);
    return fmtfuzz::image_input("apridisk", b);
}
