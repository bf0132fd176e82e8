// The drive table: which host directory each CP/M drive is, and host paths
// turned into CP/M names.
#include <cstdio>
#include <cstring>

#include "cpmint.h"

extern "C" {

// Keeps a table of host directory prefixes in which an empty string marks a free drive. fcb_init
// must come first: it frees A to O and puts P on the current directory. xlt_map and xlt_umap fill
// and clear slots, and xlt_name maps new directories as it meets them. A prefix has to end in "/",
// because file names are joined straight onto it.
int fcb_init(void) {
    for (auto &prefix : redir_drive_prefix) prefix[0] = 0;
    std::strcpy(redir_drive_prefix[15], "./");
    redir_cpmdrive = 15;
    return 1;
}

void fcb_deinit(void) { redir_close_all(); }

int xlt_map(int drive, const char *localdir) {
    // With A to O all taken, drive stays -1 and the range test below refuses it.
    if (drive == -1)
        for (int d = 0; d < 15 && drive < 0; ++d)
            if (!redir_drive_prefix[d][0]) drive = d;
    if (drive < 0 || drive > 15 || redir_drive_prefix[drive][0]) return 0;
    const size_t len = std::strlen(localdir);
    if (len == 0 || len >= sizeof redir_drive_prefix[0]) return 0;
    std::memcpy(redir_drive_prefix[drive], localdir, len + 1);
    return 1;
}

int xlt_umap(int drive) {
    if (drive < 0 || drive > 15 || !redir_drive_prefix[drive][0]) return 0;
    redir_drive_prefix[drive][0] = 0;
    return 1;
}

const char *xlt_getcwd(int drive) { return drive >= 0 && drive < 16 ? redir_drive_prefix[drive] : ""; }

void xlt_name(const char *localname, char *cpmname) {
    char path[257];
    std::snprintf(path, sizeof path, "%s", localname);
    char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::sprintf(cpmname, "p:%s", path);
        return;
    }
    char *file = slash + 1;
    const char saved = *file;
    *file = 0;  // path is now the directory with its "/"
    int drive = -1;
    // Prefixes are compared as text, so two spellings of one directory take two drives.
    for (int d = 0; d < 15 && drive < 0; ++d)
        if (!std::strcmp(redir_drive_prefix[d], path)) drive = d;
    if (drive < 0) {
        for (int d = 0; d < 15 && drive < 0; ++d)
            if (!redir_drive_prefix[d][0] && xlt_map(d, path)) drive = d;
    }
    *file = saved;
    if (drive < 0)
        std::sprintf(cpmname, "p:%s", file);
    else
        std::sprintf(cpmname, "%c:%s", 'a' + drive, file);
}

}  // extern "C"
