// Test helpers: running the built tape programs in a scratch directory, and
// laying out TAP, +3DOS and snapshot bytes by hand.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tapetest {

using Bytes = std::vector<uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs `exe` with argv[0] = `name` and the arguments, in `cwd` (when not
// empty), with standard input from `input` (a file; /dev/null when empty).
Result run(const std::string &exe, const std::string &name, const std::vector<std::string> &args,
           const std::string &cwd = "", const std::string &input = "");

// Runs a whole shell command line; its standard output.
std::string shell(const std::string &command, int *status = nullptr);

Bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const Bytes &bytes);
// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string &dir);

// TAP blocks as they stand in a file.
Bytes tap_block(uint8_t flag, const Bytes &payload);
// A header block; the name is cut or padded with spaces to ten bytes.
Bytes tap_header(uint8_t type, std::string_view name, uint16_t length, uint16_t param1, uint16_t param2);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes pattern(size_t n, uint8_t seed);

// A file with a +3DOS header in front of `data`.
Bytes plus3dos_file(uint8_t type, uint16_t length, uint16_t param1, uint16_t param2, const Bytes &data);
// A ZXT file around a TAP stream.
Bytes zxt_file(const Bytes &tap);

// A 48K snapshot with the given stack pointer, interrupt mode and IFF2, the
// other registers distinct values, and RAM filled with a pattern.
Bytes snapshot(uint16_t sp, uint8_t im = 1, bool iff2 = true);

}  // namespace tapetest
