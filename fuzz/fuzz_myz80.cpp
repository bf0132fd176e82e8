// Arbitrary bytes as the data of a MYZ80 image, behind its header.
#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(256, 0xE5);
    b.insert(b.end(), data, data + size);
    return fmtfuzz::image_input("myz80", b, 1);  // a format fills a whole 128K cylinder
}
