#include "blocks.h"

#include <cstring>

namespace tape {

bool read_block_start(std::FILE* f, BlockStart& block) {
  uint8_t b[3];
  if (std::fread(b, 1, 3, f) != 3) return false;
  block.length = unsigned(b[0] | b[1] << 8);
  block.flag = b[2];
  return true;
}

void plus3dos_from_tape_header(uint8_t p3[PLUS3DOS_HEADER_LEN], const uint8_t header[TAPE_HEADER_LEN]) {
  plus3dos_header_init(p3);
  p3[15] = header[0];
  std::memcpy(p3 + 16, header + 11, 6);
}

Copy copy_payload(std::FILE* tape, std::FILE* out, unsigned length, unsigned& copied) {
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

void skip_bytes(std::FILE* f, long n) {
  if (n <= 0) return;
  if (std::fseek(f, n, SEEK_CUR) == 0) return;
  // Not seekable (a pipe): read the bytes instead.
  uint8_t buf[4096];
  while (n > 0) {
    const size_t want = n < long(sizeof buf) ? size_t(n) : sizeof buf;
    const size_t got = std::fread(buf, 1, want, f);
    if (got == 0) return;
    n -= long(got);
  }
}

}  // namespace tape
