// reeladd: appends host files to a TAP or ZXT tape, each as a header block
// and a data block, so that a Spectrum can LOAD them by name.
//
// The tape is rewritten through a sibling file renamed into place at the
// end: a run that fails half-way leaves the old tape as it was, and a member
// whose copy broke off leaves no partial block behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <tape/tape.h>

#include "output.h"
#include "tools.h"

namespace tape {
namespace {

struct Settings {
  bool new_tape = false;
  bool headerless = false;
  uint16_t address = 0;  // load address of members without a +3DOS header
};

// What a member contributes: its tape header and where its data starts.
struct Member {
  TAPE_HEADER header{};
  long data_offset = 0;
};

// Members without a +3DOS header become CODE files; the largest that still
// fits a block's 16-bit length field is 65533 bytes.
constexpr long kMaxPlainLength = 65533;

bool describe_member(const char* name, const Settings& s, Member& m, const ToolIo& io) {
  uint8_t p3[PLUS3DOS_HEADER_LEN];
  const int check = plus3dos_header_check(name, p3);
  if (check < 0) {
    print_host_error(io.err, name);
    return false;
  }
  if (check == 1) {
    m.header.type = p3[15];
    m.header.length = ferrule::le16(p3 + 16);
    m.header.param1 = ferrule::le16(p3 + 18);
    m.header.param2 = ferrule::le16(p3 + 20);
    m.data_offset = PLUS3DOS_HEADER_LEN;
  } else {
    struct stat st;
    if (::stat(name, &st) != 0) {
      print_host_error(io.err, name);
      return false;
    }
    m.header.type = TAPE_TYPE_BYTES;
    m.header.length = uint16_t(st.st_size > kMaxPlainLength - 1 ? kMaxPlainLength : st.st_size);
    m.header.param1 = s.address;
    m.header.param2 = 32768;  // as the ROM's SAVE ... CODE leaves it
    m.data_offset = 0;
  }
  // The name is the path as typed, directories and all, cut to ten bytes.
  char padded[11];
  std::snprintf(padded, sizeof padded, "%-10.10s", name);
  std::memcpy(m.header.name, padded, 10);
  return true;
}

// Appends one member at the tape's current position; `pos` advances by what
// was written for good. Messages about the member go to io.err.
void append_member(std::FILE* t, const char* name, const Settings& s, long& pos, bool& wrote,
                   const ToolIo& io) {
  Member m;
  if (!describe_member(name, s, m, io)) return;
  ferrule::File in = ferrule::open_file(name, "rb");
  if (!in) {
    std::fprintf(io.err, "Failed to open %s.\n", name);
    return;
  }
  wrote = true;
  if (!s.headerless) {
    uint8_t block[TAPE_HEADER_LEN + 4] = {TAP_HEADER_BLOCK_LEN, 0, TAP_FLAG_HEADER};
    tape_header_encode(&m.header, block + 3);
    uint8_t sum = TAP_FLAG_HEADER;
    for (int n = 0; n < TAPE_HEADER_LEN; ++n) sum ^= block[3 + n];
    block[sizeof block - 1] = sum;
    if (std::fwrite(block, 1, sizeof block, t) != sizeof block) {
      std::fprintf(io.err, "Header write failed for %s.\n", name);
      return;
    }
    pos += sizeof block;
  }
  uint8_t head[3];
  ferrule::put_le16(head, uint16_t(m.header.length + 2));
  head[2] = TAP_FLAG_DATA;
  bool ok = std::fwrite(head, 1, 3, t) == 3;
  uint8_t sum = TAP_FLAG_DATA;
  if (ok && std::fseek(in.get(), m.data_offset, SEEK_SET) != 0) {
    std::fprintf(io.err, "Unexpected End-Of-File or error on file %s.\n", name);
    return;
  }
  for (unsigned n = 0; ok && n < m.header.length; ++n) {
    const int c = std::fgetc(in.get());
    if (c == EOF) {
      std::fprintf(io.err, "Unexpected End-Of-File or error on file %s.\n", name);
      return;
    }
    sum ^= uint8_t(c);
    ok = std::fputc(c, t) != EOF;
  }
  if (ok) ok = std::fputc(sum, t) != EOF;
  if (!ok) {
    std::fprintf(io.err, "Write fail while copying %s.\n", name);
    return;
  }
  pos += long(m.header.length) + 4;
  std::fprintf(io.out, "File %s appended OK\n", name);
}

bool copy_stream(std::FILE* from, std::FILE* to) {
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, from)) > 0)
    if (std::fwrite(buf, 1, n, to) != n) return false;
  return !std::ferror(from);
}

