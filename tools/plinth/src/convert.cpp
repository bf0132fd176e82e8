// plinth convert: every track of a disc the library can open, copied into a
// new image of another type or compression.
//
// An image that keeps its sector records (DSK, Extended DSK) goes into one
// that does track by track as stored: headers, order, controller status,
// deleted marks, every copy of a weak sector and gap data, every track the
// file holds, even where no geometry can be worked out, and what the file
// holds beside its tracks (the disc header's track count and creator, a
// block appended after the last track). Other sources are read through their
// sector headers, or by number in the layout of the geometry. What the
// target cannot keep is named on standard error, track by track; the
// conversion still succeeds. The output is written to a sibling
// file and renamed into place only when everything was read and written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "options.h"
#include "stored.h"
#include "trackids.h"

namespace {

constexpr uint8_t ST2_CONTROL_MARK = 0x40;

// Kinds of loss, each with the tracks it hit.
struct Losses {
    std::map<std::string, std::vector<std::string>> kinds;
    void add(const std::string &kind, dsk_pcyl_t c, dsk_phead_t h) {
        std::vector<std::string> &v = kinds[kind];
        const std::string where = std::to_string(c) + "/" + std::to_string(h);
        if (v.empty() || v.back() != where) v.push_back(where);
    }
    void report(const std::string &src, const char *type) const {
        for (const auto &[kind, tracks] : kinds) {
            std::string list;
            for (const std::string &t : tracks) list += (list.empty() ? "" : ", ") + t;
            std::fprintf(stderr, "plinth: %s: not kept in the %s image: %s on track%s (cylinder/head) %s\n",
                         src.c_str(), type, kind.c_str(), tracks.size() == 1 ? "" : "s", list.c_str());
        }
    }
};

// What of a stored track a target without stored records loses.
void note_losses(const StoredTrack &st, bool dsk_target, const DSK_GEOMETRY &g, dsk_pcyl_t c, dsk_phead_t h,
                 Losses &losses) {
    const uint32_t slot = 128u << std::min<uint8_t>(st.track.dt_size_code, 8);
    std::set<dsk_psect_t> seen;
    for (const DSK_SECTOR_RECORD &s : st.sectors) {
        const uint32_t size = record_size(s);
        if (s.ds_copies > 1) losses.add("weak sector copies", c, h);
        if (dsk_target) {
            if (s.ds_copies == 1 && s.ds_stored != slot) losses.add("stored lengths", c, h);
            continue;
        }
        if (s.ds_copies == 1 && s.ds_stored > size) losses.add("gap data", c, h);
        if (s.ds_st2 & ST2_CONTROL_MARK) losses.add("deleted-data marks", c, h);
        if (s.ds_st1 || (s.ds_st2 & ~ST2_CONTROL_MARK)) losses.add("controller status", c, h);
        if (s.ds_cylinder != c || s.ds_head != h || size != g.dg_secsize || s.ds_sector < g.dg_secbase ||
            s.ds_sector >= g.dg_secbase + g.dg_sectors || !seen.insert(s.ds_sector).second)
            losses.add("sector headers unlike the geometry", c, h);
    }
    if (!dsk_target && !st.sectors.empty() && (c >= g.dg_cylinders || h >= g.dg_heads))
        losses.add("tracks beyond the geometry", c, h);
}

struct Converter {
    DSK_PDRIVER src, dst;
    std::string src_name;
    DSK_GEOMETRY g;
    bool dst_ids;              // the target records sector headers
    bool dst_stored;           // ... and takes whole stored tracks
    bool src_stored;           // the source keeps sector records
    bool same_format = false;  // ... in the target's own file format
    unsigned unreadable = 0;

    void warn(dsk_pcyl_t c, dsk_phead_t h, const std::string &what, dsk_err_t err) {
        std::fprintf(stderr, "plinth: %s: cylinder %u head %u%s: %s\n", src_name.c_str(), unsigned(c), unsigned(h),
                     what.c_str(), dsk_strerror(err));
        ++unreadable;
    }

