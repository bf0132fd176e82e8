// Both ends of the serial framing. Every wait is bounded: the line's own
// time-outs end a silent wait, and a peer that keeps rejecting or keeps
// sending noise gives up after a fixed number of rounds.
#include "rpcframe.h"

#include <cstring>

#include "rpc.h"

namespace plinth::rpc {

namespace {

// Repeats of one frame before the exchange is given up.
constexpr int kMaxResends = 32;
// Noise bytes skipped while the client waits for an answer; a reply of the
// largest size fits many times over.
constexpr size_t kMaxNoise = 1u << 20;

dsk_err_t send_frame(ByteLink &line, unsigned char start, const unsigned char *payload, size_t n) {
    const std::vector<unsigned char> f = frame_packet(start, payload, n);
    return line.write(f.data(), f.size());
}

dsk_err_t read_byte(ByteLink &line, unsigned char *b) { return line.read(b, 1); }

dsk_err_t read_u16(ByteLink &line, size_t *v) {
    unsigned char b[2];
    if (dsk_err_t e = line.read(b, 2)) return e;
    *v = size_t(b[0]) << 8 | b[1];
    return DSKE_OK;
}

}  // namespace

std::vector<unsigned char> frame_packet(unsigned char start, const unsigned char *payload, size_t n) {
    std::vector<unsigned char> f(n + 5);
    f[0] = start;
    f[1] = uint8_t(n >> 8);
    f[2] = uint8_t(n);
    if (n) std::memcpy(&f[3], payload, n);
    const uint16_t crc = crc16(payload, n);
    f[n + 3] = uint8_t(crc >> 8);
    f[n + 4] = uint8_t(crc);
    return f;
}

dsk_err_t frame_call(ByteLink &line, const unsigned char *request, size_t reqlen, unsigned char *reply,
                     size_t *replylen) {
    if (reqlen > 0xFFFF) return DSKE_BAD_RPC_PACKET;
    size_t noise = 0;
    bool accepted = false;
    for (int sends = 0; !accepted; ++sends) {
        if (sends > kMaxResends) return DSKE_TIMEOUT;
        if (dsk_err_t e = send_frame(line, kPktSoh, request, reqlen)) return e;
        for (;;) {
            unsigned char b;
            if (dsk_err_t e = read_byte(line, &b)) return e;
            if (b == kPktAck) {
                accepted = true;
                break;
            }
            if (b == kPktNak) break;
            if (++noise > kMaxNoise) return DSKE_TIMEOUT;
        }
    }
    for (int naks = 0;; ++naks) {
        if (naks > kMaxResends) return DSKE_TIMEOUT;
        for (unsigned char b = 0; b != kPktStx;) {
            if (dsk_err_t e = read_byte(line, &b)) return e;
            if (b != kPktStx && ++noise > kMaxNoise) return DSKE_TIMEOUT;
        }
        size_t n;
        if (dsk_err_t e = read_u16(line, &n)) return e;
        std::vector<unsigned char> body(n + 2);
        if (dsk_err_t e = line.read(body.data(), body.size())) return e;
        const uint16_t got = uint16_t(body[n] << 8 | body[n + 1]);
        if (crc16(body.data(), n) != got) {
            if (dsk_err_t e = line.write(&kPktNak, 1)) return e;
            continue;
        }
        if (dsk_err_t e = line.write(&kPktAck, 1)) return e;
        const size_t len = n < *replylen ? n : *replylen;
        if (len) std::memcpy(reply, body.data(), len);
        *replylen = len;
        return DSKE_OK;
    }
}

dsk_err_t frame_receive(ByteLink &line, unsigned char *buf, size_t cap, size_t *len) {
    for (;;) {
        unsigned char b = 0;
        size_t n = 0;
        bool whole = true;
        while (b != kPktSoh)
            if (read_byte(line, &b) != DSKE_OK) {
                if (line.dropped()) return DSKE_TIMEOUT;
            }
        if (read_u16(line, &n) != DSKE_OK) whole = false;
        // A length we cannot hold is taken for noise: reject it and hunt for
        // the next start byte among what follows, without reading it in.
        if (whole && n > cap) {
            if (line.write(&kPktNak, 1)) return DSKE_SYSTEM;
            continue;
        }
        unsigned char crc[2];
        if (whole && (line.read(buf, n) != DSKE_OK || line.read(crc, 2) != DSKE_OK)) whole = false;
        if (!whole) {
            if (line.dropped()) return DSKE_TIMEOUT;
            continue;
        }
        if (crc16(buf, n) != uint16_t(crc[0] << 8 | crc[1])) {
            if (line.write(&kPktNak, 1)) return DSKE_SYSTEM;
            continue;
        }
        if (line.write(&kPktAck, 1)) return DSKE_SYSTEM;
        *len = n;
        return DSKE_OK;
    }
}

dsk_err_t frame_send(ByteLink &line, const unsigned char *reply, size_t len) {
    if (len > 0xFFFF) return DSKE_BAD_RPC_PACKET;
    for (int sends = 0; sends <= kMaxResends; ++sends) {
        if (send_frame(line, kPktStx, reply, len)) return DSKE_SYSTEM;
        unsigned char b;
        if (read_byte(line, &b)) return DSKE_TIMEOUT;
        if (b == kPktAck) return DSKE_OK;
    }
    return DSKE_TIMEOUT;
}

}  // namespace plinth::rpc
