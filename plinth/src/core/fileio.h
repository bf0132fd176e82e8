// Whole-buffer positioned transfers on a host file descriptor, for the
// drivers that keep an image file open. Positioned, so that no driver keeps
// or depends on a file position.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace plinth {

// Buffers that hold a stretch of an image file start on a cache line:
// copying sectors out of one runs a tenth or more faster than from malloc's
// 16-byte alignment, where every wide load straddles two lines. Null when
// there is no memory.
constexpr std::align_val_t kWindowAlign{64};

// What the drivers that read an image file a stretch at a time read at
// once: a few dozen tracks of a double-density disc. Longer windows make
// fewer host calls, but memory a process touches for the first time costs
// more: on a virtual machine, 512K windows made `plinth convert` a third
// slower for the sake of a twentieth on a long-running reader.
constexpr size_t kFileWindow = 128u << 10;

// Room a window's buffer keeps past its kFileWindow bytes: a reader that
// keeps the start of a record the window cut off (a DSK track, at most 64K)
// moves it to the front and still reads a whole window after it.
constexpr size_t kWindowSlack = 64u << 10;

inline unsigned char *new_window(size_t len) {
    return static_cast<unsigned char *>(::operator new(len, kWindowAlign, std::nothrow));
}

inline void delete_window(void *window) {
    if (window) ::operator delete(window, kWindowAlign);
}

// Short only at the end of the file or on an error.
inline size_t read_at(int fd, void *buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, static_cast<char *>(buf) + done, len - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

inline size_t write_at(int fd, const void *buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(fd, static_cast<const char *>(buf) + done, len - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// Writes `len` copies of `value` from `offset`; false when the host refuses.
inline bool fill_at(int fd, unsigned char value, uint64_t len, uint64_t offset) {
    unsigned char block[4096];
    std::memset(block, value, sizeof block);
    while (len > 0) {
        const size_t n = size_t(std::min<uint64_t>(sizeof block, len));
        if (write_at(fd, block, n, offset) != n) return false;
        offset += n;
        len -= n;
    }
    return true;
}

// The whole file from its start, about `expected` bytes long (a file that
// grew since it was measured is read to its end); false on a read error.
inline bool read_whole(int fd, uint64_t expected, std::vector<uint8_t> &out) {
    out.resize(size_t(expected) + 1);  // room to see the end in the first read
    size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(have * 2);
        const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, off_t(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        have += size_t(n);
    }
    out.resize(have);
    return true;
}

}  // namespace plinth
