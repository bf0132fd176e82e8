// CP/M file names as host file names: which host names stand for a CP/M
// file, and the 11 name bytes they give. Every view of a host directory as
// CP/M files (the host-directory disc driver, the FCB redirector) asks here,
// so that each lists the same files.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ferrule::cpm {

// Characters of a name or type that both a CP/M command line and a host
// file name can carry. The full stop separates name and type; the slashes
// would reach outside the directory; the rest are CP/M's delimiters and
// wildcards. Blanks, control codes and bytes past ASCII (UTF-8 among them)
// have no CP/M form.
inline bool name_char(unsigned c) { return c > 0x20 && c < 0x7F && !std::strchr(".:;<>[]/\\*?,=|\"", int(c)); }

inline char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A host name "name.typ" (1 to 8 characters, an optional type of 1 to 3) as
// the space-padded, upper-cased 11 bytes of a directory entry; false when no
// CP/M name gives this host name back ("name." would come back as "name").
inline bool entry_name(std::string_view host, uint8_t name[11]) {
    const size_t dot = host.find('.');
    const std::string_view base = host.substr(0, dot);
    const std::string_view type = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    if (base.empty() || base.size() > 8 || type.size() > 3) return false;
    if (dot != std::string_view::npos && type.empty()) return false;
    std::memset(name, ' ', 11);
    for (size_t i = 0; i < base.size(); ++i) {
        if (!name_char(uint8_t(base[i]))) return false;
        name[i] = uint8_t(upper(base[i]));
    }
    for (size_t i = 0; i < type.size(); ++i) {
        if (!name_char(uint8_t(type[i]))) return false;
        name[8 + i] = uint8_t(upper(type[i]));
    }
    return true;
}

}  // namespace ferrule::cpm
