// File names that come off a tape are used on the host only as one name
// inside the chosen directory: a tape can carry any bytes in its names,
// "../x" and "/etc/x" included.
#pragma once
#include <string>

#include <ferrule/file.h>

namespace tape {

// Replaces path separators with '_', and "." or ".." as a whole with
// underscores; every other byte is kept, so ordinary names are unchanged.
std::string host_safe_name(std::string name);

// Creates a new file for `name` inside `dir` (the current directory when
// empty) without ever replacing one: while the name is taken, by any kind of
// file, it grows by ".1". `path` is the name tried last. Null (errno set)
// when the file cannot be created or the name grows past 110 characters.
ferrule::File create_unused(const std::string &dir, std::string name, std::string &path);

}  // namespace tape
