// DSK and Extended DSK images built in code, with the IDs, sizes, status
// bytes and stored copies a test needs, and the files they live in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fdcimg {

using Bytes = std::vector<uint8_t>;

struct FxSector {
    uint8_t c = 0, h = 0, r = 0, n = 2;
    uint8_t st1 = 0, st2 = 0;
    Bytes data;  // the bytes stored: one copy, or several for a weak sector
};

struct FxTrack {
    int cylinder = 0, head = 0;
    std::vector<FxSector> sectors;
    bool absent = false;  // Extended: a size-table entry of 0
};

struct FxDisc {
    bool extended = false;
    int tracks = 0, sides = 1;
    std::vector<FxTrack> list;
    // Standard images: every track's size; 0 takes the largest track's.
    int track_size = 0;
};

// The byte a test pattern puts at offset i of sector (c, h, r).
uint8_t pattern(int c, int h, int r, int i);
Bytes pattern_bytes(int c, int h, int r, size_t n);

// `count` sectors R = first.. of size code n holding the pattern, the IDs
// naming the track itself.
FxTrack plain_track(int cylinder, int head, int count, int first, int n);
// A disc of `tracks` cylinders whose tracks are all plain_track()s.
FxDisc plain_disc(bool extended, int tracks, int sides, int count, int first, int n);

// The image file's bytes. Standard images store each sector at the track's
// size code (the first sector's N), cut or padded with zeros.
Bytes build(const FxDisc &disc);

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

bool write_bytes(const std::string &file, const Bytes &bytes);
Bytes read_bytes(const std::string &file);

}  // namespace fdcimg
