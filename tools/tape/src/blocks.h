// Reading a TAP stream block by block, shared by the lister, the splitter and
// the extractor.
#pragma once
#include <cstdint>
#include <cstdio>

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
Copy copy_payload(std::FILE* tape, std::FILE* out, unsigned length, unsigned& copied);

// False at the end of the stream (fewer than three bytes left).
bool read_block_start(std::FILE* f, BlockStart& block);

// Passes over n bytes (none when n <= 0); a stream that ends sooner is left
// at its end, where the next read fails.
void skip_bytes(std::FILE* f, long n);

}  // namespace tape
