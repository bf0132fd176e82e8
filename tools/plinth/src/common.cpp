// Error reporting, output kinds and the progress line.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "commands.h"

int fail(const std::string &file, dsk_err_t err) {
    // The library refuses a disc that would take more than 256 MB to hold
    // or unpack (a hostile image, more often than not) with this code.
    if (err == DSKE_NO_MEMORY) return fail(file, std::string(dsk_strerror(err)) + " (a disc may take at most 256 MB)");
    return fail(file, dsk_strerror(err));
}

int fail(const std::string &file, const std::string &text) {
    std::fprintf(stderr, "plinth: %s: %s\n", file.c_str(), text.c_str());
    return 1;
}

OutputKind kind_from_name(const std::string &name) {
    OutputKind kind{nullptr, nullptr};
    std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // Names from other systems are often in capitals: GAME.DSK.
    auto extension = [&base]() -> std::string {
        const size_t dot = base.rfind('.');
        std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
        for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext;
    };
    char *cname = nullptr;
    for (int i = 0; dsk_compress_enum(i, &cname) == DSKE_OK; ++i)
        if (extension() == cname) {
            kind.compress = cname;
            base.resize(base.rfind('.'));
            break;
        }
    const std::string ext = extension();
    if (ext == "dsk")
        kind.type = "edsk";
    else if (ext == "img" || ext == "raw")
        kind.type = "raw";
    else if (!ext.empty()) {
        char *dname = nullptr;
        for (int i = 0; dsk_driver_enum(i, &dname) == DSKE_OK; ++i)
            if (ext == dname) kind.type = dname;
    }
    if (kind.type && !dsk_driver_desc_by_name(kind.type)) kind.type = nullptr;
    return kind;
}

bool progress_on_terminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {
void show(const char *text) { std::fprintf(stderr, "%s\r", text); }
void clear() { std::fprintf(stderr, "\r%-79.79s\r", ""); }
}  // namespace

ProgressLine::ProgressLine() {
    if (progress_on_terminal()) dsk_reportfunc_set(show, clear);
}

ProgressLine::~ProgressLine() { dsk_reportfunc_set(nullptr, nullptr); }
