// Arbitrary bytes arriving on a serial line, at both ends of the framing.
#include <cstring>
#include <vector>

#include "remote/rpcframe.h"

using namespace plinth::rpc;

namespace {

// The fuzzer's bytes are the line; what we send is dropped.
struct FuzzLine : ByteLink {
    const uint8_t *data;
    size_t size, pos = 0;
    FuzzLine(const uint8_t *d, size_t n) : data(d), size(n) {}
    dsk_err_t read(unsigned char *buf, size_t n) override {
        if (size - pos < n) return DSKE_TIMEOUT;
        std::memcpy(buf, data + pos, n);
        pos += n;
        return DSKE_OK;
    }
    dsk_err_t write(const unsigned char *, size_t) override { return DSKE_OK; }
    bool dropped() const override { return pos == size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        FuzzLine line(data, size);
        std::vector<unsigned char> buf(512);
        size_t len = 0;
        while (frame_receive(line, buf.data(), buf.size(), &len) == DSKE_OK)
            if (len > buf.size()) __builtin_trap();
    }
    {
        FuzzLine line(data, size);
        const unsigned char request[] = {0x00, 0x79, 0, 0, 0, 1};
        std::vector<unsigned char> reply(200);
        size_t len = reply.size();
        if (frame_call(line, request, sizeof request, reply.data(), &len) == DSKE_OK && len > reply.size())
            __builtin_trap();
    }
    return 0;
}
