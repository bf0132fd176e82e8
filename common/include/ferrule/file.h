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

// A sibling of `name` (same directory, so rename() is atomic) that is renamed
// over `name` by commit() and removed on destruction otherwise. Writers put
// their bytes into stream(); the original stays intact until commit succeeds.
class AtomicFile {
  public:
    explicit AtomicFile(std::string name) : name_(std::move(name)) {
        std::string tmpl = name_ + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        int fd = ::mkstemp(buf.data());
        if (fd < 0) return;
        tmp_ = buf.data();
        f_.reset(::fdopen(fd, "w+b"));
        if (!f_) {
            ::close(fd);
            std::remove(tmp_.c_str());
            tmp_.clear();
        }
    }
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() {
        if (!tmp_.empty()) {
            f_.reset();
            std::remove(tmp_.c_str());
        }
    }

    std::FILE *stream() const { return f_.get(); }
    const std::string &temp_name() const { return tmp_; }

    // Flushes, syncs and renames into place; false (and the original kept)
    // when any step fails.
    bool commit() {
        if (!f_) return false;
        bool ok = std::fflush(f_.get()) == 0 && !std::ferror(f_.get()) && ::fsync(::fileno(f_.get())) == 0;
        ok = std::fclose(f_.release()) == 0 && ok;
#ifdef _WIN32
        if (ok) ok = ::replace_file(tmp_.c_str(), name_.c_str()) == 0;  // from posix_win32.h
#else
        if (ok) ok = std::rename(tmp_.c_str(), name_.c_str()) == 0;
#endif
        if (ok) tmp_.clear();
        return ok;
    }

  private:
    std::string name_, tmp_;
    File f_;
};

inline bool write_file_atomic(const std::string &name, std::span<const uint8_t> bytes) {
    AtomicFile out(name);
    if (!out.stream()) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) return false;
    return out.commit();
}

}  // namespace ferrule
