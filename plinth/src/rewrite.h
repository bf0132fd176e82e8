// Whole-file rewrites for the drivers that hold their image in memory. The
// new bytes go to a sibling, which takes the file's permissions and is then
// renamed over it, so a failed or interrupted write leaves the old image.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include <ferrule/file.h>

#include "plinth.h"

namespace plinth {

inline dsk_err_t rewrite_file(const char *name, std::span<const uint8_t> bytes) {
    ferrule::AtomicFile out(name);
    if (!out.stream()) return DSKE_SYSTEM;
    struct stat st;
    if (::stat(name, &st) == 0) (void)::fchmod(::fileno(out.stream()), st.st_mode & 07777);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
        return DSKE_SYSTEM;
    return out.commit() ? DSKE_OK : DSKE_SYSTEM;
}

}  // namespace plinth
