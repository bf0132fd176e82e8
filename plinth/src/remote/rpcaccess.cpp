// The access check of the remote-call server. A name is resolved the way the
// host would resolve it (symbolic links followed, ".." settled) and the
// result is what we open, so that what was checked is what is served.
#include "rpcaccess.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plinth::rpc {

namespace {

// Names the remote driver takes ("serial:/dev/ttyS0,..."): a client could
// make us dial out on another line of ours.
bool is_relay(const char *name) {
    for (const char *prefix : {"serial:", "mailslot:"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// A floppy drive of this machine: a drive letter on Windows, the kernel's
// floppy block devices (major 2) elsewhere. Other block devices are hard
// discs, and never served as floppies.
bool is_floppy(const char *name) {
#ifdef _WIN32
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           (!name[2] || (name[2] == '\\' && !name[3]));
#else
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == 2;
#endif
}

// Whether `path` is `root` or lies under it; both are canonical.
bool inside(const fs::path &root, const fs::path &path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

dsk_err_t refuse(std::string *why, const char *reason) {
    *why = reason;
    return DSKE_ACCESS_DENIED;
}

}  // namespace

dsk_err_t admit(const DSK_RPC_POLICY *policy, const char *name, bool create, std::string *open_as, std::string *why) {
    *open_as = name ? name : "";
    why->clear();
    if (!policy) return DSKE_OK;
    if (create && policy->rp_read_only) return refuse(why, "the server is read-only");
    if (!name || !*name) return refuse(why, "no name");
    if (is_relay(name)) {
        if (policy->rp_relay) return DSKE_OK;
        return refuse(why, "relaying to another line is not allowed");
    }
    if (!policy->rp_root) return DSKE_OK;
    if (is_floppy(name)) {
        if (policy->rp_drives) return DSKE_OK;
        return refuse(why, "the floppy drives are not served");
    }

    std::error_code ec;
    const fs::path root = fs::canonical(policy->rp_root, ec);
    if (ec) return refuse(why, "the served folder cannot be found");
    const fs::path given(name);
    const fs::path full = given.is_absolute() ? given : root / given;
    fs::path real = fs::canonical(full, ec);
    if (ec) {
        // Only a new file may be missing, and only its last part: the
        // folder it goes in must exist and be inside the root. A link that
        // leads nowhere is refused, as the create would follow it.
        if (!create) return refuse(why, "no such file");
        const fs::path leaf = full.filename();
        if (leaf.empty() || leaf == "." || leaf == "..") return refuse(why, "not a file name");
        if (fs::is_symlink(fs::symlink_status(full, ec))) return refuse(why, "a link that leads nowhere");
        const fs::path folder = fs::canonical(full.parent_path(), ec);
        if (ec) return refuse(why, "no such folder");
        real = folder / leaf;
    }
    if (!inside(root, real)) return refuse(why, "outside the served folder");
    *open_as = real.string();
    return DSKE_OK;
}

}  // namespace plinth::rpc