    // The geometry with each way the source's tracks may be recorded.
    DSK_GEOMETRY variant(int attempt) const {
        DSK_GEOMETRY tg = g;
        if (attempt == 1) tg.dg_datarate = tg.dg_datarate == RATE_HD ? RATE_SD : RATE_HD;
        if (attempt == 2) tg.dg_datarate = RATE_ED;
        if (attempt == 3) tg.dg_fm = !tg.dg_fm;
        return tg;
    }

    // The source's headers for the track, at whichever rate and mode it was
    // recorded in; the geometry that found them comes back in `tg`.
    Ids find_ids(dsk_pcyl_t c, dsk_phead_t h, DSK_GEOMETRY &tg, std::vector<DSK_FORMAT> &ids, dsk_err_t &err) {
        Ids result = Ids::Unformatted;
        for (int attempt = 0; attempt < 4; ++attempt) {
            tg = variant(attempt);
            result = track_ids(src, tg, c, h, ids, err);
            if (result != Ids::Unformatted) return result;
        }
        tg = g;
        return result;
    }

    bool has_track(dsk_pcyl_t c, dsk_phead_t h) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const DSK_GEOMETRY tg = variant(attempt);
            DSK_FORMAT id;
            if (dsk_psecid(src, &tg, c, h, &id) == DSKE_OK) return true;
        }
        return false;
    }

    // A never-written disc probes as the smallest format its boot sector
    // allows; a source that reports sector headers shows how far it goes.
    // A stored copy without a named format takes exactly the tracks the
    // source holds.
    void extend_to_source(bool exactly) {
        if (src_stored) {
            dsk_pcyl_t cyls;
            dsk_phead_t heads;
            stored_extent(src, cyls, heads);
            g.dg_cylinders = exactly ? cyls : std::max(g.dg_cylinders, cyls);
            g.dg_heads = exactly ? heads : std::max(g.dg_heads, heads);
            return;
        }
        DSK_FORMAT id;
        if (dsk_psecid(src, &g, 0, 0, &id) == DSKE_UNSUPPORTED) return;
        if (g.dg_heads < 2 && has_track(0, 1)) g.dg_heads = 2;
        while (g.dg_cylinders < 255) {
            bool more = false;
            for (dsk_phead_t h = 0; h < g.dg_heads && !more; ++h) more = has_track(g.dg_cylinders, h);
            if (!more) break;
            ++g.dg_cylinders;
        }
    }

    // A track read sector by sector through the headers the source reports,
    // or by number in the geometry's layout.
    void gather(dsk_pcyl_t c, dsk_phead_t h, StoredTrack &st) {
        DSK_GEOMETRY tg = g;
        std::vector<DSK_FORMAT> ids;
        dsk_err_t err = DSKE_OK;
        Ids found = find_ids(c, h, tg, ids, err);
        if (found == Ids::Failed) {
            warn(c, h, "", err);
            found = Ids::Unformatted;
        }
        // A target that cannot record headers takes the geometry's layout; an
        // unformatted track stays one.
        const bool exact = found == Ids::Found && dst_ids;
        if (!exact && !(found == Ids::Unformatted && dst_ids)) {
            ids.resize(tg.dg_sectors);
            for (dsk_psect_t i = 0; i < tg.dg_sectors; ++i) ids[i] = DSK_FORMAT{c, h, tg.dg_secbase + i, tg.dg_secsize};
        }
        st.track = DSK_TRACK_RECORD{c,
                                    h,
                                    uint8_t(tg.dg_datarate == RATE_HD   ? 2
                                            : tg.dg_datarate == RATE_ED ? 3
                                                                        : 1),
                                    uint8_t(tg.dg_fm ? 1 : 2),
                                    dsk_get_psh(ids.empty() ? tg.dg_secsize : ids[0].fmt_secsize),
                                    tg.dg_fmtgap,
                                    0xE5,
                                    uint32_t(ids.size())};
        st.sectors.clear();
        st.data.clear();
        DSK_GEOMETRY rg = tg;
        rg.dg_noskip = 1;  // deleted data is copied, not skipped
        for (const DSK_FORMAT &id : ids) {
            const size_t at = st.data.size();
            st.data.resize(at + id.fmt_secsize, 0xE5);
            unsigned char *buf = st.data.data() + at;
            std::vector<unsigned char> scratch(id.fmt_secsize ? 0 : 1);
            if (!id.fmt_secsize) buf = scratch.data();
            int deleted = 0;
            err = exact ? dsk_xread(src, &rg, buf, c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, id.fmt_secsize,
                                    &deleted)
                        : dsk_pread(src, &rg, buf, c, h, id.fmt_sector);
            if (err == DSKE_UNSUPPORTED && exact) err = dsk_pread(src, &rg, buf, c, h, id.fmt_sector);
            int st1 = 0, st2 = 0;
            // A CRC error still delivers the bytes; the status goes across.
            if (err != DSKE_OK && err != DSKE_DATA_ERROR) {
                // From a source with records the loss is reported per track.
                if (!src_stored) {
                    char what[32];
                    std::snprintf(what, sizeof what, " sector %02X", unsigned(id.fmt_sector));
                    warn(c, h, what, err);
                }
                std::fill(st.data.begin() + long(at), st.data.end(), 0xE5);
            } else if (dsk_option_get(src, "ST1", &st1) != DSKE_OK || dsk_option_get(src, "ST2", &st2) != DSKE_OK) {
                st1 = st2 = 0;
            }
            st2 = (st2 & ~ST2_CONTROL_MARK) | (deleted ? ST2_CONTROL_MARK : 0);
            st.sectors.push_back(DSK_SECTOR_RECORD{id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                                                   dsk_get_psh(id.fmt_secsize), uint8_t(st1), uint8_t(st2),
                                                   id.fmt_secsize, 1});
        }
    }

    // Writes a track through the sector calls, for targets that take no
    // stored tracks.
    dsk_err_t put_sectors(dsk_pcyl_t c, dsk_phead_t h, const StoredTrack &st) {
        DSK_GEOMETRY fg = g;
        fg.dg_datarate = st.track.dt_rate == 2 ? RATE_HD : st.track.dt_rate == 3 ? RATE_ED : g.dg_datarate;
        fg.dg_fm = st.track.dt_mode == 1;
        fg.dg_sectors = dsk_psect_t(st.sectors.size());
        std::vector<DSK_FORMAT> ids;
        for (const DSK_SECTOR_RECORD &s : st.sectors)
            ids.push_back(DSK_FORMAT{s.ds_cylinder, s.ds_head, s.ds_sector, s.ds_stored});
        const DSK_FORMAT none{};
        if (dsk_err_t err = dsk_pformat(dst, &fg, c, h, ids.empty() ? &none : ids.data(), 0xE5)) return err;
        size_t at = 0;
        for (const DSK_SECTOR_RECORD &s : st.sectors) {
            dsk_option_set(dst, "ST1", s.ds_st1);
            dsk_option_set(dst, "ST2", s.ds_st2);
            const unsigned char *buf = st.data.data() + at;
            dsk_err_t err = DSKE_UNSUPPORTED;
            if (dst_ids)
                err = dsk_xwrite(dst, &fg, buf, c, h, s.ds_cylinder, s.ds_head, s.ds_sector, s.ds_stored,
                                 s.ds_st2 & ST2_CONTROL_MARK);
            // Some targets report sector headers but write only by number.
            if (err == DSKE_UNSUPPORTED) err = dsk_pwrite(dst, &fg, buf, c, h, s.ds_sector);
            if (err) return err;
            at += s.ds_stored;
        }
        return DSKE_OK;
    }

    // Between files of one format the track goes across as the source
    // holds it, with what no record carries: junk in unused header bytes, a
    // track number unlike the track's place, the padding after the data.
    // Only bytes past the room the copy gives the track can be left out.
    dsk_err_t carry_bytes(dsk_pcyl_t c, dsk_phead_t h, Losses &losses) {
        size_t len = 0, room = 0;
        const dsk_err_t err = dsk_ptrack_bytes(src, c, h, nullptr, 0, &len);
        if ((err != DSKE_OK && err != DSKE_DATA_ERROR) || dsk_ptrack_bytes(dst, c, h, nullptr, 0, &room) != DSKE_OK)
            return DSKE_OK;
        std::vector<uint8_t> bytes(len);
        if (dsk_err_t e = dsk_ptrack_bytes(src, c, h, bytes.data(), bytes.size(), &len);
            e != DSKE_OK && e != DSKE_DATA_ERROR)
            return e;
        if (len > room) {
            if (std::any_of(bytes.begin() + long(room), bytes.begin() + long(len), [](uint8_t b) { return b != 0; }))
                losses.add("bytes past the room the copy gives the track", c, h);
            len = room;
        }
        return dsk_ptrack_bytes_set(dst, c, h, bytes.data(), len);
    }

    // A track the source's records leave out: absent, or one whose block no
    // reader takes (its signature damaged, say), which reads as unformatted,
    // but whose bytes are the file's. An Extended DSK copy makes room for
    // them with a track of one sector as long, and puts them there; a DSK
    // copy has a track size of its own, so says it lost them.
    dsk_err_t keep_unreadable(dsk_pcyl_t c, dsk_phead_t h, Losses &losses, bool dsk_target) {
        size_t len = 0;
        if (!unreadable_block(src, c, h, &len)) return DSKE_OK;  // absent
        if (!same_format || dsk_target) {
            losses.add("track blocks no reader can use", c, h);
            return DSKE_OK;
        }
        std::vector<uint8_t> bytes(std::max<size_t>(len, 256));
        const DSK_SECTOR_RECORD room{c, h, 1, 2, 0, 0, uint32_t(bytes.size() - 256), 1};
        const DSK_TRACK_RECORD track{c, h, 0, 0, 2, 0x4E, 0xE5, room.ds_stored ? 1u : 0u};
        if (dsk_err_t e = dsk_pformat_stored(dst, c, h, &track, &room, bytes.data() + 256)) return e;
        return carry_bytes(c, h, losses);
    }

    dsk_err_t copy_track(dsk_pcyl_t c, dsk_phead_t h, Losses &losses, bool dsk_target) {
        StoredTrack st;
        if (src_stored && dst_stored) {
            const dsk_err_t err = read_stored(src, c, h, true, st);
            if (err == DSKE_DATA_ERROR && st.sectors.empty()) {
                losses.add("tracks the file ends before", c, h);
                return DSKE_OK;
            }
            if (err == DSKE_SEEK_FAIL || err == DSKE_NO_ADDRESS_MARK) {
                // An absent track stays absent; one the geometry names past
                // the image's end is written unformatted.
                if (err == DSKE_NO_ADDRESS_MARK) return keep_unreadable(c, h, losses, dsk_target);
                st.track = DSK_TRACK_RECORD{c, h, 0, 0, dsk_get_psh(g.dg_secsize), g.dg_fmtgap, 0xE5, 0};
            } else if (err == DSKE_DATA_ERROR) {
                losses.add("bytes past the end of the file", c, h);
            } else if (err != DSKE_OK) {
                warn(c, h, "", err);
                return DSKE_OK;
            }
            if (dsk_target) note_losses(st, true, g, c, h, losses);
            if (dsk_err_t e = dsk_pformat_stored(dst, c, h, &st.track, st.sectors.data(), st.data.data())) return e;
            return same_format ? carry_bytes(c, h, losses) : DSKE_OK;
        }
        if (src_stored) {
            StoredTrack rec;
            const dsk_err_t err = read_stored(src, c, h, false, rec);
            if (err == DSKE_OK) note_losses(rec, dsk_target, g, c, h, losses);
            if (err == DSKE_DATA_ERROR) losses.add("tracks the file ends before", c, h);
            size_t len;
            if (err == DSKE_NO_ADDRESS_MARK && unreadable_block(src, c, h, &len))
                losses.add("track blocks no reader can use", c, h);
        }
        gather(c, h, st);
        if (dst_stored) return dsk_pformat_stored(dst, c, h, &st.track, st.sectors.data(), st.data.data());
        return put_sectors(c, h, st);
    }
};

