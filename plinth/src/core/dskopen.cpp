// Opening, creating and closing discs: the compression layer, the registry
// search and handle construction.
#include <cstdlib>
#include <memory>

#include "compress/compress.h"
#include "defs/dskdefs.h"
#include "drv.h"
#include "imagefile.h"

namespace plinth {

// Builds driver handles and tears them down. An open shows the file to the compression layer
// first, then offers the file, or its unpacked copy, to one named driver class or to the registry
// in order. Until a driver accepts, a local owner holds the compression record, so an early return
// aborts it; after that the handle carries it. Closing runs the driver first, then commits or
// aborts the compression.
static_assert(kMaxUnpacked == kMaxDiscBytes, "an image unpacks to what a disc may hold");

namespace {

using Handle = CPtr<DSK_DRIVER>;

struct CompressDrop {
    void operator()(COMPRESS_DATA *cd) const { comp_abort(&cd); }
};
using Compression = std::unique_ptr<COMPRESS_DATA, CompressDrop>;

}  // namespace

// Allocates one zeroed block sized by handle_size, which leaves room past the driver's record for
// the lent-file pointer and the image note. On failure *self stays null.
dsk_err_t construct_handle(DSK_PDRIVER *self, const DRV_CLASS *dc, const char *name, bool create, OpenedFile *file) {
    *self = nullptr;
    Handle h{static_cast<DSK_DRIVER *>(std::calloc(1, handle_size(dc)))};
    if (!h) return DSKE_NO_MEMORY;
    h->dr_class = dc;
    h->dr_dirty = 0;
    h->dr_compress = nullptr;
    // One try in all; the zero that calloc leaves is a count dsk_set_retry refuses.
    h->dr_retry_count = 1;
    auto slot = create ? dc->dc_creat : dc->dc_open;
    if (!slot) return DSKE_UNSUPPORTED;  // a read-only format has nothing to create with
    // The driver's open_image finds the file through this pointer. It is cleared right after the
    // call because the OpenedFile belongs to the caller and may not outlive it.
    lend_file(h.get(), file);
    dsk_err_t err = no_throw([&] { return slot(h.get(), name); });
    lend_file(h.get(), nullptr);
    // A failed driver may leave the file marked as lent. Clearing the mark while fd stays open
    // lets the next class in the registry borrow the same descriptor.
    if (file && file->lent) {
        if (err == DSKE_OK) file->fd = -1;  // the driver keeps it
        file->lent = false;
    }
    if (err != DSKE_OK) {
        std::free(h->dr_comment);
        return err;
    }
    *self = h.release();
    return DSKE_OK;
}

namespace {

dsk_err_t open_with_classes(DSK_PDRIVER *self, const char *name, const char *type, OpenedFile *file) {
    if (type) {
        const DRV_CLASS *dc = find_class(type);
        if (!dc) return DSKE_NO_DRIVER;
        return construct_handle(self, dc, name, false, file);
    }
    for (auto *dc = registry; *dc; ++dc) {
        dsk_err_t err = construct_handle(self, *dc, name, false, file);
        // Only DSKE_REJECTED passes the file on; any other error, such as DSKE_NO_MEMORY, ends the
        // search and is reported.
        if (err != DSKE_REJECTED) return err;
    }
    return DSKE_REJECTED;
}

}  // namespace

bool is_read_only(const DSK_DRIVER *self) { return self && self->dr_compress && self->dr_compress->cd_readonly; }

}  // namespace plinth

using namespace plinth;

extern "C" {

dsk_err_t dsk_open(DSK_PDRIVER *self, const char *filename, const char *type, const char *compress) {
    if (!self || !filename) return DSKE_BAD_POINTER;
    *self = nullptr;
    (void)no_throw([] { return load_definitions(); });

    // One open and one read of the file's start serve the compression
    // probes and then the driver; a compressed file's driver opens the
    // unpacked copy instead.
    OpenedFile file;
    COMPRESS_DATA *raw_cd = nullptr;
    dsk_err_t err = DSKE_REJECTED;  // only a regular file can hold a packed image
    if (file.open(filename))
        err = no_throw([&] { return comp_open(&raw_cd, filename, compress, std::span(file.head, file.head_len)); });
    else if (file.out_of_memory)
        return DSKE_NO_MEMORY;
    // Ownership is taken before the error check, so a record left by a failing comp_open is
    // dropped too.
    Compression cd{raw_cd};
    // DSKE_REJECTED means there is nothing to unpack, and the drivers then get the name as given.
    if (err != DSKE_OK && err != DSKE_REJECTED) return err;

    // Keeps the caller's name for note_image, since filename may move to the unpacked copy.
    const char *named = filename;
    if (cd) filename = cd->cd_ufilename;
    err = open_with_classes(self, filename, type, cd ? nullptr : &file);
    if (err != DSKE_OK) return err;  // cd drops itself, temporary file included
    (*self)->dr_compress = cd.release();
    if (!(*self)->dr_remote_link) note_image(*self, named, &file);
    return DSKE_OK;
}

// The type is required: a new image has no contents for a registry search to judge.
dsk_err_t dsk_creat(DSK_PDRIVER *self, const char *filename, const char *type, const char *compress) {
    if (!self || !filename || !type) return DSKE_BAD_POINTER;
    *self = nullptr;
    (void)no_throw([] { return load_definitions(); });

    COMPRESS_DATA *raw_cd = nullptr;
    dsk_err_t err = no_throw([&] { return comp_creat(&raw_cd, filename, compress); });
    Compression cd{raw_cd};
    if (err != DSKE_OK) return err;
    const char *named = filename;
    if (cd) filename = cd->cd_ufilename;

    const DRV_CLASS *dc = find_class(type);
    if (!dc) return DSKE_NO_DRIVER;
    err = construct_handle(self, dc, filename, true);
    if (err != DSKE_OK) return err;
    (*self)->dr_compress = cd.release();
    if (!(*self)->dr_remote_link) note_image(*self, named);
    return DSKE_OK;
}

dsk_err_t dsk_close(DSK_PDRIVER *self) {
    if (!self || !*self || !(*self)->dr_class) return DSKE_BAD_POINTER;
    // The handle is given up here, so the caller's pointer is null even when closing reports an
    // error.
    Handle h{*self};
    *self = nullptr;
    dsk_err_t err = no_throw([&] { return h->dr_class->dc_close(h.get()); });
    if (h->dr_compress) {
        // Only a dirty handle is packed again. The driver's own error, if there is one, wins over
        // the compression layer's.
        dsk_err_t cerr =
            no_throw([&] { return h->dr_dirty ? comp_commit(&h->dr_compress) : comp_abort(&h->dr_compress); });
        if (err == DSKE_OK) err = cerr;
    }
    drop_image_note(h.get());  // the lock, held until a packed image is back in place
    std::free(h->dr_comment);
    return err;
}

const char *dsk_driver_name(DSK_PDRIVER self) {
    if (!self || !self->dr_class || !self->dr_class->dc_drvname) return "(null)";
    return self->dr_class->dc_drvname;
}

const char *dsk_driver_desc(DSK_PDRIVER self) {
    if (!self || !self->dr_class || !self->dr_class->dc_description) return "(null)";
    return self->dr_class->dc_description;
}

}  // extern "C"
