// RAII for C stdio streams and a whole-file writer that never leaves a file
// half-written: the bytes go to a sibling that is renamed into place.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <cstdint>
#include <span>
#include <stdlib.h>
#include <unistd.h>

#include "pending.h"

namespace ferrule {

struct FileCloser {
    void operator()(std::FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File open_file(const std::string &name, const char *mode) { return File{std::fopen(name.c_str(), mode)}; }

// Reads a whole file; false when it cannot be opened or read.
inline bool read_file(const std::string &name, std::vector<uint8_t> &out) {
    File f = open_file(name, "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.insert(out.end(), buf, buf + n);
    return !std::ferror(f.get());
}

// A new file that replaces `name` when commit() renames it into place: until
// then it has no name where the system allows (see pending.h), else it is a
// sibling "NAME.XXXXXX" removed on destruction. Writers put their bytes into
// stream(); the original stays intact until commit succeeds.
class AtomicFile {
  public:
    explicit AtomicFile(std::string name) {
        if (held_open_name(name)) {
            f_.reset(std::fopen(name.c_str(), "wb"));
            direct_ = true;
            return;
        }
        const size_t slash = name.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : name.substr(0, slash);
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (!file_.open(dir, base, name, 0600)) return;
        const int fd = ::dup(file_.fd());
        if (fd < 0) return;
        f_.reset(::fdopen(fd, "w+b"));
        if (!f_) ::close(fd);
    }
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    std::FILE *stream() const { return f_.get(); }

    // Flushes, syncs and renames into place; false (and the original kept)
    // when any step fails.
    bool commit() {
        if (!f_) return false;
        bool ok = std::fflush(f_.get()) == 0 && !std::ferror(f_.get());
        if (direct_) ok = ok && ::fsync(::fileno(f_.get())) == 0;
        return std::fclose(f_.release()) == 0 && ok && (direct_ || file_.commit());
    }

  private:
    PendingFile file_;
    File f_;
    bool direct_ = false;
};

inline bool write_file_atomic(const std::string &name, std::span<const uint8_t> bytes) {
    AtomicFile out(name);
    if (!out.stream()) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) return false;
    return out.commit();
}

}  // namespace ferrule