// What a DSK or Extended DSK source holds beside its tracks: its disc
// header's counts and creator, and the block some tools append after the
// last track.
struct Beside {
    DSK_IMAGE_RECORD rec{};
    std::vector<uint8_t> trailer;
    unsigned unformatted = 0;  // tracks the header counts after the last one stored

    bool read(DSK_PDRIVER src) {
        if (dsk_pimage_record(src, &rec, nullptr, 0) != DSKE_OK) return false;
        trailer.resize(rec.di_trailer);
        if (dsk_pimage_record(src, &rec, trailer.data(), trailer.size()) != DSKE_OK) return false;
        dsk_pcyl_t last = rec.di_cylinders;
        auto held = [&](dsk_pcyl_t c) {
            for (dsk_phead_t h = 0; h < rec.di_heads; ++h) {
                DSK_TRACK_RECORD tr;
                DSK_SECTOR_RECORD *raw = nullptr;
                const dsk_err_t err = dsk_ptrack_record(src, c, h, &tr, &raw);
                std::free(raw);
                if (err == DSKE_OK || err == DSKE_DATA_ERROR) return true;
            }
            return false;
        };
        while (last > 0 && !held(last - 1)) --last;
        unformatted = rec.di_cylinders - last;
        return true;
    }

    // Before the tracks: a two-sided source lays its tracks out two-sided
    // in the copy, even where every track of one side is absent.
    void sides(DSK_PDRIVER dst) const {
        DSK_IMAGE_RECORD r;
        if (dsk_pimage_record(dst, &r, nullptr, 0) != DSKE_OK) return;
        r.di_heads = rec.di_heads;
        dsk_pimage_set(dst, &r, nullptr);
    }

