// A named output file that appears only when it is complete. A regular file
// (or a new one) is written as a sibling and renamed into place on commit, so
// a failed run leaves whatever was there before; devices and pipes are
// written directly.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include <ferrule/file.h>

namespace tape {

// The file a name leads to after every symbolic link; the name itself when
// that cannot be worked out.
std::string real_path(const std::string &name);

class OutputFile {
  public:
    // False (errno set) when the file cannot be opened.
    bool open(const std::string &name);
    std::FILE *stream() const;
    // Flushes and puts the file in place; false (errno set) on any failure.
    bool commit();

  private:
    std::unique_ptr<ferrule::AtomicFile> atomic_;
    ferrule::File direct_;
};

}  // namespace tape
