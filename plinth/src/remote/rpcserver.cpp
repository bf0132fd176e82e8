// Server half of the remote-call protocol: decode one request, perform the
// library call on the disc its handle names, encode the error code and every
// result field (also when the call failed). Handle numbers are ours; the
// client only echoes them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/drv.h"
#include "rpc.h"
#include "rpcaccess.h"

namespace plinth::rpc {

namespace {

// The discs clients opened through us, by handle number.
// A server that ends with discs still open (its line failed) closes them,
// so that what the client wrote reaches the files.
struct Served {
    std::map<uint32_t, DSK_PDRIVER> discs;
    uint32_t next = 1;
    Served() = default;
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    ~Served() {
        for (auto &entry : discs) dsk_close(&entry.second);
    }
};

Served &served() {
    static Served s;
    return s;
}

DSK_PDRIVER disc(uint32_t handle) {
    auto it = served().discs.find(handle);
    return it == served().discs.end() ? nullptr : it->second;
}

uint32_t new_handle(DSK_PDRIVER dsk) {
    Served &s = served();
    while (s.next == 0 || s.discs.count(s.next)) ++s.next;
    const uint32_t h = s.next++;
    s.discs[h] = dsk;
    return h;
}

// What the server carries out for every disc.
constexpr uint16_t supported[] = {
    RPCF_OPEN,    RPCF_CREAT,      RPCF_CLOSE,       RPCF_DRIVE_STATUS, RPCF_PREAD,      RPCF_XREAD,
    RPCF_PWRITE,  RPCF_XWRITE,     RPCF_PFORMAT,     RPCF_XTREAD,       RPCF_PTREAD,     RPCF_GETGEOM,
    RPCF_PSECID,  RPCF_PSEEK,      RPCF_OPTION_ENUM, RPCF_OPTION_SET,   RPCF_OPTION_GET, RPCF_IDLIST,
    RPCF_RAWREAD, RPCF_PROPERTIES, RPCF_GET_COMMENT, RPCF_SET_COMMENT,
};

// Room a data block of `n` bytes needs after the error code and the fields
// before it; a transfer that could not travel back is refused up front
// rather than performed and lost.
bool fits(size_t space, size_t before, size_t n) { return n <= 0xFFFF && space >= 2 + before + 2 + n; }

// The result of serving one request: the error code for the reply head and
// whether the request was well formed and known.
enum class Outcome { served, short_request, unknown };

void tell(const DSK_RPC_POLICY *policy, const char *name, const std::string &why) {
    if (policy && policy->rp_refused) policy->rp_refused(name ? name : "", why.c_str());
}

// A server that may not change its discs answers every write as a
// write-protected drive would.
bool refuse_write(const DSK_RPC_POLICY *policy, const char *what) {
    if (!policy || !policy->rp_read_only) return false;
    tell(policy, what, "the server is read-only");
    return true;
}

Outcome serve(uint16_t code, Unpacker &in, dsk_err_t &err, Packer &out, size_t space, const DSK_RPC_POLICY *policy) {
    uint32_t h = 0;
    DSK_GEOMETRY g{};
    uint32_t cyl = 0, head = 0, sector = 0, cexp = 0, hexp = 0, size = 0, flag = 0;
    std::vector<unsigned char> buf;

    switch (code) {
        case RPCF_OPEN:
        case RPCF_CREAT: {
            const char *name, *type, *comp;
            if (!in.str(&name).str(&type).str(&comp).ok()) return Outcome::short_request;
            DSK_PDRIVER dsk = nullptr;
            std::string path, why;
            err = admit(policy, name, code == RPCF_CREAT, &path, &why);
            if (err != DSKE_OK)
                tell(policy, name, why);
            else if (code == RPCF_OPEN)
                err = dsk_open(&dsk, path.c_str(), type, comp);
            else
                err = dsk_creat(&dsk, path.c_str(), type, comp);
            out.u32(err == DSKE_OK ? new_handle(dsk) : 0);
            return Outcome::served;
        }
        case RPCF_CLOSE: {
            if (!in.u32(&h).ok()) return Outcome::short_request;
            DSK_PDRIVER dsk = disc(h);
            served().discs.erase(h);
            err = dsk ? dsk_close(&dsk) : DSKE_BAD_POINTER;
            return Outcome::served;
        }
        case RPCF_DRIVE_STATUS: {
            if (!in.u32(&h).geom(&g).u32(&head).ok()) return Outcome::short_request;
            unsigned char st = 0;
            err = dsk_drive_status(disc(h), &g, head, &st);
            if (policy && policy->rp_read_only) st |= 0x40;  // write protected
            out.u16(st);
            return Outcome::served;
        }
        case RPCF_PREAD:
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).u32(&sector).ok()) return Outcome::short_request;
            if (!fits(space, 0, g.dg_secsize)) {
                err = DSKE_BAD_RPC_PACKET;
                out.bytes(nullptr, 0);
                return Outcome::served;
            }
            buf.assign(g.dg_secsize, 0);
            err = dsk_pread(disc(h), &g, buf.data(), cyl, head, sector);
            out.bytes(buf.data(), buf.size());
            return Outcome::served;
        case RPCF_XREAD: {
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).u32(&cexp).u32(&hexp).u32(&sector).u32(&size).u32(&flag).ok())
                return Outcome::short_request;
            int deleted = int(flag);
            if (!fits(space, 4, size)) {
                err = DSKE_BAD_RPC_PACKET;
                out.bytes(nullptr, 0).u32(flag);
                return Outcome::served;
            }
            buf.assign(size, 0);
            err = dsk_xread(disc(h), &g, buf.data(), cyl, head, cexp, hexp, sector, size, &deleted);
            out.bytes(buf.data(), buf.size()).u32(uint32_t(deleted));
            return Outcome::served;
        }
        case RPCF_PWRITE: {
            const unsigned char *data;
            size_t n;
            if (!in.u32(&h).geom(&g).bytes(&data, &n).u32(&cyl).u32(&head).u32(&sector).ok())
                return Outcome::short_request;
            // The driver takes dg_secsize bytes from the block.
            if (n < g.dg_secsize)
                err = DSKE_BAD_RPC_PACKET;
            else
                err = refuse_write(policy, "a sector write") ? DSKE_READ_ONLY
                                                             : dsk_pwrite(disc(h), &g, data, cyl, head, sector);
            return Outcome::served;
        }
        case RPCF_XWRITE: {
            const unsigned char *data;
            size_t n;
            if (!in.u32(&h)
                     .geom(&g)
                     .bytes(&data, &n)
                     .u32(&cyl)
                     .u32(&head)
                     .u32(&cexp)
                     .u32(&hexp)
                     .u32(&sector)
                     .u32(&size)
                     .u32(&flag)
                     .ok())
                return Outcome::short_request;
            if (n < size)
                err = DSKE_BAD_RPC_PACKET;
            else if (refuse_write(policy, "a sector write"))
                err = DSKE_READ_ONLY;
            else
                err = dsk_xwrite(disc(h), &g, data, cyl, head, cexp, hexp, sector, size, int(flag));
            return Outcome::served;
        }
        case RPCF_PFORMAT: {
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).ok()) return Outcome::short_request;
            if (in.left() < size_t(g.dg_sectors) * kFmtBytes + 2) return Outcome::short_request;
            std::vector<DSK_FORMAT> ids(g.dg_sectors);
            for (auto &f : ids) in.fmt(&f);
            uint16_t filler;
            if (!in.u16(&filler).ok()) return Outcome::short_request;
            // An empty list is still a list: the library wants a pointer.
            DSK_FORMAT none{};
            err = refuse_write(policy, "a track format")
                      ? DSKE_READ_ONLY
                      : dsk_pformat(disc(h), &g, cyl, head, ids.empty() ? &none : ids.data(), uint8_t(filler));
            out.geom(&g);
            return Outcome::served;
        }
        case RPCF_XTREAD:
        case RPCF_PTREAD: {
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).ok()) return Outcome::short_request;
            if (code == RPCF_XTREAD && !in.u32(&cexp).u32(&hexp).ok()) return Outcome::short_request;
            const uint64_t n = uint64_t(g.dg_sectors) * g.dg_secsize;
            if (n > 0xFFFF || !fits(space, 0, size_t(n))) {
                err = DSKE_BAD_RPC_PACKET;
                out.bytes(nullptr, 0);
                return Outcome::served;
            }
            buf.assign(size_t(n), 0);
            err = code == RPCF_PTREAD ? dsk_ptread(disc(h), &g, buf.data(), cyl, head)
                                      : dsk_xtread(disc(h), &g, buf.data(), cyl, head, cexp, hexp);
            out.bytes(buf.data(), buf.size());
            return Outcome::served;
        }
        case RPCF_GETGEOM:
            if (!in.u32(&h).ok()) return Outcome::short_request;
            err = dsk_getgeom(disc(h), &g);
            if (err != DSKE_OK) g = DSK_GEOMETRY{};
            out.geom(&g);
            return Outcome::served;
        case RPCF_PSECID: {
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).ok()) return Outcome::short_request;
            DSK_FORMAT f{};
            err = dsk_psecid(disc(h), &g, cyl, head, &f);
            out.fmt(&f);
            return Outcome::served;
        }
        case RPCF_PSEEK:
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).ok()) return Outcome::short_request;
            err = dsk_pseek(disc(h), &g, cyl, head);
            return Outcome::served;
        case RPCF_OPTION_ENUM: {
            uint32_t index;
            if (!in.u32(&h).u32(&index).ok()) return Outcome::short_request;
            char *name = nullptr;
            err = dsk_option_name(disc(h), int(index), &name);
            out.str(name);
            return Outcome::served;
        }
        case RPCF_OPTION_SET: {
            const char *name;
            uint32_t value;
            if (!in.u32(&h).str(&name).u32(&value).ok()) return Outcome::short_request;
            err = dsk_option_set(disc(h), name, int(value));
            return Outcome::served;
        }
        case RPCF_OPTION_GET: {
            const char *name;
            if (!in.u32(&h).str(&name).ok()) return Outcome::short_request;
            int value = 0;
            err = dsk_option_get(disc(h), name, &value);
            out.u32(uint32_t(value));
            return Outcome::served;
        }
        case RPCF_IDLIST: {
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).ok()) return Outcome::short_request;
            DSK_PDRIVER dsk = disc(h);
            dsk_psect_t count = 0;
            DSK_FORMAT *raw = nullptr;
            if (!dsk || !dsk->dr_class)
                err = DSKE_BAD_POINTER;
            else if (!dsk->dr_class->dc_idlist)
                err = DSKE_UNSUPPORTED;
            else
                err = dsk->dr_class->dc_idlist(dsk, &g, cyl, head, &count, &raw);
            CPtr<DSK_FORMAT> ids(raw);
            if (!ids) count = 0;
            if (space < 2 + 4 + size_t(count) * kFmtBytes) {
                err = DSKE_BAD_RPC_PACKET;
                count = 0;
            }
            out.u32(count);
            for (dsk_psect_t i = 0; i < count; ++i) out.fmt(&ids.get()[i]);
            return Outcome::served;
        }
        case RPCF_RAWREAD: {
            uint32_t mode;
            if (!in.u32(&h).geom(&g).u32(&cyl).u32(&head).u32(&mode).ok()) return Outcome::short_request;
            DSK_PDRIVER dsk = disc(h);
            // Room for any block a packet can carry; a raw read has no size
            // argument, so the buffer must outlast the longest track.
            buf.assign(0x10000, 0);
            size_t len = 0;
            if (!dsk || !dsk->dr_class)
                err = DSKE_BAD_POINTER;
            else if (!dsk->dr_class->dc_rawread)
                err = DSKE_UNSUPPORTED;
            else
                err = dsk->dr_class->dc_rawread(dsk, &g, buf.data(), cyl, head, mode, &len);
            if (!fits(space, 4, len)) {
                err = DSKE_BAD_RPC_PACKET;
                len = 0;
            }
            out.u32(uint32_t(len)).bytes(buf.data(), len);
            return Outcome::served;
        }
        case RPCF_PROPERTIES: {
            if (!in.u32(&h).ok()) return Outcome::short_request;
            DSK_PDRIVER dsk = disc(h);
            err = dsk ? DSKE_OK : DSKE_BAD_POINTER;
            out.u16(dsk ? std::size(supported) : 0);
            if (dsk)
                for (uint16_t c : supported) out.u16(c);
            out.str(dsk ? dsk_driver_desc(dsk) : nullptr);
            return Outcome::served;
        }
        case RPCF_GET_COMMENT: {
            if (!in.u32(&h).ok()) return Outcome::short_request;
            char *comment = nullptr;
            err = dsk_get_comment(disc(h), &comment);
            // A client takes comment replies of at most 400 bytes; a longer
            // comment travels cut short rather than spoil the open.
            std::string text = comment ? comment : "";
            const size_t room = std::min<size_t>(space, 400) - 2 - 2 - 1;
            if (text.size() > room) text.resize(room);
            out.str(comment ? text.c_str() : nullptr);
            return Outcome::served;
        }
        case RPCF_SET_COMMENT: {
            const char *comment;
            if (!in.u32(&h).str(&comment).ok()) return Outcome::short_request;
            // A comment is kept in the image: it is a write like any other.
            // The client sends it back unchanged on every close, so only a
            // change is refused, and quietly.
            if (policy && policy->rp_read_only) {
                char *now = nullptr;
                const bool same = dsk_get_comment(disc(h), &now) == DSKE_OK &&
                                  ((!now && !comment) || (now && comment && std::strcmp(now, comment) == 0));
                err = same ? DSKE_OK : DSKE_READ_ONLY;
            } else {
                err = dsk_set_comment(disc(h), comment);
            }
            return Outcome::served;
        }
        default: return Outcome::unknown;
    }
}

}  // namespace

}  // namespace plinth::rpc