    // After them: what the target keeps, and the text of what it cannot.
    dsk_err_t keep(DSK_PDRIVER dst, bool extended, std::vector<std::string> &lost) const {
        DSK_IMAGE_RECORD r = rec;
        bool kept = false;
        if (dsk_pimage_record(dst, &r, nullptr, 0) == DSKE_OK) {
            kept = true;
            std::memcpy(r.di_creator, rec.di_creator, sizeof r.di_creator);
            r.di_trailer = rec.di_trailer;
            const dsk_pcyl_t own = r.di_cylinders;
            if (extended) r.di_cylinders = std::max(r.di_cylinders, rec.di_cylinders);
            dsk_err_t err = dsk_pimage_set(dst, &r, trailer.data());
            // A damaged header may count more tracks than the table has room
            // for: the copy counts the tracks it holds.
            if (err == DSKE_BAD_PARAMETER && r.di_cylinders != own) {
                lost.push_back("the disc header's count of " + std::to_string(rec.di_cylinders) +
                               " tracks, more than the image can have");
                r.di_cylinders = own;
                err = dsk_pimage_set(dst, &r, trailer.data());
            }
            if (err) return err;
        }
        if (!kept && !trailer.empty())
            lost.push_back("the " + std::to_string(trailer.size()) + " bytes after the last track");
        if (!extended && unformatted)
            lost.push_back(std::to_string(unformatted) + " unformatted track" + (unformatted == 1 ? "" : "s") +
                           " at the end (the disc header counts " + std::to_string(rec.di_cylinders) + ")");
        return DSKE_OK;
    }
};

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool keeps_records(DSK_PDRIVER dsk) {
    DSK_TRACK_RECORD tr;
    DSK_SECTOR_RECORD *recs = nullptr;
    const bool yes = dsk_ptrack_record(dsk, 0, 0, &tr, &recs) != DSKE_UNSUPPORTED;
    std::free(recs);
    return yes;
}

