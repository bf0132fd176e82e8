// Images held in memory from open to close (APRIDISK, CFI; CopyQM loads its
// file the same way): what the drivers share about the file behind them. A changed image is written back whole to
// a sibling that takes the file's permissions and is then renamed over it,
// so a failed or interrupted write leaves the old image as it was.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "core/drv.h"
#include "core/fileio.h"

namespace plinth {

struct MemImage {
    std::string name;
    bool readonly = false;
    bool changed = false;  // to be written back at close
};

// The handle record: the image, null when nothing is loaded.
template <class Image> struct MemDriver {
    DSK_DRIVER base;
    Image *image;
};

// Reads an image file whole, for a driver that holds the image in memory:
// opens it (the descriptor dsk_open holds, where it holds this file), lets
// `accept` check its first bytes, and reads it all into `bytes`. Nothing
// stays open afterwards. DSKE_REJECTED when the file cannot be opened or
// `accept` refuses it.
template <class Accept>
dsk_err_t load_file(DSK_DRIVER *d, const char *name, Accept accept, std::vector<uint8_t> &bytes, bool &readonly) {
    ImageFile file;
    if (dsk_err_t err = open_image(d, name, &file); err != DSKE_OK) return err;
    dsk_err_t err = accept(file) ? DSKE_OK : DSKE_REJECTED;
    if (err == DSKE_OK && file.size > kMaxDiscBytes) err = DSKE_NO_MEMORY;
    if (err == DSKE_OK) {
        readonly = file.readonly;
        if (!read_whole(file.fd, file.size, bytes)) err = DSKE_SYSTEM;
    }
    close_image(d, &file);
    return err;
}

// dc_open of a driver of class `cls` whose image `parse` builds from the
// file's bytes, once `accept` took its first bytes. The progress text
// `report` (null: none) shows from then on.
template <class Image, class Accept, class Parse>
dsk_err_t mem_open(DSK_DRIVER *d, const DRV_CLASS &cls, const char *name, const char *report, Accept accept,
                   Parse parse) {
    auto *m = as<MemDriver<Image>>(d, cls);
    if (!m || !name) return DSKE_BAD_POINTER;
    auto img = std::make_unique<Image>();
    std::vector<uint8_t> bytes;
    bool reported = false;
    const auto check = [&](const ImageFile &file) {
        if (!accept(file)) return false;
        if (report) dsk_report(report);
        reported = report != nullptr;
        return true;
    };
    dsk_err_t err = load_file(d, name, check, bytes, img->readonly);
    if (err == DSKE_OK) err = parse(*img, bytes);
    if (reported) dsk_report_end();
    if (err != DSKE_OK) return err;
    img->name = name;
    m->image = img.release();
    return DSKE_OK;
}

// dc_creat of such a driver: a new, empty file; the image is written into
// it at close.
template <class Image> dsk_err_t mem_creat(DSK_DRIVER *d, const DRV_CLASS &cls, const char *name) {
    auto *m = as<MemDriver<Image>>(d, cls);
    if (!m || !name) return DSKE_BAD_POINTER;
    if (!ferrule::open_file(name, "wb")) return DSKE_SYSTEM;
    auto img = std::make_unique<Image>();
    img->name = name;
    img->changed = true;
    m->image = img.release();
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
    if (!m->image) *result &= ~0x20;                      // not ready
    if (m->image && m->image->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

}  // namespace plinth
