#include "safename.h"

#include <cerrno>

namespace tape {

std::string host_safe_name(std::string name) {
    for (char &c : name)
        if (c == '/' || c == '\\') c = '_';
    if (name == "." || name == "..") name.assign(name.size(), '_');
    return name;
}

ferrule::File create_unused(const std::string &dir, std::string name, std::string &path) {
    constexpr size_t kMaxName = 110;
    name = host_safe_name(std::move(name));
    for (;;) {
        path = dir.empty() ? name : dir + "/" + name;
        // Exclusive creation: an existing name is never opened, not even through
        // a symbolic link, and one that appears meanwhile is not overwritten.
        ferrule::File f = ferrule::open_file(path, "wbx");
        if (f || errno != EEXIST) return f;
        if (name.size() + 2 > kMaxName) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        name += ".1";
    }
}

}  // namespace tape
