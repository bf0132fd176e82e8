// The files the tool reads and writes around the library: images named on
// the command line ("-" for the standard streams), and outputs that appear
// only when complete.
#pragma once
#include <string>

#include "options.h"

// A file of our own in $TMPDIR (else /tmp), removed when done.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();
    bool make();  // false with errno set
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// An image to read (or, with `writable`, to change in place), opened with
// the type and compression given. "-" is standard input, for reading only.
// Failures are reported with the file's name; the result is the status.
// Unless a type or a format says otherwise, a file no driver but the raw one
// takes must carry a plausible geometry: text and tapes are not discs.
int open_image(Disc &disc, TempFile &copy, const std::string &name, const char *type, const char *compress,
               const Options &opt, bool writable);

// A new image under a sibling name ("-": a temporary file for standard
// output) until commit() moves it into place; removed otherwise, so a failed
// or interrupted run leaves what was there before. Only a regular file is
// replaced: a symbolic link goes on naming the new file, and a device, a
// FIFO or a socket is refused, except a device written through a drive's
// driver (`type` "floppy", "ntwdm" or "remote"), which is written in place.
class Output {
  public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();
    bool make(const std::string &final, const char *type = nullptr);  // false: see error()
    const std::string &temp() const { return temp_; }
    bool commit();              // false with errno set
    std::string error() const;  // why make() or commit() failed

  private:
    std::string final_, temp_, why_;
    bool kept_ = false, in_place_ = false;
};