int usage(const std::string& prog, const ToolIo& io) {
  std::fprintf(io.err, "Syntax: %s { -N } { -H } { -a addr } tapfile member member ... \n",
               prog.c_str());
  return 1;
}

}  // namespace

int reeladd_main(int argc, char** argv, const ToolIo& io) {
  const std::string prog = program_name(argc, argv, "reeladd");
  Settings s;
  int n = 1;
  for (; n < argc && argv[n][0] == '-'; ++n) {
    switch (argv[n][1]) {
      case 'N': s.new_tape = true; break;
      case 'H': s.headerless = true; break;
      case 'a':
        if (n + 1 >= argc) return usage(prog, io);
        s.address = uint16_t(std::strtoul(argv[++n], nullptr, 10));
        break;
      default: return usage(prog, io);
    }
  }
  if (argc - n < 2) return usage(prog, io);
  const char* tape_name = argv[n++];

  if (s.new_tape) {
    std::remove(tape_name);
    ferrule::File f = ferrule::open_file(tape_name, "wb");
    if (!f) {
      std::fprintf(io.err, "Failed to create %s\n", tape_name);
      return 1;
    }
  }

  int zxt = 0;
  long pos = 0;
  ferrule::File old{tape_file_open(tape_name, "r+b", &zxt, &pos)};
  if (!old) {
    print_host_error(io.err, tape_name);
    return 1;
  }
  ferrule::AtomicFile work(real_path(tape_name));
  std::FILE* t = work.stream();
  struct stat st;
  if (!t || std::fseek(old.get(), 0, SEEK_SET) != 0 || !copy_stream(old.get(), t) ||
      ::fstat(::fileno(old.get()), &st) != 0 || ::fchmod(::fileno(t), st.st_mode & 07777) != 0) {
    print_host_error(io.err, tape_name);
    return 1;
  }
  old.reset();
  // Appending goes at the end the ZXT header gives; one that points into the
  // header itself or past the file would leave the tape broken.
  if (zxt && (pos < PLUS3DOS_HEADER_LEN || pos > long(st.st_size))) {
    std::fprintf(io.err, "%s: %s: the ZXT header gives a length of %ld bytes, but the file holds %lld\n",
                 prog.c_str(), tape_name, pos, static_cast<long long>(st.st_size));
    return 1;
  }

  bool wrote = false;
  for (; n < argc; ++n) {
    if (std::fseek(t, pos, SEEK_SET) != 0) break;
    append_member(t, argv[n], s, pos, wrote, io);
  }

  // A member that broke off mid-copy left bytes past the end of the tape.
  if (wrote && (std::fflush(t) != 0 || ::ftruncate(::fileno(t), pos) != 0)) {
    std::fprintf(io.err, "Failed to close %s\n", tape_name);
    return 3;
  }
  if (zxt) {
    uint8_t header[PLUS3DOS_HEADER_LEN];
    if (std::fseek(t, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, t) != sizeof header) {
      std::fprintf(io.err, "Failed to reread .ZXT header\n");
      return 3;
    }
    plus3dos_header_finish(header, uint32_t(pos));
    if (std::fseek(t, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, t) != sizeof header) {
      std::fprintf(io.err, "Failed to write .ZXT header\n");
      return 3;
    }
  }
  if (!work.commit()) {
    std::fprintf(io.err, "Failed to close %s\n", tape_name);
    return 3;
  }
  return 0;
}

}  // namespace tape
