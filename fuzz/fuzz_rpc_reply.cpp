// Arbitrary bytes as the reply to every client stub: nothing a server sends
// may write past the caller's buffers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "remote/rpc.h"

using namespace plinth::rpc;

namespace {

// The stubs hand fuzz_call nothing but the driver, which is null here, so the input reaches it
// through these two. They borrow the fuzzer's buffer for one run.
const uint8_t *reply_data;
size_t reply_size;

// On entry *replylen is the room in reply, on return the bytes copied: 200 bytes of input into
// room for 64 give 64. Every call gets the input from its first byte.
dsk_err_t fuzz_call(DSK_PDRIVER, const unsigned char *, size_t, unsigned char *reply, size_t *replylen) {
    const size_t n = reply_size < *replylen ? reply_size : *replylen;
    if (n) std::memcpy(reply, reply_data, n);
    *replylen = n;
    // Success whatever the bytes, so that each stub goes on to decode them.
    return DSKE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reply_data = data;
    reply_size = size;
    DSK_GEOMETRY g{SIDES_ALT, 40, 2, 9, 1, 512, RATE_SD, 42, 82, 0, 0, 0};
    // Exactly the room each call needs: AddressSanitizer catches one byte more.
    std::vector<unsigned char> sector(512), track(512 * 9), raw(9000);
    // One ID for each of the geometry's 9 sectors; r_format is given no count of its own.
    std::vector<DSK_FORMAT> ids(9, DSK_FORMAT{0, 0, 1, 512});
    uint32_t h = 0;
    int del = 0, value = 0;
    unsigned char status = 0;
    DSK_FORMAT id;
    char *text = nullptr;
    r_open(nullptr, fuzz_call, &h, "a", nullptr, nullptr, false);
    r_close(nullptr, fuzz_call, 1);
    r_status(nullptr, fuzz_call, 1, &g, 0, &status);
    r_read(nullptr, fuzz_call, 1, &g, sector.data(), 0, 0, 1);
    r_xread(nullptr, fuzz_call, 1, &g, sector.data(), 0, 0, 0, 0, 1, sector.size(), &del);
    r_write(nullptr, fuzz_call, 1, &g, sector.data(), 0, 0, 1);
    r_tread(nullptr, fuzz_call, 1, &g, track.data(), 0, 0);
    r_xtread(nullptr, fuzz_call, 1, &g, track.data(), 0, 0, 0, 0);
    r_secid(nullptr, fuzz_call, 1, &g, 0, 0, &id);
    r_seek(nullptr, fuzz_call, 1, &g, 0, 0);
    r_option_enum(nullptr, fuzz_call, 1, 0, &text);
    if (text) (void)std::strlen(text);
    r_option_get(nullptr, fuzz_call, 1, "HEAD", &value);
    r_get_comment(nullptr, fuzz_call, 1, &text);
    if (text) (void)std::strlen(text);
    size_t len = 0;
    r_rawread(nullptr, fuzz_call, 1, &g, raw.data(), 0, 0, 0, &len);
    dsk_psect_t count = 0;
    DSK_FORMAT *list = nullptr;
    // Touching the last entry shows that the list really holds count of them.
    if (r_idlist(nullptr, fuzz_call, 1, &g, 0, 0, &count, &list) == DSKE_OK && count) list[count - 1].fmt_sector = 0;
    std::free(list);
    int32_t *calls = nullptr;
    char *desc = nullptr;
    r_properties(nullptr, fuzz_call, 1, &calls, &desc);
    std::free(calls);
    std::free(desc);
    r_format(nullptr, fuzz_call, 1, &g, 0, 0, ids.data(), 0xE5);
    // Kept last because it may overwrite g, and the buffers above are sized for 9 sectors of 512
    // bytes.
    r_getgeom(nullptr, fuzz_call, 1, &g);
    return 0;
}
