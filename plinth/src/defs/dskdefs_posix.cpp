// Where the definition files lie on POSIX hosts: the installation's share
// folder, and the home directory.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "dskdefs.h"

#ifndef PLINTH_SHARE_DIR
#define PLINTH_SHARE_DIR "/usr/local/share/plinth"
#endif

namespace plinth {

std::string shared_definitions_path() { return std::string(PLINTH_SHARE_DIR) + "/plinthrc"; }

std::string user_definitions_path() {
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        const struct passwd *pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return std::string();
    std::string path = home;
    if (path.back() != '/') path += '/';
    return path + ".plinthrc";
}

}  // namespace plinth
