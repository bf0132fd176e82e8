/*
 * Finds the CP/M parameters of a named disc format and works on the files of a disc laid out by
 * them. defined_params() yields parameters fitted to the geometry; open() takes such parameters
 * and loads the directory into dir_, from which file lists and free space are worked out afresh on
 * demand, so a change to dir_ shows at once. File contents come through sector(), which prefers
 * pending changes in data_ to sectors kept in cache_. add() and remove() alter memory alone, and
 * write_changes() then sends data_ and a changed directory to a disc. The other Volume calls rely
 * on a successful open().
 */
#include "volume.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <ferrule/file.h>
#include <ferrule/le.h>

#include "defs/dskdefs.h"

namespace cpm = plinth::cpm;

namespace {

// The CP/M keys of section [name] of a definition file; false when the file
// has no such section.
bool read_section(const std::string &path, const std::string &name, cpm::Params &p, bool &any) {
    ferrule::File f = ferrule::open_file(path, "r");
    if (!f) return false;
    bool found = false, inside = false;
    char raw[256];
    while (std::fgets(raw, sizeof raw, f.get())) {
        std::string line = raw;
        // A ; or # starts a comment wherever it stands in the line, so neither a section name nor
        // a value can contain one.
        if (size_t at = line.find_first_of(";#\r\n"); at != std::string::npos) line.erase(at);
        if (!line.empty() && line[0] == '[') {
            // The last section of that name counts, as for the geometry.
            const size_t close = line.find(']');
            // For "[pcw180]" the bracket closes at 7, so the 6 characters from position 1 are
            // compared. A heading without a closing bracket ends the section before it and opens
            // none.
            inside = close != std::string::npos && line.compare(1, close - 1, name) == 0 && close - 1 == name.size();
            if (inside) {
                found = true;
                any = false;
                p = cpm::Params{};
                p.totalblocks = 0;  // unless given, what the disc holds
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        // Blanks go from the whole key, not just its ends, so "Block Size = 1024" sets blocksize.
        key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == ' ' || c == '\t'; }), key.end());
        for (char &c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Base 0 takes decimal, 0x hex and leading-zero octal, so 010 is 8. The clamp comes before
        // the narrowing to unsigned; with a 64-bit long, 0x100000400 would otherwise shrink to
        // 0x400 and pass for a plausible value.
        const unsigned long v = std::strtoul(line.c_str() + eq + 1, nullptr, 0);
        if (key != "version" && cpm::set_param(p, key, v > 0xFFFFFF ? 0xFFFFFFu : unsigned(v))) any = true;
    }
    return found;
}

}  // namespace

std::optional<cpm::Params> defined_params(const std::string &name, const DSK_GEOMETRY &g, std::string &why) {
    cpm::Params p;
    bool any = false;
    // The user's definitions are read last, so theirs win.
    if (!read_section(plinth::user_definitions_path(), name, p, any))
        read_section(plinth::shared_definitions_path(), name, p, any);
    // Also reached when the user's file has the section but no CP/M keys in it: finding the
    // section is enough to keep the shared file from being read. `why` stays untouched here, which
    // tells "not defined" from "defined but unusable".
    if (!any) return std::nullopt;
    const uint64_t tracks = uint64_t(g.dg_cylinders) * g.dg_heads;
    p.secsize = unsigned(g.dg_secsize);
    p.sectors = unsigned(g.dg_sectors);
    // The guard keeps the subtraction from wrapping below zero and the division from meeting a
    // zero block size; both cases are then turned down further on.
    if (p.systracks < tracks && p.blocksize) {
        // 40 tracks of 9 sectors of 512 bytes with 1 system track and 1K blocks give 39 * 9 * 512
        // / 1024 = 175 whole blocks; the half block left over is not used. A larger totalblocks is
        // cut to this.
        const uint64_t fit = (tracks - p.systracks) * g.dg_sectors * g.dg_secsize / p.blocksize;
        if (p.totalblocks == 0 || p.totalblocks > fit) p.totalblocks = unsigned(fit);
    }
    if (p.systracks >= tracks || !p.usable(g.dg_secsize)) {
        why = "format " + name + ": its CP/M parameters (blocksize " + std::to_string(p.blocksize) + ", dirblocks " +
              std::to_string(p.dirblocks) + ", systracks " + std::to_string(p.systracks) + ") do not fit the disc";
        return std::nullopt;
    }
    return p;
}

