// Images held in memory from open to close (APRIDISK, CFI): what the drivers
// share about the file behind them. A changed image is written back whole to
// a sibling that takes the file's permissions and is then renamed over it,
// so a failed or interrupted write leaves the old image as it was.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include <ferrule/file.h>

#include "drv.h"

namespace plinth {

struct MemImage {
    std::string name;
    bool readonly = false;
    bool changed = false;  // to be written back at close
};

// The handle record: the image, null when nothing is loaded.
template <class Image>
struct MemDriver {
    DSK_DRIVER base;
    Image *image;
};

// Whether the file can be read, and whether only read.
inline bool can_read(const char *name, bool &readonly) {
    if (not_an_image_file(name)) return false;
    readonly = !ferrule::open_file(name, "r+b");
    return !readonly || ferrule::open_file(name, "rb");
}

// A new, empty file; the image is written into it at close.
inline dsk_err_t create_empty(const char *name, MemImage &img) {
    if (!ferrule::open_file(name, "wb")) return DSKE_SYSTEM;
    img.name = name;
    img.changed = true;
    return DSKE_OK;
}

inline dsk_err_t write_back(const MemImage &img, const char *report, std::span<const uint8_t> bytes) {
    dsk_report(report);
    ferrule::AtomicFile out(img.name);
    dsk_err_t err = out.stream() ? DSKE_OK : DSKE_SYSTEM;
    struct stat st;
    if (!err && ::stat(img.name.c_str(), &st) == 0) (void)::fchmod(::fileno(out.stream()), st.st_mode & 07777);
    if (!err && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
        err = DSKE_SYSTEM;
    if (!err && !out.commit()) err = DSKE_SYSTEM;
    dsk_report_end();
    return err;
}

// The loaded image of a handle of class `cls`, for a call with these
// pointer arguments; or the error that refuses the call.
template <class Image>
dsk_err_t loaded(DSK_DRIVER *d, const DRV_CLASS &cls, const void *g, const void *arg, Image *&img) {
    auto *m = as<MemDriver<Image>>(d, cls);
    if (!m || !g || !arg) return DSKE_BAD_POINTER;
    if (!m->image) return DSKE_NOT_READY;
    img = m->image;
    return DSKE_OK;
}

template <class Image>
dsk_err_t mem_status(DSK_DRIVER *d, const DRV_CLASS &cls, const DSK_GEOMETRY *g, unsigned char *result) {
    auto *m = as<MemDriver<Image>>(d, cls);
    if (!m || !g || !result) return DSKE_BAD_POINTER;
    if (!m->image) *result &= ~0x20;                       // not ready
    if (m->image && m->image->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

}  // namespace plinth
