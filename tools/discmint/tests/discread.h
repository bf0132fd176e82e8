// Test support: reading a finished disc back without the writer's code. The
// CP/M side is read from the directory layout alone (entries, extents,
// allocation); the DOS side as a FAT12 volume. Both through Plinth's logical
// sector reads.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dmtest {

using Bytes = std::vector<uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Every logical sector of the image, in order (a raw copy).
Bytes raw_copy(const std::string &image);

struct CpmFile {
    Bytes data;                // whole records, cut to S1 in the last one
    std::vector<int> entries;  // directory indexes, extent order
    std::vector<int> blocks;
};

struct CpmDisc {
    Bytes dir;                             // the directory's bytes
    std::map<std::string, CpmFile> files;  // by "NAME    EXT" of user 0
    int block_size = 0;
};

// Reads a +3 disc of the 180k (or, with `wide`, 720k) layout from a raw copy.
CpmDisc read_cpm(const Bytes &raw, bool wide);

// The FAT12 chain of `first` (empty for cluster 0).
std::vector<int> fat_chain(const Bytes &raw, int first);
int fat_entry(const Bytes &raw, int n);

}  // namespace dmtest
