#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tape {

std::string real_path(const std::string &name) {
    char *real = ::realpath(name.c_str(), nullptr);
    if (!real) return name;
    std::string path = real;
    std::free(real);
    return path;
}

bool OutputFile::open(const std::string &given) {
    struct stat st;
    const bool exists = ::stat(given.c_str(), &st) == 0;
    // Through a symbolic link the file it names is replaced, not the link.
    const std::string name = exists ? real_path(given) : given;
    if (exists && !S_ISREG(st.st_mode)) {
        direct_ = ferrule::open_file(name, "wb");
        return direct_ != nullptr;
    }
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    atomic_ = std::make_unique<ferrule::AtomicFile>(name);
    if (!atomic_->stream()) {
        if (errno == 0) errno = EIO;
        return false;
    }
    // The sibling is made private; the finished file gets the mode a plain
    // fopen() would have given it, or the one it had.
    return ::fchmod(::fileno(atomic_->stream()), mode) == 0;
}

std::FILE *OutputFile::stream() const { return atomic_ ? atomic_->stream() : direct_.get(); }

bool OutputFile::commit() {
    if (atomic_) return atomic_->commit();
    if (!direct_) return false;
    const bool ok = std::fflush(direct_.get()) == 0 && !std::ferror(direct_.get());
    return std::fclose(direct_.release()) == 0 && ok;
}

}  // namespace tape
