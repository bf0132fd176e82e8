// Arbitrary bytes as a CFI image.
#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fmtfuzz::image_input("cfi", std::vector<uint8_t>(data, data + size));
}
