// The compression layer between dsk_open/dsk_creat/dsk_close and the
// drivers: a compressed image is unpacked into a temporary file that the
// driver sees instead, and packed again on close when it changed.
#pragma once
#include <cstdio>
#include <functional>
#include <span>

#include "plinth.h"

extern "C" {

struct compress_class;

typedef struct compress_data {
    char *cd_cfilename;   // the compressed file, as the caller named it
    char *cd_ufilename;   // the unpacked temporary file, null until made
    int32_t cd_readonly;  // 1 when the compressed file opened only for reading
    const struct compress_class *cd_class;
    void *cd_keeper;  // holds the temporary file open (it may have no other name)
} COMPRESS_DATA;

typedef struct compress_class {
    uint32_t cc_selfsize;
    const char *cc_name;
    const char *cc_description;
    dsk_err_t (*cc_open)(COMPRESS_DATA *self);
    dsk_err_t (*cc_creat)(COMPRESS_DATA *self);
    dsk_err_t (*cc_commit)(COMPRESS_DATA *self);
    dsk_err_t (*cc_abort)(COMPRESS_DATA *self);
} COMPRESS_CLASS;

}  // extern "C"

namespace plinth {

// The most an image unpacks to: the library's ceiling on a disc (core/drv.h
// keeps the two equal). A 6 MB gzip file can hold 6 GB of zeros.
constexpr uint64_t kMaxUnpacked = uint64_t(256) << 20;

// Whether the program asked, through its cancel hook, to stop a long job.
inline bool cancel_requested() {
    const DSK_CANCELFUNC f = dsk_cancelfunc_get();
    return f && f() != 0;
}

// DSKE_REJECTED (and *cd null) when the file is not compressed.
dsk_err_t comp_open(COMPRESS_DATA **cd, const char *filename, const char *type);
// The same for a regular file the caller has opened, of which `head` are the
// first bytes: the classes whose magic number they lack are passed over
// without opening the file again.
dsk_err_t comp_open(COMPRESS_DATA **cd, const char *filename, const char *type, std::span<const uint8_t> head);
// Success with *cd null when `type` is null.
dsk_err_t comp_creat(COMPRESS_DATA **cd, const char *filename, const char *type);
// Both free the state and remove the temporary file, and null *cd.
dsk_err_t comp_commit(COMPRESS_DATA **cd);
dsk_err_t comp_abort(COMPRESS_DATA **cd);

// For the classes.
// Opens the compressed file for reading and writing, else for reading only
// (setting cd_readonly); null when neither works.
std::FILE *comp_fopen(COMPRESS_DATA *cd);
// Makes the temporary file in $TMP, else $TEMP, else $TMPDIR, else /tmp,
// records a name that opens it in cd_ufilename and opens it for writing.
// The file has no name in that directory where the system allows, so that
// a killed process leaves no unpacked copy behind.
dsk_err_t comp_mktemp(COMPRESS_DATA *cd, std::FILE **fp);
// Runs `pack` on a new sibling of the compressed file and renames the
// sibling over it only when packing succeeded, so that a failure part-way
// (disc full, a killed process) never costs the user the file they had.
dsk_err_t comp_replace(COMPRESS_DATA *cd, const std::function<dsk_err_t(std::FILE *out)> &pack);

}  // namespace plinth