// Anything in a directory but its CP/M parameters.
bool holds_files(const std::string &name) {
    std::unique_ptr<DIR, int (*)(DIR *)> d{::opendir(name.c_str()), ::closedir};
    while (const dirent *e = d ? ::readdir(d.get()) : nullptr)
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, ".plinth.ini"))
            return true;
    return false;
}

// What a conversion into a host directory makes there: the directory
// itself when it was not there, and every file. A conversion that fails or
// is interrupted takes them away again, leaving what the user had (a
// .plinth.ini put there first, say).
class MadeInDirectory {
  public:
    explicit MadeInDirectory(const std::string &dir) : dir_(dir) {
        std::error_code ec;
        created_ = !std::filesystem::exists(dir_, ec);
        if (!created_)
            for (const auto &e : std::filesystem::directory_iterator(dir_, ec)) before_.insert(e.path().filename());
    }
    MadeInDirectory(const MadeInDirectory &) = delete;
    MadeInDirectory &operator=(const MadeInDirectory &) = delete;
    ~MadeInDirectory() {
        if (kept_) return;
        std::error_code ec;
        if (created_) {
            std::filesystem::remove_all(dir_, ec);
            return;
        }
        std::vector<std::filesystem::path> made;
        for (const auto &e : std::filesystem::directory_iterator(dir_, ec))
            if (!before_.count(e.path().filename())) made.push_back(e.path());
        for (const auto &p : made) std::filesystem::remove_all(p, ec);
    }
    void keep() { kept_ = true; }

