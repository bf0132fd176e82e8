// Reading a track's sector headers in their order on the disc.
#include "trackids.h"

#include <algorithm>

namespace {

// Sector-ID reads needed to see a track of up to 29 sectors at least twice.
constexpr int kIdReads = 64;

bool same_header(const DSK_FORMAT &a, const DSK_FORMAT &b) {
    return a.fmt_cylinder == b.fmt_cylinder && a.fmt_head == b.fmt_head && a.fmt_sector == b.fmt_sector &&
           a.fmt_secsize == b.fmt_secsize;
}

// The shortest repeat of a sequence of sector headers read as the disc turns.
size_t period(const std::vector<DSK_FORMAT> &seq) {
    for (size_t p = 1; p < seq.size(); ++p) {
        bool repeats = true;
        for (size_t i = 0; i + p < seq.size() && repeats; ++i) repeats = same_header(seq[i], seq[i + p]);
        if (repeats) return p;
    }
    return seq.size();
}

}  // namespace

// The walk is read twice: once to learn the headers, then again after a read
// of a sector the track lacks, which leaves the head at the index.

Ids track_ids(DSK_PDRIVER src, const DSK_GEOMETRY &g, dsk_pcyl_t c, dsk_phead_t h, std::vector<DSK_FORMAT> &ids,
              dsk_err_t &err) {
    ids.clear();
    std::vector<DSK_FORMAT> seq;
    for (int i = 0; i < kIdReads; ++i) {
        DSK_FORMAT id;
        err = dsk_psecid(src, &g, c, h, &id);
        if (err == DSKE_UNSUPPORTED) return Ids::Unsupported;
        if (err == DSKE_NO_ADDRESS_MARK && seq.empty()) return Ids::Unformatted;
        if (err != DSKE_OK) return Ids::Failed;
        seq.push_back(id);
    }
    const size_t n = period(seq);
    dsk_psect_t absent = 0;
    while (std::any_of(seq.begin(), seq.begin() + long(n), [&](const DSK_FORMAT &f) { return f.fmt_sector == absent; }))
        ++absent;
    std::vector<unsigned char> scratch(128);
    dsk_xread(src, &g, scratch.data(), c, h, c, h, absent, scratch.size(), nullptr);
    for (size_t i = 0; i < n; ++i) {
        DSK_FORMAT id;
        if ((err = dsk_psecid(src, &g, c, h, &id)) != DSKE_OK) return Ids::Failed;
        ids.push_back(id);
    }
    return Ids::Found;
}
