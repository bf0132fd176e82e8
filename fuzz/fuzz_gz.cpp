// Arbitrary bytes as a gzip-compressed image: unpacked through dsk_open,
// read, changed and packed again on close.
#include "images_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() >= 2) b[0] = 0x1F, b[1] = 0x8B;
    const std::string path = imgfuzz::write_input("image.gz", b.data(), b.size());
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), nullptr, "gz") == DSKE_OK) {
        imgfuzz::read_logical(d);
        DSK_GEOMETRY g{};
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        std::vector<unsigned char> sector(512, 0x5A);
        dsk_lwrite(d, &g, sector.data(), 3);
        dsk_close(&d);
    }
    return 0;
}