  private:
    std::filesystem::path dir_;
    bool created_ = false, kept_ = false;
    std::set<std::filesystem::path> before_;
};

}  // namespace

int cmd_convert(const Options &opt) {
    const std::string &src_name = opt.args[0], &dst_name = opt.args[1];
    if (dst_name == "-" && !opt.type) return misuse("convert", "DST '-' (standard output) needs --type");
    if (dst_name != "-" && same_file(src_name, dst_name)) return fail(dst_name, "is the file being converted");
    const OutputKind kind = kind_from_name(dst_name);
    // Extended DSK records every layout a source can have.
    const char *type = opt.type ? opt.type : kind.type ? kind.type : dsk_driver_desc_by_name("edsk") ? "edsk" : "raw";
    const char *compress = opt.compress ? opt.compress : kind.compress;

    ProgressLine progress;
    // A host directory ("rcpmfs") is filled where it is named, so that a
    // .plinth.ini put there first gives its CP/M parameters; it must hold no
    // files, as formatting its directory track would remove them.
    const bool to_directory = std::strcmp(type, "rcpmfs") == 0;
    if (to_directory && holds_files(dst_name)) return fail(dst_name, "holds files; name a new or empty directory");
    // The target must be writable before the source is read.
    Output out;
    if (!to_directory && !out.make(dst_name, type)) return fail(dst_name, out.error());
    Disc src;
    TempFile src_copy;
    if (int status = open_image(src, src_copy, src_name, opt.from, nullptr, opt, false)) return status;
    DSK_GEOMETRY g{};
    const dsk_err_t geo_err = geometry_for(src.get(), opt, g);
    const bool src_stored = keeps_records(src.get());
    if (geo_err && !src_stored) return fail(src_name, geo_err);

    std::optional<MadeInDirectory> made;  // goes after dst is closed
    if (to_directory) made.emplace(dst_name);
    Disc dst;
    if (dsk_err_t err = dsk_creat(dst.out(), to_directory ? dst_name.c_str() : out.temp().c_str(), type, compress))
        return fail(dst_name, err);
    const bool dst_stored = keeps_records(dst.get());
    if (geo_err && !dst_stored) return fail(src_name, geo_err);
    if (geo_err) {
        // Nothing to probe: the tracks go across as stored.
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        g.dg_cylinders = g.dg_heads = 0;
    }
    DSK_FORMAT probe;
    Converter conv{src.get(),  dst.get(), src_name, g, dsk_psecid(dst.get(), &g, 0, 0, &probe) != DSKE_UNSUPPORTED,
                   dst_stored, src_stored};
    // A stored copy takes every track the source holds, whatever the format.
    if (!opt.format || (src_stored && dst_stored)) conv.extend_to_source(src_stored && dst_stored && !opt.format);
    g = conv.g;
    const bool dsk_target = std::string(dsk_driver_name(dst.get())) == "dsk";
    conv.same_format =
        src_stored && dst_stored && std::strcmp(dsk_driver_name(src.get()), dsk_driver_name(dst.get())) == 0;

    // A DSK copy takes the source's track size before its first track.
    unsigned char header[256];
    if (conv.same_format && dsk_pimage_header(src.get(), header) == DSKE_OK)
        if (dsk_err_t err = dsk_pimage_header_set(dst.get(), header)) return fail(dst_name, err);

    Beside beside;
    const bool whole = src_stored && beside.read(src.get());
    if (whole && dst_stored) beside.sides(dst.get());

    Losses losses;
    const unsigned tracks = unsigned(g.dg_cylinders * g.dg_heads);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders && !interrupted(); ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads && !interrupted(); ++h) {
            char text[80];
            std::snprintf(text, sizeof text, "Converting track %u of %u", unsigned(c * g.dg_heads + h + 1), tracks);
            dsk_report(text);
            if (dsk_err_t err = conv.copy_track(c, h, losses, dsk_target)) {
                dsk_report_end();
                char where[64];
                std::snprintf(where, sizeof where, "cylinder %u head %u: ", unsigned(c), unsigned(h));
                // A DSK image has one track size, fixed once it holds two tracks.
                if (dsk_target && err == DSKE_READ_ONLY)
                    return fail(dst_name, std::string(where) + "larger than the DSK track size; --type edsk keeps it");
                return fail(dst_name, where + std::string(dsk_strerror(err)));
            }
        }
    dsk_report_end();
    std::vector<std::string> lost;
    if (whole && !interrupted())
        if (dsk_err_t err = beside.keep(dst.get(), std::string(dsk_driver_name(dst.get())) == "edsk", lost))
            return fail(dst_name, err);
    // The rest of the disc header (the signature's tail, bytes no field
    // uses) goes with the tracks; its counts and track table are the copy's.
    if (conv.same_format && !interrupted() && dsk_pimage_header(src.get(), header) == DSKE_OK)
        if (dsk_err_t err = dsk_pimage_header_set(dst.get(), header)) return fail(dst_name, err);
    if (dsk_err_t err = dst.close()) return fail(dst_name, err);
    if (conv.unreadable) return fail(src_name, std::to_string(conv.unreadable) + " unreadable; nothing written");
    if (interrupted()) return fail(dst_name, "interrupted; nothing written");
    if (!to_directory && !out.commit()) return fail(dst_name, interrupted() ? "interrupted" : std::strerror(errno));
    if (made) made->keep();
    losses.report(src_name, type);
    for (const std::string &what : lost)
        std::fprintf(stderr, "plinth: %s: not kept in the %s image: %s\n", src_name.c_str(), type, what.c_str());
    return 0;
}
