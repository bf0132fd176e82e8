// Shared by the image fuzz targets: a scratch file per process (for the
// compressed images), the DSK images held in memory, and a walk that reads
// every sector an opened disc shows, then writes and formats.
#pragma once
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plinth.h"

namespace imgfuzz {

// A private directory, also used as TMP for the compression layer's files.
// Never destroyed, so that it is still there for the exit handler that
// removes the folder.
inline const std::string &scratch_dir() {
    static const std::string &dir = *new std::string([] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/plinth-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!::mkdtemp(buf.data())) std::abort();
        const std::string made = buf.data();
        ::setenv("TMP", made.c_str(), 1);
        // libFuzzer ends a timed run through exit(): the folder goes with it.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return made;
    }());
    return dir;
}

inline std::string write_input(const char *name, const uint8_t *data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// The input image, held in memory: one memfd per process, opened by the
// driver through its /proc path like any file.
class MemImage {
  public:
    MemImage() : fd_(::memfd_create("plinth-fuzz-image", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void load(const std::vector<uint8_t> &bytes) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        if (!bytes.empty() && ::pwrite(fd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
    }
    std::vector<uint8_t> contents() const {
        struct stat st;
        if (::fstat(fd_, &st) != 0) std::abort();
        std::vector<uint8_t> b(size_t(st.st_size));
        if (!b.empty() && ::pread(fd_, b.data(), b.size(), 0) != ssize_t(b.size())) std::abort();
        return b;
    }
    const std::string &path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// Where the file's headers put track (c, h), worked out here independently
// of the driver: the bytes a write to that track may change. Empty when the
// image has no such track.
struct Extent {
    uint64_t at = 0, len = 0;
};
inline Extent track_extent(const std::vector<uint8_t> &img, bool ext, dsk_pcyl_t c, dsk_phead_t h) {
    if (img.size() < 256 || c >= img[0x30] || h >= img[0x31]) return {};
    const uint64_t index = img[0x31] > 1 ? uint64_t(c) * 2 + h : c;
    if (!ext) {
        const uint64_t size = img[0x32] | img[0x33] << 8;
        return {256 + index * size, size};
    }
    if (index >= 204) return {};
    uint64_t at = 256;
    for (uint64_t i = 0; i < index; ++i) at += uint64_t(img[0x34 + i]) * 256;
    return {at, uint64_t(img[0x34 + index]) * 256};
}

// A write to track (c, h) changed nothing outside it.
inline void check_inside(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, Extent t) {
    const uint64_t end = t.at + t.len;
    if (after.size() > std::max<uint64_t>(before.size(), end)) std::abort();
    // memcmp rather than a loop, which the coverage tracing would slow by the byte.
    const size_t n = std::min(before.size(), after.size());
    const size_t head = size_t(std::min<uint64_t>(t.at, n));
    if (std::memcmp(before.data(), after.data(), head) != 0) std::abort();
    if (end < n && std::memcmp(before.data() + end, after.data() + end, n - size_t(end)) != 0) std::abort();
}

constexpr dsk_pcyl_t kWalkCylinders = 12;  // bounds the work per input

inline DSK_GEOMETRY geometry_for(const DSK_TRACK_RECORD &t) {
    DSK_GEOMETRY g{};
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_datarate = t.dt_rate == 2 ? RATE_HD : t.dt_rate == 3 ? RATE_ED : RATE_DD;
    g.dg_fm = t.dt_mode == 1;
    return g;
}

// What `plinth info` and `plinth convert` do with each track (its record and
// every stored byte), then what a copier or an emulated drive does: the
// sector-ID walk, reads as normal and as deleted data, and writes with
// status overrides, each write checked to stay inside its track. Then a
// stored copy of the first track and formats after the last.
inline void walk(DSK_PDRIVER d, const MemImage &mem, bool ext) {
    std::vector<unsigned char> buf(65536);
    DSK_TRACK_RECORD first{};
    std::vector<DSK_SECTOR_RECORD> first_recs;
    std::vector<unsigned char> first_data;
    std::vector<uint8_t> before;  // the file as the last write left it
    DSK_IMAGE_RECORD whole{};
    std::vector<unsigned char> trailer(64);
    if (dsk_pimage_record(d, &whole, trailer.data(), trailer.size()) == DSKE_OK &&
        ((whole.di_cut_size && whole.di_cut_held >= whole.di_cut_size) || (whole.di_missing && !whole.di_cut_size)))
        std::abort();
    for (dsk_pcyl_t c = 0; c < kWalkCylinders; ++c)
        for (dsk_phead_t h = 0; h < 2; ++h) {
            DSK_TRACK_RECORD tr{};
            DSK_SECTOR_RECORD *raw = nullptr;
            const dsk_err_t err = dsk_ptrack_record(d, c, h, &tr, &raw);
            std::vector<DSK_SECTOR_RECORD> recs(raw, raw ? raw + tr.dt_sectors : raw);
            std::free(raw);
            size_t held = 0;
            const dsk_err_t bytes_err = dsk_ptrack_bytes(d, c, h, buf.data(), buf.size(), &held);
            if (held > buf.size()) std::abort();
            if (bytes_err == DSKE_OK && c < 2) {  // a track's own bytes put back change nothing
                const std::vector<uint8_t> was = mem.contents();
                dsk_ptrack_bytes_set(d, c, h, buf.data(), held);
                if (mem.contents() != was) std::abort();
            }
            if (err != DSKE_OK) continue;
            std::vector<unsigned char> all;
            for (unsigned i = 0; i < recs.size(); ++i) {
                size_t got = 0;
                dsk_pread_stored(d, c, h, i, buf.data(), buf.size(), &got);
                if (got > recs[i].ds_stored) std::abort();
                recs[i].ds_stored = uint32_t(got);  // a file that ends early: what it holds
                if (c == 0 && h == 0) all.insert(all.end(), buf.begin(), buf.begin() + long(got));
            }
            if (c == 0 && h == 0) {
                first = tr;
                first_recs = recs;
                first_data = all;
            }
            DSK_GEOMETRY wrong = geometry_for(tr);
            wrong.dg_fm = !wrong.dg_fm;  // as the probe's wrong guess meets it
            DSK_FORMAT wrong_id;
            if (dsk_psecid(d, &wrong, c, h, &wrong_id) == DSKE_OK) dsk_pread(d, &wrong, buf.data(), c, h, 1);
            for (int noskip = 0; noskip < 2; ++noskip) {
                DSK_GEOMETRY g = geometry_for(tr);
                g.dg_noskip = noskip;
                const unsigned turns = std::min<unsigned>(tr.dt_sectors, 40) / (noskip + 1) + 1;
                for (unsigned k = 0; k < turns; ++k) {
                    DSK_FORMAT id;
                    if (dsk_psecid(d, &g, c, h, &id) != DSKE_OK) break;
                    const size_t len = std::min<size_t>(id.fmt_secsize, buf.size());
                    int deleted = k & 1;
                    dsk_xread(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, len, &deleted);
                    dsk_pread(d, &g, buf.data(), c, h, id.fmt_sector);
                    if (k % 3 == 0) {
                        if (before.empty()) before = mem.contents();
                        dsk_option_set(d, "ST1", 0x20);
                        dsk_option_set(d, "ST2", 0x20);
                        dsk_xwrite(d, &g, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, len,
                                   int(k & 1));
                        dsk_pwrite(d, &g, buf.data(), c, h, id.fmt_sector);
                        std::vector<uint8_t> after = mem.contents();
                        check_inside(before, after, track_extent(before, ext, c, h));
                        before.swap(after);
                    }
                }
            }
        }
    const std::vector<uint8_t> img = mem.contents();
    const unsigned tracks = img.size() > 0x30 ? img[0x30] : 0;
    if (!first_recs.empty() || first.dt_sectors == 0)
        dsk_pformat_stored(d, tracks, 0, &first, first_recs.data(), first_data.data());
    DSK_GEOMETRY g{};
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    dsk_ptrack_autoformat(d, &g, tracks + 1, 0, 0xE5);
    dsk_ptrack_autoformat(d, &g, 0, 1, 0xE5);
    whole.di_trailer = std::min<uint32_t>(whole.di_trailer, uint32_t(trailer.size()));
    dsk_pimage_set(d, &whole, trailer.data());
    unsigned char header[256];
    if (dsk_pimage_header(d, header) == DSKE_OK) {
        std::reverse(std::begin(header), std::end(header));
        dsk_pimage_header_set(d, header);
    }
    int v;
    dsk_option_get(d, "ST2", &v);
}

// The probed geometry, and the first logical sectors read with it.
inline void read_logical(DSK_PDRIVER d) {
    DSK_GEOMETRY g{};
    if (dsk_getgeom(d, &g) != DSKE_OK || g.dg_secsize == 0 || g.dg_secsize > 16384) return;
    std::vector<unsigned char> buf(g.dg_secsize);
    const uint64_t total = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    for (uint64_t s = 0; s < std::min<uint64_t>(total, 32); ++s) dsk_lread(d, &g, buf.data(), dsk_lsect_t(s));
}

// An image of the given class whose first eight bytes carry its signature.
inline int image_input(const char *type, const char *signature, const uint8_t *data, size_t size) {
    static MemImage mem;
    std::vector<uint8_t> b(data, data + size);
    if (!b.empty()) std::memcpy(b.data(), signature, std::min<size_t>(8, b.size()));
    mem.load(b);
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, mem.path().c_str(), type, nullptr) == DSKE_OK) {
        read_logical(d);
        walk(d, mem, std::strcmp(type, "edsk") == 0);
        dsk_close(&d);
    }
    return 0;
}

}  // namespace imgfuzz
