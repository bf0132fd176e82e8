// File names that come off a tape are used on the host only as one name
// inside the chosen directory: a tape can carry any bytes in its names,
// "../x" and "/etc/x" included.
#pragma once
#include <string>

namespace tape {

// Replaces path separators with '_', and "." or ".." as a whole with
// underscores; every other byte is kept, so ordinary names are unchanged.
std::string host_safe_name(std::string name);

}  // namespace tape
