// Remote-call packets on a serial line. A frame is an opening byte (SOH for
// a request, STX for a reply), the payload length (16 bits, big-endian), the
// payload and its CRC-16 (big-endian). The receiver answers ACK or NAK; a
// NAK makes the sender repeat the whole frame.
#pragma once
#include <cstddef>
#include <vector>

#include "plinth.h"

namespace plinth::rpc {

constexpr unsigned char kPktSoh = 0x01, kPktStx = 0x02, kPktAck = 0x06, kPktNak = 0x15;

// Bytes to and from the line. Each call moves all `n` bytes or fails:
// DSKE_TIMEOUT when the line stayed silent or hung up, DSKE_SYSTEM for any
// other host failure.
class ByteLink {
  public:
    virtual ~ByteLink() = default;
    virtual dsk_err_t read(unsigned char *buf, size_t n) = 0;
    virtual dsk_err_t write(const unsigned char *buf, size_t n) = 0;
    // True once the line itself has gone (the other end hung up), as
    // opposed to merely staying silent.
    virtual bool dropped() const { return false; }
};

// The framed form of a payload (at most 65535 bytes).
std::vector<unsigned char> frame_packet(unsigned char start, const unsigned char *payload, size_t n);

// Client: sends a request and receives its reply, cut to *replylen bytes
// (the capacity on entry, the length on return).
dsk_err_t frame_call(ByteLink &line, const unsigned char *request, size_t reqlen, unsigned char *reply,
                     size_t *replylen);

// Server: receives one request into `buf` (capacity `cap`), skipping noise
// and rejecting damaged or oversized frames with NAK. A silent line is
// waited on for as long as it stays up; a frame cut short by silence is
// dropped. DSKE_TIMEOUT once the line has gone.
dsk_err_t frame_receive(ByteLink &line, unsigned char *buf, size_t cap, size_t *len);
// Server: sends a reply, again until the client accepts it.
dsk_err_t frame_send(ByteLink &line, const unsigned char *reply, size_t len);

}  // namespace plinth::rpc
