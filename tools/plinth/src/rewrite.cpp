/*
 * Changes a disc image by working on a copy of it. change_image notes the driver and compression
 * of the open disc, closes it, copies the file's bytes to a temporary file, runs the change there
 * and commits only after the copy has closed well. The rcpmfs driver, and names that do not lead
 * to a regular file, are changed in place instead. change_image takes no lock itself, so a caller
 * needs its EditLock before it first reads the image.
 */
#include "rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ferrule/editlock.h>
#include <ferrule/file.h>

#include "commands.h"
#include "files.h"
#include "interrupt.h"

namespace {

// The file a name leads to, through any symbolic links, so that the
// changed image replaces the file and not the link.
std::string file_behind(const std::string &name) {
    char resolved[PATH_MAX];
    // A name that cannot be resolved is used as it stands.
    return ::realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

// Long enough for another put or rm of a floppy image to finish.
constexpr int kLockWaitMs = 5000;

}  // namespace

EditLock::~EditLock() {
    if (fd_ >= 0) ::close(fd_);
}

int EditLock::take(const std::string &name) {
    // "-" names no file, so fd_ stays -1 and the destructor has nothing to close.
    if (name == "-") return 0;
    const int err = ferrule::lock_file(name.c_str(), kLockWaitMs, interrupted, &fd_);
    if (err == EWOULDBLOCK) {
        std::fprintf(stderr, "plinth: %s is in use by another program\n", name.c_str());
        return 1;
    }
    if (err == EINTR) return fail(name, "interrupted; the image is unchanged");
    return err ? fail(name, std::strerror(err)) : 0;
}

int change_image(Disc &disc, const std::string &name, const std::function<dsk_err_t(DSK_PDRIVER)> &change) {
    // Copied to a string, like the compression below, because the handle is closed before they are
    // needed.
    const std::string type = dsk_driver_name(disc.get());
    struct stat st;
    if (type == "rcpmfs" || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (dsk_err_t err = change(disc.get())) return fail(name, err);
        if (dsk_err_t err = disc.close()) return fail(name, err);
        return 0;
    }
    const char *packed = dsk_compress_name(disc.get());
    const std::string compress = packed ? packed : "";
    if (dsk_err_t err = disc.close()) return fail(name, err);

    const std::string target = file_behind(name);
    std::vector<uint8_t> bytes;
    if (!ferrule::read_file(target, bytes)) return fail(name, std::strerror(errno));
    Output out;
    if (!out.make(target)) return fail(name, out.error());
    {
        ferrule::File f = ferrule::open_file(out.temp(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0)
            return fail(name, std::strerror(errno));
    }
    Disc copy;
    if (dsk_err_t err =
            dsk_open(copy.out(), out.temp().c_str(), type.c_str(), compress.empty() ? nullptr : compress.c_str()))
        return fail(name, err);
    if (dsk_err_t err = change(copy.get())) return fail(name, err);
    // A compressed image is packed on closing, so this must succeed before the commit.
    if (dsk_err_t err = copy.close()) return fail(name, err);
    // The last look at the interrupt before the image is replaced.
    if (interrupted()) return fail(name, "interrupted; the image is unchanged");
    if (!out.commit()) return fail(name, std::strerror(errno));
    return 0;
}
