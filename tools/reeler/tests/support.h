// What reeler's tests share: scratch folders, source discs built through the
// library, running reeler, and a reader of its tapes written from the block
// and command layout alone, with a replay that rebuilds the disc from them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <plinth.h>

namespace reelertest {

using Bytes = std::vector<uint8_t>;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

Bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const Bytes &bytes);

// The bytes of logical sector `ls`: the disc a test builds is described by
// one of these.
using SectorFill = std::function<Bytes(unsigned ls, size_t size)>;

// A pattern no two sectors share.
Bytes pattern_sector(unsigned ls, size_t size);

// Creates an image (type "dsk" unless said), formats every track of `g`
// and writes every sector whose fill is not 0xE5 filler. False on any
// library error. With an interleave of k, each track's sectors lie k
// apart round the track (2: 1 6 2 7 3 8 4 9 5).
bool make_disc(const std::string &path, const DSK_GEOMETRY &g, const SectorFill &fill, const char *type = "dsk",
               const char *compress = nullptr, unsigned interleave = 1);
// The sector numbers of a DSK image's track in their order on the track;
// empty on an error.
std::vector<unsigned> sector_order(const std::string &path, dsk_pcyl_t cyl, dsk_phead_t head);
DSK_GEOMETRY std_geometry(dsk_format_t f);

// Every logical sector of the image, read with `g`; empty on an error.
std::vector<Bytes> read_disc(const std::string &path, const DSK_GEOMETRY &g);

struct Result {
    int status = -1;
    std::string out, err;
};
// reeler with these arguments, in this process.
Result run_reeler(const std::vector<std::string> &args);

// ------------------------------------------------------------ the tape

struct Command {
    char op = 0;  // X F W U L Q
    uint8_t track = 0, index = 0, filler = 0;
    Bytes bytes;  // X: the specification; F: the headers; W: the sector
};

struct Tape {
    std::vector<Bytes> blocks;  // the command blocks' payloads, in order
    std::vector<Command> commands;
};

// Reads a tape reeler wrote, checking every block against the layout:
// the loader blocks, command blocks named "0", "1", ... of at most 41536
// bytes at 24000, commands that never straddle two blocks, each block but
// the last ended by L and the last by Q, and every checksum. Throws
// std::runtime_error saying what is wrong.
Tape decode(const Bytes &tap);

// The geometry a +3 sets up from a specification.
DSK_GEOMETRY spec_geometry(const Bytes &spec);

// Carries out the commands on the image at `path` (created as a DSK at the
// first X unless `existing`), as the +3's loader does. Throws
// std::runtime_error on a library error.
void replay(const Tape &tape, const std::string &path, bool existing = false);

// The whole tape as blocks of raw TAP bytes, for tapes cut and mended by a
// test: each entry is one block with its length word.
std::vector<Bytes> split_tap(const Bytes &tap);
Bytes join_blocks(const std::vector<Bytes> &blocks);

}  // namespace reelertest
