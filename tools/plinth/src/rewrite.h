// Changing an image so that a failure or an interrupt leaves it as it was.
#pragma once
#include <functional>
#include <string>

#include "options.h"
#include "plinth.h"

// The lock an editor of an image holds from its first read to the rename of
// the changed image (see ferrule/editlock.h): a second `put`, `rm` or `write`
// on the same image waits a few seconds for it, then gives up.
class EditLock {
  public:
    EditLock() = default;
    EditLock(const EditLock &) = delete;
    EditLock &operator=(const EditLock &) = delete;
    ~EditLock();
    // 0 once held (or when `name` is nothing to lock); else reports "NAME is
    // in use by another program" or why not, and gives the exit status.
    int take(const std::string &name);

  private:
    int fd_ = -1;
};

// Puts changes on the image `name`, open in `disc` (which this closes). An
// image file is copied to a sibling, opened there with the same driver and
// compression, changed by `change`, and renamed into place only when all of
// it went well; a symbolic link goes on naming the changed image. A host
// directory (the rcpmfs driver) or a drive cannot be copied beside itself:
// `change` works on `disc` in place. Failures are reported with the name;
// the result is the exit status.
int change_image(Disc &disc, const std::string &name, const std::function<dsk_err_t(DSK_PDRIVER)> &change);
