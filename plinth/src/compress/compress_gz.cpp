// The "gz" compression class: gzip files through zlib.
#include <unistd.h>

#include <zlib.h>

#include <array>

#include <ferrule/file.h>

#include "compress.h"

namespace {

struct GzClose {
    void operator()(gzFile_s *gz) const {
        if (gz) gzclose(gz);
    }
};
using GzFile = std::unique_ptr<gzFile_s, GzClose>;

dsk_err_t gz_open(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    {
        ferrule::File in{plinth::comp_fopen(cd)};
        if (!in) return DSKE_REJECTED;
        uint8_t magic[2];
        if (std::fread(magic, 1, 2, in.get()) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) return DSKE_REJECTED;
    }
    GzFile gz{gzopen(cd->cd_cfilename, "rb")};
    if (!gz) return DSKE_REJECTED;
    std::FILE *raw = nullptr;
    if (dsk_err_t err = plinth::comp_mktemp(cd, &raw); err != DSKE_OK) return err;
    ferrule::File out{raw};
    std::array<uint8_t, 65536> buf;
    uint64_t unpacked = 0;
    for (;;) {
        // Each round is well under a millisecond, so an interrupt is heard
        // at once, and a bomb meets the ceiling before the host's disc fills.
        if (plinth::cancel_requested()) return DSKE_CANCELLED;
        const int n = gzread(gz.get(), buf.data(), unsigned(buf.size()));
        if (n < 0) return DSKE_CORRUPT_COMPRESSED;
        if (n == 0) break;
        unpacked += uint64_t(n);
        if (unpacked > plinth::kMaxUnpacked) return DSKE_NO_MEMORY;
        // A full disc here is a host failure: the file is still compressed,
        // and must not be handed on as if it were not.
        if (std::fwrite(buf.data(), 1, size_t(n), out.get()) != size_t(n)) return DSKE_SYSTEM;
    }
    // A stream cut short reads as an early end; zlib reports it on close.
    if (gzclose(gz.release()) != Z_OK) return DSKE_CORRUPT_COMPRESSED;
    if (std::fclose(out.release()) != 0) return DSKE_SYSTEM;
    return DSKE_OK;
}

dsk_err_t gz_creat(COMPRESS_DATA *cd) { return cd ? DSKE_OK : DSKE_BAD_POINTER; }
dsk_err_t gz_abort(COMPRESS_DATA *cd) { return cd ? DSKE_OK : DSKE_BAD_POINTER; }

dsk_err_t gz_commit(COMPRESS_DATA *cd) {
    if (!cd) return DSKE_BAD_POINTER;
    ferrule::File in = ferrule::open_file(cd->cd_ufilename, "rb");
    if (!in) return DSKE_SYSTEM;
    return plinth::comp_replace(cd, [&](std::FILE *out) {
        const int fd = ::dup(::fileno(out));
        if (fd < 0) return DSKE_SYSTEM;
        GzFile gz{gzdopen(fd, "wb")};
        if (!gz) {
            ::close(fd);
            return DSKE_SYSTEM;
        }
        std::array<uint8_t, 65536> buf;
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0;)
            if (gzwrite(gz.get(), buf.data(), unsigned(n)) != int(n)) return DSKE_SYSTEM;
        if (std::ferror(in.get())) return DSKE_SYSTEM;
        // The last block and the trailer are written on close.
        return gzclose(gz.release()) == Z_OK ? DSKE_OK : DSKE_SYSTEM;
    });
}

}  // namespace

extern "C" const COMPRESS_CLASS cc_gz = {
    .cc_selfsize = sizeof(COMPRESS_DATA),
    .cc_name = "gz",
    .cc_description = "Gzip (deflate compression)",
    .cc_open = gz_open,
    .cc_creat = gz_creat,
    .cc_commit = gz_commit,
    .cc_abort = gz_abort,
};