std::string CpmFile::text() const {
    auto field = [this](unsigned from, unsigned len) {
        std::string s;
        for (unsigned i = 0; i < len; ++i) {
            const char c = char(name[from + i] & 0x7F);
            s += c >= 0x20 && c < 0x7F ? c : '?';
        }
        // For a field of blanks find_last_not_of() gives npos, and npos + 1 wraps to 0, so the
        // result is empty. text() then leaves out the dot.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    const std::string type = field(8, 3);
    return field(0, 8) + (type.empty() ? "" : "." + type);
}

std::optional<Plus3Header> plus3_header(const std::vector<uint8_t> &f) {
    if (f.size() < 128 || std::memcmp(f.data(), "PLUS3DOS\x1A", 9) != 0) return std::nullopt;
    // The header counts as valid when its first 127 bytes, added up modulo 256, equal the byte
    // after them. A file that merely begins with the signature is thus taken as having no header.
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) sum += f[i];
    if (uint8_t(sum) != f[127]) return std::nullopt;
    return Plus3Header{ferrule::le32(&f[11]), f[15], ferrule::le16(&f[16]), ferrule::le16(&f[18]),
                       ferrule::le16(&f[20])};
}

std::string plus3_text(const Plus3Header &h) {
    switch (h.type) {
        // A param1 of 32768 or more means the program has no line to start from, so none is shown.
        case 0: return h.param1 < 32768 ? "BASIC LINE " + std::to_string(h.param1) : "BASIC";
        case 1: return "NUMBER ARRAY";
        case 2: return "CHARACTER ARRAY";
        case 3: return "CODE " + std::to_string(h.param1) + "," + std::to_string(h.length);
        default: return "type " + std::to_string(h.type);
    }
}

bool Volume::open(DSK_PDRIVER dsk, const DSK_GEOMETRY &g, const cpm::Params &p, std::string &why) {
    dsk_ = dsk;
    g_ = g;
    p_ = p;
    const uint32_t sectors = p_.dirblocks * p_.sectors_per_block();
    dir_.resize(size_t(sectors) * p_.secsize);
    for (uint32_t s = 0; s < sectors; ++s) {
        // The directory fills the first dirblocks blocks, so its sectors run on from the start of
        // block 0. dir_ is sized by p.secsize while the library reads sectors of g's size, so the
        // two have to agree.
        const uint32_t ls = p_.block_sector(0) + s;
        if (dsk_err_t err = dsk_lread(dsk, &g, &dir_[size_t(s) * p_.secsize], p_.physical(ls))) {
            why = "directory sector " + std::to_string(ls) + ": " + dsk_strerror(err);
            return false;
        }
    }
    return true;
}

std::vector<CpmFile> Volume::files() const {
    std::vector<CpmFile> out;
    for (unsigned n = 0; n < p_.entries(); ++n) {
        const cpm::CEntry e = entry(n);
        if (!cpm::is_file(e)) continue;
        // An entry joins the file whose first entry has the same name, wherever the two stand in
        // the directory.
        auto f = std::find_if(out.begin(), out.end(),
                              [&](const CpmFile &c) { return cpm::same_name(entry(c.entries.front()), e); });
        if (f == out.end()) {
            f = out.insert(out.end(), CpmFile{});
            f->user = e[cpm::USER];
            for (unsigned i = 0; i < cpm::kNameLen; ++i) f->name[i] = uint8_t(e[cpm::NAME + i] & 0x7F);
        }
        f->entries.push_back(n);
        // The size is the furthest end among the entries, not their sum, so order and gaps do not
        // matter. If an entry spans 16384 bytes and the one with index 1 covers 1280, the end is
        // 17664.
        const uint64_t end = uint64_t(cpm::index_in_file(e, p_)) * p_.entry_bytes() + cpm::covered_bytes(e, p_);
        f->size = std::max<uint32_t>(f->size, uint32_t(std::min<uint64_t>(end, UINT32_MAX)));
        if (cpm::index_in_file(e, p_) == 0) f->attrs = cpm::attributes(e);
    }
    for (CpmFile &f : out)
        std::stable_sort(f.entries.begin(), f.entries.end(), [this](unsigned a, unsigned b) {
            return cpm::index_in_file(entry(a), p_) < cpm::index_in_file(entry(b), p_);
        });
    return out;
}

