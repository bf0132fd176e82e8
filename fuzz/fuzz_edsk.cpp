// Arbitrary bytes as an Extended DSK image: every sector found, read, written.
#include "images_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return imgfuzz::image_input("edsk", "EXTENDED", data, size);
}
