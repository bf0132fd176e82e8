// Arbitrary bytes as a squeezed image: unpacked through dsk_open, read,
// changed and packed again on close; and whatever unpacks must pack and
// unpack back to the same bytes.
#include <cstdlib>

#include "images_fuzz.h"
#include "squeeze.h"

namespace {

std::vector<uint8_t> contents(std::FILE *f) {
    std::vector<uint8_t> out;
    std::rewind(f);
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::rewind(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() >= 2) b[0] = 0x76, b[1] = 0xFF;
    const std::string path = imgfuzz::write_input("image.sq", b.data(), b.size());

    std::FILE *in = std::fopen(path.c_str(), "rb");
    std::FILE *plain = std::tmpfile(), *packed = std::tmpfile(), *again = std::tmpfile();
    if (in && plain && packed && again && plinth::squeeze::unpack(in, plain, nullptr) == DSKE_OK) {
        std::rewind(plain);
        if (plinth::squeeze::pack(plain, packed, "F.DSK") != DSKE_OK) std::abort();
        std::rewind(packed);
        if (plinth::squeeze::unpack(packed, again, nullptr) != DSKE_OK) std::abort();
        if (contents(plain) != contents(again)) std::abort();
    }
    for (std::FILE *f : {in, plain, packed, again})
        if (f) std::fclose(f);

    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), "raw", "sq") == DSKE_OK) {
        imgfuzz::read_logical(d);
        DSK_GEOMETRY g{};
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        std::vector<unsigned char> sector(512, 0x5A);
        dsk_lwrite(d, &g, sector.data(), 3);
        dsk_close(&d);
    }
    return 0;
}
