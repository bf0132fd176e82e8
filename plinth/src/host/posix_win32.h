// Windows builds: the handful of POSIX file calls the library and its tools
// use, over the C run-time's descriptors. Included ahead of every source of
// the Windows build (see plinth/CMakeLists.txt), so the sources keep their
// one spelling.
#pragma once
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// Every descriptor the library opens asks for close-on-exec; on Windows that
// is "not inherited", and the same flag asks for binary mode, without which
// the run-time would turn CR LF into LF in every image it reads.
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#define O_NONBLOCK 0
#define O_NOCTTY 0

#ifdef __cplusplus
extern "C" {
#endif

// Positioned transfers on a descriptor; as on POSIX, the descriptor's own
// position is left where it was.
ssize_t pread(int fd, void *buf, size_t count, off_t offset);
ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);
int fsync(int fd);
// Windows files carry no POSIX owner or mode bits to copy.
static inline int fchmod(int fd, mode_t mode) {
    (void)fd;
    (void)mode;
    return 0;
}
static inline int fchown(int fd, int uid, int gid) {
    (void)fd;
    (void)uid;
    (void)gid;
    return 0;
}
// The reentrant time conversions, over the run-time's _s forms (whose
// arguments come the other way round).
static inline struct tm *localtime_r(const time_t *t, struct tm *out) { return localtime_s(out, t) ? NULL : out; }
static inline struct tm *gmtime_r(const time_t *t, struct tm *out) { return gmtime_s(out, t) ? NULL : out; }
// No links to stop at on Windows files.
static inline int lstat(const char *path, struct stat *st) { return stat(path, st); }
// The full path, malloc'd; the links of POSIX are not followed.
char *realpath(const char *path, char *resolved);
// rename() over an existing file: the C run-time's refuses, the host's
// MoveFileEx replaces it in one step.
int replace_file(const char *from, const char *to);
// Sets errno from the thread's last Win32 error, so that the library's text
// for a host failure names it.
void errno_from_last_error(void);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
