/*
 * Builds the full names of the two definition files from what the host layer reports. A registry
 * value, when present, decides alone and is joined unchanged; otherwise a folder is worked out and
 * its backslashes become forward slashes. Both routes end in capped, which turns an over-long name
 * into an empty one.
 */
#include "dskdefs_paths.h"

#include <algorithm>

namespace plinth {

namespace {

std::string forward_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string capped(std::string path) { return path.size() > kMaxDefinitionsPath ? std::string() : path; }

}  // namespace

std::string shared_definitions_path(DefinitionsHost &host) {
    // A ShareDir value is taken as it stands; whoever sets it ends it with
    // a separator.
    if (std::optional<std::string> dir = host.registry_value(true, "ShareDir")) return capped(*dir + "plinthrc");
    std::string dir = forward_slashes(host.program_path().value_or(std::string()));
    // "C:\Apps\plinth.exe" gives "C:/Apps/share/plinthrc"; without a program path the name is the
    // relative "share/plinthrc".
    const size_t cut = dir.find_last_of("/:");
    dir.resize(cut == std::string::npos ? 0 : cut + 1);
    return capped(dir + "share/plinthrc");
}

std::string user_definitions_path(DefinitionsHost &host) {
    if (std::optional<std::string> dir = host.registry_value(false, "HomeDir")) return capped(*dir + ".plinthrc");
    std::optional<std::string> dir = host.documents_folder();
    if (!dir) dir = host.current_directory();
    std::string path = forward_slashes(dir.value_or("."));
    // A root such as "C:/" already ends in a slash and gets no second one.
    if (path.empty() || path.back() != '/') path += '/';
    return capped(path + ".plinthrc");
}

}  // namespace plinth