extern "C" dsk_err_t dsk_rpc_server(const unsigned char *input, int inp_len, unsigned char *output, int *out_len,
                                    int *ref_count) {
    return dsk_rpc_server_policy(input, inp_len, output, out_len, ref_count, nullptr);
}

extern "C" dsk_err_t dsk_rpc_server_policy(const unsigned char *input, int inp_len, unsigned char *output, int *out_len,
                                           int *ref_count, const DSK_RPC_POLICY *policy) {
    using namespace plinth::rpc;
    if (!input || !output || !out_len || !ref_count) return DSKE_BAD_POINTER;
    if (inp_len < 0 || *out_len < 2) return DSKE_BAD_PARAMETER;
    const size_t space = size_t(*out_len);

    Unpacker in(input, size_t(inp_len));
    uint16_t code = 0;
    dsk_err_t err = DSKE_OK;
    // The results go after a two-byte hole that the error code fills in.
    Packer out(output + 2, space - 2);
    Outcome what = Outcome::short_request;
    bool exhausted = false;
    try {
        if (in.u16(&code).ok()) what = serve(code, in, err, out, space, policy);
    } catch (...) {
        // The library's own allocations (a buffer of a hostile size): the
        // client hears of it and the server goes on.
        exhausted = true;
    }
    size_t used = 2 + (space - 2 - out.left());
    if (exhausted) {
        what = Outcome::served;
        err = DSKE_NO_MEMORY;
        used = 2;
    } else if (what == Outcome::unknown) {
        err = DSKE_RPC_UNKNOWN_FUNCTION;
        used = 2;
    } else if (what == Outcome::short_request || !out.ok()) {
        err = DSKE_BAD_RPC_PACKET;
        used = 2;
    }
    unsigned char *head = output;
    size_t room = 2;
    rpc_put16(&head, &room, uint32_t(err));

    // Keep serving while the client has discs open, and until it closes the
    // last one: a client whose first open failed may well try another name.
    const size_t open = served().discs.size();
    *ref_count = (code == RPCF_CLOSE && what == Outcome::served && open == 0) ? 0 : int(std::max<size_t>(open, 1));
    *out_len = int(space - used);
    return DSKE_OK;
}
