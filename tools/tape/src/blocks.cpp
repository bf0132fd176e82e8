#include "blocks.h"

namespace tape {

bool read_block_start(std::FILE* f, BlockStart& block) {
  uint8_t b[3];
  if (std::fread(b, 1, 3, f) != 3) return false;
  block.length = unsigned(b[0] | b[1] << 8);
  block.flag = b[2];
  return true;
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
