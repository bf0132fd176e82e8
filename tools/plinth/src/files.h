// The files the tool reads and writes around the library: images named on
// the command line ("-" for the standard streams), and outputs that appear
// only when complete.
#pragma once
#include <string>

#include <ferrule/pending.h>

#include "options.h"

// A file of our own in $TMPDIR (else /tmp), gone when done. It has no name
// there where the system allows (see ferrule/pending.h), so that even a
// killed run leaves nothing; path() opens it meanwhile.
class TempFile {
  public:
    bool make();  // false with errno set
    const std::string &path() const { return file_.path(); }

  private:
    ferrule::PendingFile file_;
};

// An image to read (or, with `writable`, to change in place), opened with
// the type and compression given. "-" is standard input, for reading only.
// Failures are reported with the file's name; the result is the status.
// Unless a type or a format says otherwise, a file no driver but the raw one
// takes must carry a plausible geometry: text and tapes are not discs.
int open_image(Disc &disc, TempFile &copy, const std::string &name, const char *type, const char *compress,
               const Options &opt, bool writable);

// A new image beside its target ("-": a temporary file for standard output)
// that commit() renames over it; without a name until then where the system
// allows, else a hidden sibling removed when not committed. A failed,
// interrupted or killed run leaves what was there before. temp() is the name
// that opens it meanwhile. Only a regular file is replaced: a symbolic link
// goes on naming the new file, and a device, a FIFO or a socket is refused,
// except a device written through a drive's driver (`type` "floppy", "ntwdm"
// or "remote"), which is written in place.
class Output {
  public:
    bool make(const std::string &final, const char *type = nullptr);  // false: see error()
    const std::string &temp() const { return in_place_ ? final_ : file_.path(); }
    bool commit();              // false with errno set
    std::string error() const;  // why make() or commit() failed

  private:
    std::string final_, why_;
    bool in_place_ = false;
    ferrule::PendingFile file_;
};
