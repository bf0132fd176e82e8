// Runs a check in a child process that, when the tests run as root, first
// drops to an unprivileged user, so that file modes bind it as they bind a
// user: root opens a read-only file for writing regardless.
#pragma once
#include <functional>
#include <string>

namespace fdcimg {

// The child's report: empty for success, else what failed.
std::string in_unprivileged_child(const std::function<std::string()>& body);

}  // namespace fdcimg
