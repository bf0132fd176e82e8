// plinth info: what the library makes of an image. Images that keep their
// sector records (DSK, Extended DSK) are listed as stored, every track the
// file holds, even where no geometry can be worked out; others through the
// sector headers their driver reports. --json gives the same for scripts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "options.h"
#include "stored.h"
#include "trackids.h"

namespace {

using Json = nlohmann::ordered_json;

// These words go into the JSON as well as the text, so changing one changes what scripts read.
const char *sides_name(dsk_sides_t s) {
    switch (s) {
        case SIDES_ALT: return "alt";
        case SIDES_OUTBACK: return "outback";
        case SIDES_OUTOUT: return "outout";
    }
    return "?";
}

// The short names are for the JSON "data_rate"; the text line takes its speeds from rate_text()
// instead.
const char *rate_name(dsk_rate_t r) {
    switch (r) {
        case RATE_HD: return "HD";
        case RATE_DD: return "DD";
        case RATE_SD: return "SD";
        case RATE_ED: return "ED";
    }
    return "?";
}

// One sector: just the record number where cylinder, head and size are what
// the track and geometry expect, all four fields otherwise; the marks of
// sector_marks() follow the number.
// A size code above 8 (a protection that no controller reads whole) is
// shown as the header gives it, "N12".
std::string describe(const DSK_FORMAT &id, const std::string &marks, uint32_t size, dsk_pcyl_t c, dsk_phead_t h,
                     unsigned code = 0) {
    char buf[64];
    // With track 2, head 0 and 512 bytes expected, a matching sector C1 gives " C1", the same
    // sector with cylinder 5 in its header " C1[c5 h0 512]", and one with size code 12 " C1[c2 h0
    // N12]". The code is tested here too, so that a size equal to the expected one cannot hide a
    // code above 8.
    if (id.fmt_cylinder == c && id.fmt_head == h && id.fmt_secsize == size && code <= 8)
        std::snprintf(buf, sizeof buf, " %02X%s", unsigned(id.fmt_sector), marks.c_str());
    else if (code > 8)
        std::snprintf(buf, sizeof buf, " %02X%s[c%u h%u N%u]", unsigned(id.fmt_sector), marks.c_str(),
                      unsigned(id.fmt_cylinder), unsigned(id.fmt_head), code);
    else
        std::snprintf(buf, sizeof buf, " %02X%s[c%u h%u %u]", unsigned(id.fmt_sector), marks.c_str(),
                      unsigned(id.fmt_cylinder), unsigned(id.fmt_head), unsigned(id.fmt_secsize));
    return buf;
}

// 4864 as "4,864".
std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 4864 that is
        // at i = 1, with three left. The test on i keeps a number such as 864 from starting with a
        // comma.
        if (i && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// The creator field up to its first zero byte, anything unprintable as '.'.
std::string creator_text(const DSK_IMAGE_RECORD &r) {
    std::string s;
    for (uint8_t b : r.di_creator) {
        if (!b) break;
        s += b >= 0x20 && b < 0x7F ? char(b) : '.';
    }
    return s;
}

// What the trailer says it is: its first line when that is a printable
// name ("Offset-Info"), else nothing.
std::string trailer_kind(const std::vector<uint8_t> &t) {
    // A line end stops the scan, and so does the end of the bytes. A control byte, a byte from
    // 0x7F up or a 33rd character before that makes the whole result empty, so binary data gives
    // no half name.
    std::string s;
    for (uint8_t b : t) {
        if (b == '\r' || b == '\n') break;
        if (b < 0x20 || b >= 0x7F || s.size() >= 32) return "";
        s += char(b);
    }
    return s;
}

// What a DSK or Extended DSK file holds beside its tracks.
struct FileRecord {
    DSK_IMAGE_RECORD rec{};
    std::vector<uint8_t> head;  // the trailer's first bytes

    // False means that the driver gave no such record; the caller must then leave the other
    // methods alone, as info_one() does through `whole`.
    bool read(DSK_PDRIVER dsk) {
        head.resize(64);
        if (dsk_pimage_record(dsk, &rec, head.data(), head.size()) != DSKE_OK) return false;
        // The buffer is cut to the bytes the trailer really has: 20 for a trailer of 20, 64 for
        // one of 500, none without a trailer. Otherwise the unused zeros would be taken for part
        // of its text.
        head.resize(std::min<size_t>(head.size(), rec.di_trailer));
        return true;
    }

    // A cut size of zero stands for a file that is not truncated, and the text is then empty. A
    // track 39 with 1000 of its 4864 bytes and two tracks lost behind it reads "track 39 head 0
    // holds 1,000 of 4,864 bytes, and the 2 tracks after it are missing".
    std::string truncated() const {
        if (!rec.di_cut_size) return "";
        std::string text = "track " + std::to_string(rec.di_cut_cylinder) + " head " + std::to_string(rec.di_cut_head);
        text += rec.di_cut_held ? " holds " + grouped(rec.di_cut_held) + " of " + grouped(rec.di_cut_size) + " bytes"
                                : " is missing";
        if (rec.di_missing)
            text += ", and the " + std::to_string(rec.di_missing) + " track" + (rec.di_missing == 1 ? "" : "s") +
                    " after it " + (rec.di_missing == 1 ? "is" : "are") + " missing";
        return text;
    }

    // Every key is present whatever the file holds. A null "trailer_kind" means no trailer, while
    // an empty string means a trailer whose first line is no printable name.
    Json json() const {
        Json j{{"creator", creator_text(rec)},
               {"cylinders", rec.di_cylinders},
               {"heads", rec.di_heads},
               {"trailer", rec.di_trailer},
               {"trailer_kind", rec.di_trailer ? Json(trailer_kind(head)) : Json()},
               {"truncated", Json()}};
        if (rec.di_cut_size)
            j["truncated"] =
                Json{{"cylinder", rec.di_cut_cylinder}, {"head", rec.di_cut_head},   {"held", rec.di_cut_held},
                     {"size", rec.di_cut_size},         {"missing", rec.di_missing}, {"text", truncated()}};
        return j;
    }

    void print() const {
        if (const std::string creator = creator_text(rec); !creator.empty())
            std::printf("Creator:     %s\n", creator.c_str());
        std::printf("Header:      %u track%s, %u side%s\n", unsigned(rec.di_cylinders),
                    rec.di_cylinders == 1 ? "" : "s", unsigned(rec.di_heads), rec.di_heads == 1 ? "" : "s");
        if (rec.di_trailer) {
            const std::string kind = trailer_kind(head);
            std::printf("Trailer:     %s byte%s after the last track%s\n", grouped(rec.di_trailer).c_str(),
                        rec.di_trailer == 1 ? "" : "s", kind.empty() ? "" : (" (" + kind + ")").c_str());
        }
        if (rec.di_cut_size) std::printf("Truncated:   %s\n", truncated().c_str());
    }
};

// Puts a stored record into the form that drivers report headers in, so that describe() serves
// both listings.
DSK_FORMAT header_of(const DSK_SECTOR_RECORD &s) {
    return DSK_FORMAT{s.ds_cylinder, s.ds_head, s.ds_sector, record_size(s)};
}

// The flags are turned into bool so that the JSON has true and false rather than numbers.
Json geometry_json(const DSK_GEOMETRY &g) {
    return Json{{"cylinders", g.dg_cylinders},
                {"heads", g.dg_heads},
                {"sectors", g.dg_sectors},
                {"sector_size", g.dg_secsize},
                {"first_sector", g.dg_secbase},
                {"sides", sides_name(g.dg_sidedness)},
                {"data_rate", rate_name(g.dg_datarate)},
                {"fm", bool(g.dg_fm)},
                {"rw_gap", g.dg_rwgap},
                {"format_gap", g.dg_fmtgap},
                {"no_multi", bool(g.dg_nomulti)},
                {"no_skip", bool(g.dg_noskip)}};
}

// Both the size code as stored and the size in bytes that record_size() makes of it are given,
// beside the raw status bytes that the marks sum up.
Json sector_json(const DSK_SECTOR_RECORD &s) {
    return Json{{"c", s.ds_cylinder},     {"h", s.ds_head},          {"r", s.ds_sector}, {"n", s.ds_size_code},
                {"size", record_size(s)}, {"st1", s.ds_st1},         {"st2", s.ds_st2},  {"stored", s.ds_stored},
                {"copies", s.ds_copies},  {"marks", sector_marks(s)}};
}

// The listing, one track at a time, as text or JSON.
struct Listing {
    // Chooses for stored() and ids() alike: true collects the tracks in `tracks` and prints
    // nothing, false prints each track at once.
    bool json;
    Json tracks = Json::array();
    // `titled` holds back the heading until there is a track to put under it, then keeps it from
    // coming twice. `marked` remembers that some sector showed a mark, which is when info_one()
    // prints the key to them.
    bool titled = false, marked = false;

    void line(dsk_pcyl_t c, dsk_phead_t h, const std::string &text) {
        if (!titled) std::printf("Sector headers:\n");
        titled = true;
        std::printf("  track %2u head %u:%s\n", unsigned(c), unsigned(h), text.c_str());
    }

    // `damaged`: the bytes of a track whose block no reader takes, else 0.
    void stored(dsk_pcyl_t c, dsk_phead_t h, dsk_err_t err, const StoredTrack &st, const DSK_GEOMETRY *g,
                size_t damaged) {
        // The order of the tests matters: a damaged track arrives with DSKE_NO_ADDRESS_MARK too,
        // so `damaged` has to be looked at before that error or the track would be listed as
        // absent. The text branch below keeps the same order.
        if (json) {
            Json t{{"cylinder", c}, {"head", h}};
            if (err == DSKE_SEEK_FAIL)
                t["status"] = "not in the image";
            else if (damaged) {
                t["status"] = "unreadable block";
                t["bytes"] = damaged;
            } else if (err == DSKE_NO_ADDRESS_MARK)
                t["status"] = "absent";
            else if (err == DSKE_DATA_ERROR)
                t["status"] = "missing";
            else if (err != DSKE_OK)
                t["status"] = dsk_strerror(err);
            else {
                // These are the values of the track's own record, unconverted; "sectors" is there
                // even for a track without any, as an empty array.
                t["rate"] = st.track.dt_rate;
                t["mode"] = st.track.dt_mode;
                t["size_code"] = st.track.dt_size_code;
                t["gap"] = st.track.dt_gap;
                t["filler"] = st.track.dt_filler;
                t["sectors"] = Json::array();
                for (const DSK_SECTOR_RECORD &s : st.sectors) t["sectors"].push_back(sector_json(s));
            }
            tracks.push_back(t);
            return;
        }
        std::string text;
        if (err == DSKE_SEEK_FAIL)
            text = " not in the image";
        else if (damaged)
            text = " unreadable: " + grouped(damaged) + " bytes whose block has no \"Track-Info\" signature";
        else if (err == DSKE_NO_ADDRESS_MARK)
            text = " absent";
        else if (err == DSKE_DATA_ERROR)
            text = " missing (the file ends before it)";
        else if (err != DSKE_OK)
            text = std::string(" ") + dsk_strerror(err);
        else if (st.sectors.empty())
            text = " unformatted";
        // Without a geometry the track's own size code says what to expect: code 2 gives 128 << 2
        // = 512. The cap at 8, which gives 32768, keeps a wild code from shifting past the width
        // of the number.
        const uint32_t size = g ? g->dg_secsize : 128u << std::min<uint8_t>(st.track.dt_size_code, 8);
        for (const DSK_SECTOR_RECORD &s : st.sectors) {
            const std::string marks = sector_marks(s);
            marked |= !marks.empty();
            text += describe(header_of(s), marks, size, c, h, s.ds_size_code);
        }
        line(c, h, text);
    }

    void ids(dsk_pcyl_t c, dsk_phead_t h, Ids found, dsk_err_t err, const std::vector<DSK_FORMAT> &list,
             const DSK_GEOMETRY &g) {
        if (json) {
            Json t{{"cylinder", c}, {"head", h}};
            // A track that failed keeps its "sectors" array beside the status, with whatever
            // headers were found. The text form likewise puts the error after the headers.
            if (found != Ids::Found) t["status"] = dsk_strerror(err);
            t["sectors"] = Json::array();
            for (const DSK_FORMAT &id : list)
                t["sectors"].push_back(
                    Json{{"c", id.fmt_cylinder}, {"h", id.fmt_head}, {"r", id.fmt_sector}, {"size", id.fmt_secsize}});
            tracks.push_back(t);
            return;
        }
        std::string text;
        // Headers reported by a driver come without marks or a size code, so the bracketed form
        // here shows the size in bytes and not an N code.
        for (const DSK_FORMAT &id : list) text += describe(id, "", g.dg_secsize, c, h);
        if (found != Ids::Found) text += std::string(" ") + dsk_strerror(err);
        line(c, h, text);
    }
};

// One image: the text on standard output, or its document added to `docs`.
int info_one(const std::string &name, const Options &opt, Json &docs) {
    Disc disc;
    TempFile copy;
    // open_image() has already reported the failure, so only its status is passed on.
    if (int status = open_image(disc, copy, name, opt.type, opt.compress, opt, false)) return status;
    DSK_PDRIVER dsk = disc.get();

    DSK_GEOMETRY g{};
    // The error is kept rather than returned, since an image with sector records can be listed
    // without a geometry.
    const dsk_err_t geo_err = geometry_for(dsk, opt, g);
    DSK_TRACK_RECORD probe;
    DSK_SECTOR_RECORD *none = nullptr;
    // Only "unsupported" means that the driver keeps no sector records. Any other error is about
    // track 0 head 0 alone, which may be missing from an image whose other tracks can be listed.
    const bool records = dsk_ptrack_record(dsk, 0, 0, &probe, &none) != DSKE_UNSUPPORTED;
    // The probe may have handed over a sector list that nobody needs; freeing a null pointer does
    // nothing.
    std::free(none);

    const char *cname = dsk_compress_name(dsk);
    char *comment = nullptr;
    // A failure to get the comment counts as having none, and does not stop the listing.
    if (dsk_get_comment(dsk, &comment) != DSKE_OK) comment = nullptr;
    Json doc;
    FileRecord file;
    // When this is false, "file" is null in the JSON, the text leaves the record out, and the
    // check for truncation at the end is skipped.
    const bool whole = file.read(dsk);
    if (opt.json) {
        doc = Json{{"image", name},
                   {"driver", dsk_driver_name(dsk)},
                   {"driver_description", dsk_driver_desc(dsk)},
                   {"compression", cname ? Json(cname) : Json()},
                   {"comment", comment ? Json(comment) : Json()},
                   {"file", whole ? file.json() : Json()}};
    } else {
        std::printf("Image:       %s\n", name.c_str());
        std::printf("Driver:      %s (%s)\n", dsk_driver_name(dsk), dsk_driver_desc(dsk));
        std::printf("Compression: %s\n", cname ? (std::string(cname) + " (" + dsk_compress_desc(dsk) + ")").c_str()
                                               : dsk_compress_desc(dsk));
        if (comment) std::printf("Comment:     %s\n", comment);
        if (whole) file.print();
    }

    // With neither a geometry nor records there is nothing to go by. Returning here is also what
    // lets the branch without records further down use `g` unchecked. In JSON the image then gets
    // no document, as `doc` is added to `docs` only later.
    if (geo_err != DSKE_OK && !records) {
        std::fflush(stdout);
        return fail(name, dsk_strerror(geo_err));
    }
    if (opt.json) {
        // "geometry" is null when it could not be worked out, and only then is there a
        // "geometry_error".
        doc["geometry"] = geo_err == DSKE_OK ? geometry_json(g) : Json();
        if (geo_err != DSKE_OK) doc["geometry_error"] = dsk_strerror(geo_err);
    } else if (geo_err != DSKE_OK) {
        std::printf("Geometry:    could not be worked out (%s)\n", dsk_strerror(geo_err));
    } else {
        std::printf("Geometry:    %u cylinder%s, %u head%s, %u sectors of %u bytes, first sector %02X\n",
                    unsigned(g.dg_cylinders), g.dg_cylinders == 1 ? "" : "s", unsigned(g.dg_heads),
                    g.dg_heads == 1 ? "" : "s", unsigned(g.dg_sectors), unsigned(g.dg_secsize), unsigned(g.dg_secbase));
        std::printf("             sides %s, %s, %s, gaps 0x%02X/0x%02X%s%s\n", sides_name(g.dg_sidedness),
                    rate_text(g.dg_datarate), g.dg_fm ? "FM" : "MFM", g.dg_rwgap, g.dg_fmtgap,
                    g.dg_nomulti ? ", no multi-track" : "", g.dg_noskip ? ", reads deleted data" : "");
    }

    Listing list{opt.json};
    unsigned unreadable = 0;  // tracks whose block no reader takes
    if (records) {
        // Every track the image holds, and those the geometry names.
        dsk_pcyl_t cyls = 0;
        dsk_phead_t heads = 0;
        stored_extent(dsk, cyls, heads);
        // The larger of the two extents is taken in each direction. With 42 cylinders stored and a
        // geometry of 40 the extra two are listed, and with 38 stored the two lacking show up with
        // their status.
        if (geo_err == DSKE_OK) {
            cyls = std::max(cyls, g.dg_cylinders);
            heads = std::max(heads, g.dg_heads);
        }
        StoredTrack st;
        for (dsk_pcyl_t c = 0; c < cyls; ++c)
            for (dsk_phead_t h = 0; h < heads; ++h) {
                const dsk_err_t err = read_stored(dsk, c, h, false, st);
                // Set back to zero for each track, because stored() takes anything else as a sign
                // of damage.
                size_t damaged = 0;
                // A block that cannot be read gives the same error as an absent track, so
                // unreadable_block() is asked to tell them apart and to give the size. The count
                // makes the run fail at the end, after all tracks have been listed.
                if (err == DSKE_NO_ADDRESS_MARK && unreadable_block(dsk, c, h, &damaged)) ++unreadable;
                list.stored(c, h, err, st, geo_err == DSKE_OK ? &g : nullptr, damaged);
            }
    } else {
        std::vector<DSK_FORMAT> ids;
        bool supported = true;
        for (dsk_pcyl_t c = 0; c < g.dg_cylinders && supported; ++c)
            for (dsk_phead_t h = 0; h < g.dg_heads && supported; ++h) {
                dsk_err_t err = DSKE_OK;
                // `ids` is used again for every track and passed on with the result, so that a
                // track which failed can still show the headers it gave.
                const Ids found = track_ids(dsk, g, c, h, ids, err);
                if (found == Ids::Unsupported)
                    supported = false;  // the driver cannot read headers
                else
                    list.ids(c, h, found, err, ids, g);
            }
        // A null set here stays, since the test for the key below finds it. Scripts can thus tell
        // a driver that cannot read headers from an image with an empty list of tracks.
        if (!supported && opt.json) doc["tracks"] = Json();
    }
    if (opt.json) {
        if (!doc.contains("tracks")) doc["tracks"] = list.tracks;
        // The document is added before the checks for damage, so a truncated image still appears
        // in the JSON although its status is a failure.
        docs.push_back(doc);
    } else if (list.marked) {
        std::printf("Marks:       x deleted data, ! CRC error in the data, ? CRC error in the ID, m missing address\n"
                    "             mark, n no data, e end of cylinder, wN N weak copies, g gap data kept, s stored\n"
                    "             short; [cC hH SIZE] a header unlike its track (NX: size code X above 8)\n");
    }
    // The listing shows what there is; a script still learns the file is damaged.
    if (whole && file.rec.di_cut_size) {
        // Flushed so that the listing comes out ahead of the report. A file that is both truncated
        // and has unreadable blocks is reported for the truncation alone.
        std::fflush(stdout);
        return fail(name, "truncated: " + file.truncated());
    }
    if (unreadable) {
        std::fflush(stdout);
        return fail(name, std::to_string(unreadable) + " track" + (unreadable == 1 ? "" : "s") +
                              " whose block no reader takes (listed as unreadable)");
    }
    return 0;
}

}  // namespace

int cmd_info(const Options &opt) {
    int status = 0;
    Json docs = Json::array();
    // An image that fails does not stop the ones after it; a caught signal does, before the next
    // image is opened.
    for (size_t i = 0; i < opt.args.size() && !interrupted(); ++i) {
        if (i && !opt.json) std::printf("\n");
        // What was printed for the image before has to be out before the next one can report an
        // error, or the two could appear in the wrong order.
        std::fflush(stdout);
        // The highest status of all the images is kept, so a good image after a bad one does not
        // turn the result into success.
        status = std::max(status, info_one(opt.args[i], opt, docs));
    }
    // File names and comments need not be UTF-8: bad bytes become U+FFFD.
    if (opt.json && !docs.empty()) {
        // The shape follows the number of names given, not the number that opened: one name gives
        // a bare object, while two names of which one fails give an array with a single element.
        // If no image yielded a document, nothing is printed.
        const Json &out = opt.args.size() == 1 ? docs[0] : docs;
        std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    }
    return status;
}
