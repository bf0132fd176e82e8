/*
 * Takes a tape apart from front to back: read_block_start reads a block's opening bytes, and
 * copy_payload or pass_bytes consumes what follows. They share nothing but the stream's position,
 * so payload and checksum must both be consumed before the next read_block_start, or data is taken
 * for a length.
 */
#include "blocks.h"

#include <cerrno>
#include <cstring>

namespace tape {

Start read_block_start(std::FILE *f, BlockStart &block) {
    uint8_t b[3];
    const size_t got = std::fread(b, 1, 3, f);
    // A read error that yields no bytes falls through to Cut, so it does not pass for the tape's
    // proper end.
    if (got == 0 && !std::ferror(f)) return Start::End;
    if (got != 3) return Start::Cut;
    block.length = unsigned(b[0] | b[1] << 8);
    block.flag = b[2];
    return Start::Block;
}

void plus3dos_from_tape_header(uint8_t p3[PLUS3DOS_HEADER_LEN], const uint8_t header[TAPE_HEADER_LEN]) {
    plus3dos_header_init(p3);
    p3[15] = header[0];
    // Both layouts hold length, param1 and param2 in this order and byte order, so bytes 11..16
    // move unchanged to 16..21.
    std::memcpy(p3 + 16, header + 11, 6);
}

Copy copy_payload(std::FILE *tape, std::FILE *out, unsigned length, unsigned &copied) {
    copied = 0;
    uint8_t buf[4096];
    for (unsigned left = length; left > 0;) {
        const size_t want = left < sizeof buf ? left : sizeof buf;
        const size_t got = std::fread(buf, 1, want, tape);
        copied += unsigned(got);
        if (got > 0 && std::fwrite(buf, 1, got, out) != got) return Copy::WriteFailed;
        if (got < want) return Copy::ShortRead;
        left -= unsigned(got);
    }
    return Copy::Done;
}

bool pass_bytes(std::FILE *f, long n, uint8_t *sum) {
    uint8_t buf[4096];
    while (n > 0) {
        const size_t want = n < long(sizeof buf) ? size_t(n) : sizeof buf;
        const size_t got = std::fread(buf, 1, want, f);
        if (sum)
            for (size_t i = 0; i < got; ++i) *sum ^= buf[i];
        if (got < want) return false;
        n -= long(got);
    }
    return true;
}

std::string short_read_reason(std::FILE *f) {
    if (std::ferror(f) && errno != 0) return std::strerror(errno);
    return "the tape ends inside a block";
}

}  // namespace tape
