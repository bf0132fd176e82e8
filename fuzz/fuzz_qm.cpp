// Arbitrary bytes as a CopyQM image. The header gets its signature and a byte
// sum of zero; an even third byte also clears the image checksum, so that
// both the checked and the unchecked paths are reached.
#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() >= 133) {
        b[0] = 'C', b[1] = 'Q';
        if (b[2] % 2 == 0) std::fill(b.begin() + 92, b.begin() + 96, 0);
        uint8_t sum = 0;
        for (size_t i = 0; i < 132; ++i) sum = uint8_t(sum + b[i]);
        b[132] = uint8_t(-sum);
    }
    return fmtfuzz::image_input("qm", b);
}