std::vector<bool> Volume::used_blocks() const {
    std::vector<bool> used(p_.totalblocks, false);
    for (unsigned b = 0; b < p_.dirblocks && b < p_.totalblocks; ++b) used[b] = true;
    for (unsigned n = 0; n < p_.entries(); ++n) {
        const cpm::CEntry e = entry(n);
        if (!cpm::is_file(e)) continue;
        // An unused pointer is 0 and marks block 0, which the directory holds anyway. Numbers past
        // the end of the disc are passed over here to stay inside the vector; read() is what
        // reports them.
        for (unsigned i = 0; i < p_.pointers(); ++i)
            if (const unsigned b = cpm::block(e, p_, i); b < p_.totalblocks) used[b] = true;
    }
    return used;
}

unsigned Volume::free_blocks() const {
    const auto used = used_blocks();
    return unsigned(std::count(used.begin(), used.end(), false));
}

bool Volume::has_stamps() const { return p_.entries() > 3 && entry(3)[cpm::USER] == cpm::kStamps; }

dsk_err_t Volume::sector(uint32_t ls, std::vector<uint8_t> *&out) {
    if (auto it = data_.find(ls); it != data_.end()) {
        out = &it->second;
        return DSKE_OK;
    }
    // The pointer handed out stays good while other sectors are added, since map elements do not
    // move.
    auto [it, fresh] = cache_.try_emplace(ls, g_.dg_secsize);
    if (fresh)
        if (dsk_err_t err = dsk_lread(dsk_, &g_, it->second.data(), p_.physical(ls))) {
            // Without this the zero-filled buffer would be taken for the sector's contents at the
            // next request.
            cache_.erase(it);
            return err;
        }
    out = &it->second;
    return DSKE_OK;
}

bool Volume::read(const CpmFile &f, std::vector<uint8_t> &out, std::string &why, uint32_t limit) {
    // Starting from zeros makes holes, which have block pointer 0, read as zero bytes. With a
    // limit of 128 just the first sector of the file is fetched.
    out.assign(std::min(f.size, limit), 0);
    for (unsigned n : f.entries) {
        const cpm::CEntry e = entry(n);
        const uint64_t base = uint64_t(cpm::index_in_file(e, p_)) * p_.entry_bytes();
        for (unsigned i = 0; i < p_.pointers(); ++i) {
            const unsigned b = cpm::block(e, p_, i);
            const uint64_t at = base + uint64_t(i) * p_.blocksize;
            if (b == 0 || at >= out.size()) continue;
            if (b < p_.dirblocks || b >= p_.totalblocks) {
                why = f.text() + ": directory entry " + std::to_string(n) + " names block " + std::to_string(b) +
                      ", outside the data area (blocks " + std::to_string(p_.dirblocks) + " to " +
                      std::to_string(p_.dsm()) + ")";
                return false;
            }
            for (unsigned s = 0; s < p_.sectors_per_block(); ++s) {
                const uint64_t from = at + uint64_t(s) * p_.secsize;
                if (from >= out.size()) break;
                std::vector<uint8_t> *data = nullptr;
                const uint32_t ls = p_.block_sector(b) + s;
                if (dsk_err_t err = sector(ls, data)) {
                    why = f.text() + ": sector " + std::to_string(ls) + ": " + dsk_strerror(err);
                    return false;
                }
                const size_t len = size_t(std::min<uint64_t>(p_.secsize, out.size() - from));
                std::copy_n(data->begin(), len, out.begin() + long(from));
            }
        }
    }
    return true;
}

