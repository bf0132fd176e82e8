// Reading a TAP stream block by block, shared by the lister, the splitter and
// the extractor.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <tape/tape.h>

namespace tape {

// The three bytes that open every block: its length field and flag.
struct BlockStart {
    unsigned length = 0;
    uint8_t flag = 0;

    bool is_header() const { return length == TAP_HEADER_BLOCK_LEN && flag == TAP_FLAG_HEADER; }
    bool is_snapshot() const { return length == SNA_BLOCK_LEN && flag == TAP_FLAG_SNAPSHOT; }
    // Bytes between the flag and the checksum; a block too short to hold a
    // checksum has none.
    unsigned payload() const { return length >= 2 ? length - 2 : 0; }
};

// Starts the +3DOS header for the data behind a tape header (its 17 bytes):
// the type at 15, the data length and both parameters at 16..21. The file
// length and checksum come with plus3dos_header_finish.
void plus3dos_from_tape_header(uint8_t p3[PLUS3DOS_HEADER_LEN], const uint8_t header[TAPE_HEADER_LEN]);

enum class Copy { Done, ShortRead, WriteFailed };

// Copies a block's `length` payload bytes from the tape to `out`; what was
// read before a short read is still written. `copied` counts the bytes taken
// from the tape.
Copy copy_payload(std::FILE *tape, std::FILE *out, unsigned length, unsigned &copied);

// How reading a block's length and flag went. A TAP has no end marker, so
// the end of the file between blocks is its proper end; one or two bytes
// there are a block cut short.
enum class Start { Block, End, Cut };
Start read_block_start(std::FILE *f, BlockStart &block);

// Reads and drops n bytes (none when n <= 0), exclusive-oring each into
// `sum` when it is given. False when the tape ends or fails first. Always
// read, never seeked over: a seek past the end of a file succeeds and would
// hide a tape that is cut short.
bool pass_bytes(std::FILE *f, long n, uint8_t *sum = nullptr);

// Why a read from the tape came up short: the host's reason for an error,
// else that the tape ends inside a block.
std::string short_read_reason(std::FILE *f);

}  // namespace tape
