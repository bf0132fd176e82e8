// The image file dsk_open opens once for every layer that looks at it: the
// compression probes test its first bytes, and the driver that takes the
// image is handed the same descriptor and bytes (open_image in drv.h)
// rather than opening the file again by name.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "drv.h"

namespace plinth {

// Which file a name stood for, and as of when: the LOCK option compares it
// with the file it locks.
struct FileIdentity {
    uint64_t dev, ino, size;
    int64_t mtime_s, mtime_ns;
};

FileIdentity identity_of(const struct stat &st);

// The file's first bytes are read a whole window at a time (kFileWindow),
// in a buffer the raw and DSK drivers keep as their first window: opening
// an image and reading it from the start then costs no second read.
struct OpenedFile {
    const char *name = nullptr;  // as it was opened
    int fd = -1;                 // -1 when none, or once a driver keeps it
    int32_t readonly = 0;
    uint64_t size = 0;
    FileIdentity identity{};        // as the open found it
    unsigned char *head = nullptr;  // kFileWindow bytes (new_window), until a driver takes them
    size_t head_len = 0;
    bool lent = false;           // with a driver that is trying it
    bool out_of_memory = false;  // why open() failed, when that was it

    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile();

    // Opens `path` and reads its first bytes; false, holding nothing, when
    // it cannot be opened or is no regular file, or there is no memory for
    // the bytes.
    bool open(const char *path);
};

// Points the handle at `file` (null: at none) while its driver's dc_open
// runs. The pointer lies just past the driver's own record, in space
// construct_handle allocates for it, so that no record changes shape.
void lend_file(DSK_DRIVER *self, OpenedFile *file);

// The image file a handle was opened on, as the caller named it, and what
// it was at open: the LOCK option (dsklock.cpp) locks that file and checks
// that nobody changed it in between. Zeroed with the handle; `locked` tells
// whether `lock_fd` holds the lock.
struct ImageNote {
    char *path;
    bool noted, locked;
    int lock_fd;
    FileIdentity file;
};

// The note just past the lent-file pointer, in space construct_handle
// allocates for it.
ImageNote *image_note(DSK_DRIVER *self);

// Records the file `name` as it is now, or as `opened` found it when that
// is the same file open already (a name looked up again costs as much as
// the open did); lets go of the note (and any lock) at close.
void note_image(DSK_DRIVER *self, const char *name, const OpenedFile *opened = nullptr);
void drop_image_note(DSK_DRIVER *self);

// The LOCK option of every handle on an image file (dsklock.cpp).
dsk_err_t lock_option_set(DSK_DRIVER *self, int value);
dsk_err_t lock_option_get(DSK_DRIVER *self, int *value);

// Room construct_handle allocates for a handle of class `dc`.
size_t handle_size(const DRV_CLASS *dc);

}  // namespace plinth