// Both space checks come before the first change, so a refused file leaves the volume as it was.
// Existing names are not looked up: to replace a file, remove() the old one first, or files()
// would join the entries of both.
bool Volume::add(unsigned user, const uint8_t name[cpm::kNameLen], const std::vector<uint8_t> &data, std::string &why) {
    const uint64_t blocks = (data.size() + p_.blocksize - 1) / p_.blocksize;
    // With 1K blocks and 16 pointers, 20000 bytes take 20 blocks and 2 entries. An empty file
    // still needs 1 entry to exist.
    const uint64_t entries = blocks ? (blocks + p_.pointers() - 1) / p_.pointers() : 1;
    std::vector<unsigned> free_entries;
    for (unsigned n = 0; n < p_.entries(); ++n)
        if (entry(n)[cpm::USER] == cpm::kFree) free_entries.push_back(n);
    std::vector<bool> used = used_blocks();
    const uint64_t spare = uint64_t(std::count(used.begin(), used.end(), false));
    if (blocks > spare) {
        why = "disc full: " + std::to_string(blocks * p_.blocksize / 1024) + "K needed, " +
              std::to_string(spare * p_.blocksize / 1024) + "K free";
        return false;
    }
    if (entries > free_entries.size()) {
        why = "directory full: " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " needed, " +
              std::to_string(free_entries.size()) + " free";
        return false;
    }
    unsigned next = 0, k = 0;
    uint64_t offset = 0;
    // The search for an unused block has no bound of its own; it ends because the file's blocks
    // were checked against the spare ones.
    auto next_block = [&] {
        while (used[next]) ++next;
        used[next] = true;
        // The last record of a file is padded with CP/M's end-of-file mark.
        for (unsigned s = 0; s < p_.sectors_per_block(); ++s, offset += p_.secsize) {
            // Whole blocks are written: with 512-byte sectors in 1K blocks, 700 bytes give one
            // full sector and one with 188 bytes of data and 324 of fill.
            std::vector<uint8_t> bytes(p_.secsize, 0x1A);
            if (offset < data.size())
                std::copy_n(data.begin() + long(offset), std::min<uint64_t>(p_.secsize, data.size() - offset),
                            bytes.begin());
            data_[p_.block_sector(next) + s] = std::move(bytes);
        }
        return next;
    };
    cpm::file_entries_with(p_, user, name, 0, data.size(), next_block, [&](cpm::CEntry e) {
        const unsigned n = free_entries[k++];
        std::copy(e.begin(), e.end(), entry(n).begin());
        const unsigned s = cpm::stamp_entry_of(n);
        // Stamps belong to the file, so the slot is filled for its first entry alone, and only if
        // the directory has a stamp entry there. Copying the first stamp gives both the same time.
        if (cpm::index_in_file(e, p_) == 0 && s < p_.entries() && entry(s)[cpm::USER] == cpm::kStamps) {
            uint8_t *slot = &entry(s)[cpm::stamp_slot_offset(n)];
            cpm::stamp_now(slot);
            std::memcpy(slot + 4, slot, 4);
        }
    });
    dir_changed_ = true;
    return true;
}

void Volume::remove(const CpmFile &f) {
    // Changing the user byte is enough to free the blocks too, as used_blocks() skips entries that
    // are not files. The entry numbers must come from files() on the current directory.
    for (unsigned n : f.entries) entry(n)[cpm::USER] = cpm::kFree;
    dir_changed_ = true;
}

dsk_err_t Volume::write_changes(DSK_PDRIVER dsk) const {
    // The first error ends the run with earlier sectors already written. The pending changes are
    // kept, so the same volume can be written to another disc.
    for (const auto &[ls, bytes] : data_)
        if (dsk_err_t err = dsk_lwrite(dsk, &g_, bytes.data(), p_.physical(ls))) return err;
    if (!dir_changed_) return DSKE_OK;
    const uint32_t sectors = p_.dirblocks * p_.sectors_per_block();
    for (uint32_t s = 0; s < sectors; ++s)
        if (dsk_err_t err = dsk_lwrite(dsk, &g_, &dir_[size_t(s) * p_.secsize], p_.physical(p_.block_sector(0) + s)))
            return err;
    return DSKE_OK;
}
