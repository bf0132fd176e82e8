// The "sq" compression class: CP/M Squeeze files.
#include <cstdlib>
#include <cstring>
#include <string>

#include <ferrule/file.h>

#include "compress.h"
#include "squeeze.h"

namespace {

struct SqData {
    COMPRESS_DATA base;
    char *sq_name;  // the name stored in the file; written again on packing
};

SqData *sq_of(COMPRESS_DATA *cd) { return reinterpret_cast<SqData *>(cd); }

dsk_err_t keep_name(SqData *sq, const std::string &name) {
    std::free(sq->sq_name);
    sq->sq_name = strdup(name.c_str());
    return sq->sq_name ? DSKE_OK : DSKE_NO_MEMORY;
}

dsk_err_t sq_open(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    ferrule::File in{plinth::comp_fopen(cd)};
    if (!in) return DSKE_REJECTED;
    uint8_t magic[2];
    if (std::fread(magic, 1, 2, in.get()) != 2 || (magic[0] | magic[1] << 8) != plinth::squeeze::kMagic)
        return DSKE_REJECTED;
    std::rewind(in.get());
    std::FILE *raw = nullptr;
    if (dsk_err_t err = plinth::comp_mktemp(cd, &raw); err != DSKE_OK) return err;
    ferrule::File out{raw};
    // A file that cannot be unpacked leaves its temporary file to the layer,
    // which removes it with the state.
    std::string name;
    if (dsk_err_t err = plinth::squeeze::unpack(in.get(), out.get(), &name, plinth::kMaxUnpacked); err != DSKE_OK)
        return err;
    if (std::fclose(out.release()) != 0) return DSKE_SYSTEM;
    return keep_name(sq_of(cd), name);
}

dsk_err_t sq_creat(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    return keep_name(sq_of(cd), plinth::squeeze::stored_name(cd->cd_cfilename));
}

dsk_err_t sq_abort(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    std::free(sq_of(cd)->sq_name);
    sq_of(cd)->sq_name = nullptr;
    return DSKE_OK;
}

// A file that was opened keeps the name it was stored under.
dsk_err_t sq_commit(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    const std::string name = sq_of(cd)->sq_name ? sq_of(cd)->sq_name : plinth::squeeze::stored_name(cd->cd_cfilename);
    sq_abort(cd);
    ferrule::File in = ferrule::open_file(cd->cd_ufilename, "rb");
    if (!in) return DSKE_SYSTEM;
    return plinth::comp_replace(cd, [&](std::FILE *out) { return plinth::squeeze::pack(in.get(), out, name); });
}

}  // namespace

extern "C" const COMPRESS_CLASS cc_sq = {
    .cc_selfsize = sizeof(SqData),
    .cc_name = "sq",
    .cc_description = "Squeeze (Huffman coding)",
    .cc_open = sq_open,
    .cc_creat = sq_creat,
    .cc_commit = sq_commit,
    .cc_abort = sq_abort,
};
