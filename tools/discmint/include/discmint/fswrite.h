// A writer for new +3DOS discs: creates and formats the image through Plinth,
// keeps the CP/M directory in memory (with CP/M 3 date stamps and a label when
// asked), writes file data a block at a time, and can lay a PCDOS (FAT12) view
// over the same sectors so that a PC reads the same files. It only creates:
// it never reads a directory back, deletes or renames.
//
// Calling order: fs_create; fs_set_label if wanted; any number of
// fs_file_create / fs_putc ... / fs_file_close rounds, one file at a time;
// fs_dos_sync if wanted; fs_close.
#pragma once
#include <cstdint>
#include <vector>

#include <plinth.h>

#include "cpm/cpmdir.h"

// The CP/M directory code lives with Plinth; discmint's code and tests have
// long called it by this name.
namespace cpmdir = plinth::cpm;

// The writer's own results; Plinth's codes are all negative.
enum : dsk_err_t {
    FS_DISK_FULL = 101,
    FS_DIRECTORY_FULL = 102,
    FS_FILE_EXISTS = 103,
    FS_DOS_MISALIGNED = 104,
};

struct FS_DISC {
    DSK_PDRIVER handle = nullptr;
    DSK_GEOMETRY geometry{};
    std::vector<uint8_t> boot;       // logical sector 0
    std::vector<uint8_t> directory;  // every directory entry, written at close
    std::vector<uint8_t> dos;        // root directory, then one FAT (after fs_dos_sync)
    size_t fat_offset = 0;           // where the FAT starts in `dos`
    int next_block = 0;
    plinth::cpm::Params cpm{};
    bool stamps = false;
    int cluster_size = 0;
    int cluster_offset = 0;  // DOS cluster number, less 2, of CP/M data block 0
};

struct FS_FILE {
    FS_DISC *disc = nullptr;
    int count = 0;        // bytes in `block`
    int entry = -1;       // current directory entry
    int stamp_slot = -1;  // offset of its ten stamp bytes in the directory, or -1
    std::vector<uint8_t> block;
};

// The text of a writer code, or Plinth's text for any other code.
const char *fs_strerror(dsk_err_t err);

// Creates the image at `path` with Plinth's driver `type` and compression
// `compress` (null for none), formats every track and writes the boot sector
// holding the ten-byte disc specification `spec`.
dsk_err_t fs_create(FS_DISC **result, const char *path, const char *type, const char *compress, const uint8_t spec[10],
                    bool stamps);
// A label entry named by the eleven characters `name`; nothing without stamps.
dsk_err_t fs_set_label(FS_DISC *disc, const char *name);
// Turns a label as a user types it into eleven directory characters and a
// terminating zero.
void fs_make_label_name(const char *text, char out[12]);

// Starts a file of user `user` named by the eleven characters `name`.
dsk_err_t fs_file_create(FS_DISC *disc, FS_FILE **result, uint8_t user, const char *name);
dsk_err_t fs_putc(uint8_t byte, FS_FILE *file);
// Writes what is still buffered and frees the file; the result of that write.
dsk_err_t fs_file_close(FS_FILE **file);

// Writes the PCDOS boot sector, FATs and root directory for the files in the
// CP/M directory; `size` is 180 or 720. With `dos_only` the +3 disc
// specification gives way to a PC boot sector.
dsk_err_t fs_dos_sync(FS_DISC *disc, int size, bool dos_only);

// Writes the CP/M directory and closes the image. The first failure is the
// result: a directory that could not be written is reported even when the
// image then closes, since the files are lost without it.
dsk_err_t fs_close(FS_DISC **disc);
