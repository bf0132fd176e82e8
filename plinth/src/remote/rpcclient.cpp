// Client half of the remote-call protocol: one stub per call. Each packs the
// request into a buffer of the call's fixed capacity, lets the transport
// carry it, and unpacks the reply. The capacities are the protocol's real
// limits (a sector of at most 8996 bytes, a format of at most 32 sectors).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/drv.h"
#include "rpc.h"

namespace plinth::rpc {

namespace {

// A request in a buffer of the call's fixed capacity.
template <size_t Cap> class Request : public Packer {
  public:
    // The base receives the address of `buf_` before that member is constructed, which works
    // because Packer only stores it; the first write happens in the constructor body. Packer's
    // cursor points into this object, so a copied Request would still write to the original's
    // buffer. That is why requests are passed by reference.
    explicit Request(uint16_t code) : Packer(buf_, Cap) { u16(code); }
    const unsigned char *data() const { return buf_; }
    // Bytes packed so far, not the capacity: a Request<20> holding a function code and a handle
    // has 14 left, so 6 are sent.
    size_t size() const { return Cap - left(); }

  private:
    unsigned char buf_[Cap];
};

using Reply = Unpacker;

// Sends the request and reads the error code at the head of the reply. A
// nonzero result (packing, transport, a reply too short, an unknown
// function) is the stub's result as it stands; otherwise `server` holds the
// server's code and `out` is positioned at the results.
template <size_t Cap>
dsk_err_t transact(DSK_PDRIVER self, CallFn call, const Request<Cap> &rq, unsigned char *reply, size_t cap, Reply &out,
                   dsk_err_t &server) {
    // Packing errors stick in the Packer, so this one check covers the stub's whole chain of
    // values, and an oversized request is never sent.
    if (!rq.ok()) return DSKE_BAD_RPC_PACKET;
    if (!call) return DSKE_BAD_POINTER;
    // `len` goes in as the capacity and comes back as the reply's length. Clamping it to `cap`
    // below keeps the reader inside the buffer whatever the transport reports.
    size_t len = cap;
    if (dsk_err_t e = call(self, rq.data(), rq.size(), reply, &len)) return e;
    out = Reply(reply, std::min(len, cap));
    // Read as signed, so 0xFFFF on the wire becomes -1.
    int16_t code = 0;
    if (!out.s16(&code).ok()) return DSKE_BAD_RPC_PACKET;
    // Returned as a local failure so that the stub stops here and does not look for results behind
    // the code.
    if (code == DSKE_RPC_UNKNOWN_FUNCTION) return DSKE_RPC_UNKNOWN_FUNCTION;
    // A server error does not end the exchange: DSKE_OK here means only that the reply was
    // readable. The stub goes on to unpack its results and returns `server` last, so a reply that
    // reports an error but omits expected results ends as DSKE_BAD_RPC_PACKET.
    server = code;
    return DSKE_OK;
}

// Copies a data block into a caller's buffer of `want` bytes, never more
// than either holds. A short block cannot stand for a successful transfer.
dsk_err_t deliver(void *buf, size_t want, const unsigned char *block, size_t n, dsk_err_t server) {
    // An empty block arrives as a null pointer, hence the test before memcpy. With `want` 512 and
    // `n` 256, 256 bytes are copied and DSKE_OK turns into DSKE_BAD_RPC_PACKET; an error from the
    // server is kept instead. Bytes beyond `want` are ignored.
    if (n) std::memcpy(buf, block, std::min(want, n));
    return (server == DSKE_OK && n < want) ? DSKE_BAD_RPC_PACKET : server;
}

// Size of a whole track, such as 9 sectors of 512 bytes giving 4608. The cast comes first so that
// the product is computed in size_t.
size_t track_bytes(const DSK_GEOMETRY *g) { return size_t(g->dg_sectors) * g->dg_secsize; }

// Buffer capacities in bytes: kBig is for packets carrying sector, track or header-list data,
// kText for comments and properties, kSmall for most of the rest.
constexpr size_t kSmall = 200, kOpenReq = 359, kOpenReply = 20, kBig = 9000, kText = 400;

}  // namespace

// Declares `reply_buf`, `rp` and `server` in the calling function and returns from it on a local
// failure, so it can be used once per scope and needs `self` and `call` there. The buffer has to
// live in the stub itself, because blocks and texts read from `rp` point into it.
#define RPC_EXCHANGE(Rq, ReplyCap)                                                                                     \
    std::array<unsigned char, ReplyCap> reply_buf;                                                                     \
    Reply rp(nullptr, 0);                                                                                              \
    dsk_err_t server = DSKE_OK;                                                                                        \
    if (dsk_err_t e_ = transact(self, call, Rq, reply_buf.data(), ReplyCap, rp, server)) return e_

dsk_err_t r_open(DSK_PDRIVER self, CallFn call, uint32_t *handle, const char *name, const char *type,
                 const char *compress, bool create) {
    Request<kOpenReq> rq(create ? RPCF_CREAT : RPCF_OPEN);
    rq.str(name).str(type).str(compress);
    RPC_EXCHANGE(rq, kOpenReply);
    // Unpacked into a local first, so a reply without a handle leaves the caller's variable alone.
    uint32_t h;
    if (!rp.u32(&h).ok()) return DSKE_BAD_RPC_PACKET;
    *handle = h;
    return server;
}

dsk_err_t r_close(DSK_PDRIVER self, CallFn call, uint32_t handle) {
    Request<20> rq(RPCF_CLOSE);
    rq.u32(handle);
    RPC_EXCHANGE(rq, 20);
    return server;
}

dsk_err_t r_status(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_phead_t head,
                   unsigned char *status) {
    Request<kSmall> rq(RPCF_DRIVE_STATUS);
    rq.u32(handle).geom(geom).u32(head);
    RPC_EXCHANGE(rq, kSmall);
    // The status travels as 16 bits and only the low byte is kept: 0x0120 would be stored as 0x20.
    uint16_t st;
    if (!rp.u16(&st).ok()) return DSKE_BAD_RPC_PACKET;
    *status = uint8_t(st);
    return server;
}

dsk_err_t r_read(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                 dsk_phead_t head, dsk_psect_t sector) {
    Request<kSmall> rq(RPCF_PREAD);
    rq.u32(handle).geom(geom).u32(cyl).u32(head).u32(sector);
    RPC_EXCHANGE(rq, kBig);
    const unsigned char *data;
    size_t n;
    if (!rp.bytes(&data, &n).ok()) return DSKE_BAD_RPC_PACKET;
    // `data` points into the local reply buffer, so it must be copied out before returning. `buf`
    // needs room for dg_secsize bytes.
    return deliver(buf, geom->dg_secsize, data, n, server);
}

dsk_err_t r_xread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                  dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector,
                  size_t sector_size, int *deleted) {
    Request<kSmall> rq(RPCF_XREAD);
    rq.u32(handle).geom(geom).u32(cyl).u32(head).u32(cyl_expected).u32(head_expected).u32(sector);
    // `deleted` is both input and output; a null pointer is sent as 0 and the returned flag is
    // then dropped.
    rq.u32(uint32_t(sector_size)).u32(uint32_t(deleted ? *deleted : 0));
    RPC_EXCHANGE(rq, kBig);
    const unsigned char *data;
    size_t n;
    uint32_t del;
    if (!rp.bytes(&data, &n).u32(&del).ok()) return DSKE_BAD_RPC_PACKET;
    // Stored before the data is checked, so the flag is updated even when the result is a server
    // error or a short block.
    if (deleted) *deleted = int(del);
    // The explicit `sector_size` governs the copy here, not the geometry's dg_secsize.
    return deliver(buf, sector_size, data, n, server);
}

dsk_err_t r_write(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, const void *buf,
                  dsk_pcyl_t cyl, dsk_phead_t head, dsk_psect_t sector) {
    Request<kBig> rq(RPCF_PWRITE);
    // The data sits between the geometry and the position, and this order is the wire format. A
    // sector too large for the buffer makes the packing fail before anything is sent.
    rq.u32(handle).geom(geom).bytes(buf, geom->dg_secsize).u32(cyl).u32(head).u32(sector);
    RPC_EXCHANGE(rq, kSmall);
    return server;
}

dsk_err_t r_xwrite(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, const void *buf,
                   dsk_pcyl_t cyl, dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected,
                   dsk_psect_t sector, size_t sector_size, int deleted) {
    Request<kBig> rq(RPCF_XWRITE);
    rq.u32(handle).geom(geom).bytes(buf, sector_size).u32(cyl).u32(head).u32(cyl_expected);
    // The size is sent as a field of its own besides the count passed with the data block.
    rq.u32(head_expected).u32(sector).u32(uint32_t(sector_size)).u32(uint32_t(deleted));
    RPC_EXCHANGE(rq, kSmall);
    return server;
}

dsk_err_t r_format(DSK_PDRIVER self, CallFn call, uint32_t handle, DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head,
                   const DSK_FORMAT *format, unsigned char filler) {
    // This capacity sets the 32-sector limit: code, handle, geometry, cylinder and head take 2 + 4
    // + 24 + 4 + 4 = 38 bytes and the filler 2, leaving 260 for 8-byte headers, which is 32 with 4
    // bytes over.
    Request<300> rq(RPCF_PFORMAT);
    rq.u32(handle).geom(geom).u32(cyl).u32(head);
    // Stop at the first header that does not fit: a huge dg_sectors must not
    // walk the caller's list for nothing.
    for (dsk_psect_t i = 0; i < geom->dg_sectors && rq.ok(); ++i) rq.fmt(&format[i]);
    rq.u16(filler);
    RPC_EXCHANGE(rq, kSmall);
    // The server sends a geometry back and it replaces the caller's, but only once it has been
    // unpacked whole.
    DSK_GEOMETRY g;
    if (!rp.geom(&g).ok()) return DSKE_BAD_RPC_PACKET;
    *geom = g;
    return server;
}

dsk_err_t r_tread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                  dsk_phead_t head) {
    Request<kSmall> rq(RPCF_PTREAD);
    rq.u32(handle).geom(geom).u32(cyl).u32(head);
    RPC_EXCHANGE(rq, kBig);
    const unsigned char *data;
    size_t n;
    if (!rp.bytes(&data, &n).ok()) return DSKE_BAD_RPC_PACKET;
    // `buf` must hold dg_sectors times dg_secsize bytes; a shorter block from the server is copied
    // but not reported as success.
    return deliver(buf, track_bytes(geom), data, n, server);
}

dsk_err_t r_xtread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                   dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected) {
    Request<kSmall> rq(RPCF_XTREAD);
    rq.u32(handle).geom(geom).u32(cyl).u32(head).u32(cyl_expected).u32(head_expected);
    RPC_EXCHANGE(rq, kBig);
    const unsigned char *data;
    size_t n;
    if (!rp.bytes(&data, &n).ok()) return DSKE_BAD_RPC_PACKET;
    return deliver(buf, track_bytes(geom), data, n, server);
}

dsk_err_t r_getgeom(DSK_PDRIVER self, CallFn call, uint32_t handle, DSK_GEOMETRY *geom) {
    Request<kSmall> rq(RPCF_GETGEOM);
    rq.u32(handle);
    RPC_EXCHANGE(rq, kSmall);
    DSK_GEOMETRY g;
    if (!rp.geom(&g).ok()) return DSKE_BAD_RPC_PACKET;
    *geom = g;
    return server;
}

dsk_err_t r_secid(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                  dsk_phead_t head, DSK_FORMAT *result) {
    Request<kSmall> rq(RPCF_PSECID);
    rq.u32(handle).geom(geom).u32(cyl).u32(head);
    RPC_EXCHANGE(rq, kSmall);
    DSK_FORMAT f;
    if (!rp.fmt(&f).ok()) return DSKE_BAD_RPC_PACKET;
    *result = f;
    return server;
}

dsk_err_t r_seek(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                 dsk_phead_t head) {
    Request<kSmall> rq(RPCF_PSEEK);
    rq.u32(handle).geom(geom).u32(cyl).u32(head);
    RPC_EXCHANGE(rq, kSmall);
    return server;
}

dsk_err_t r_option_enum(DSK_PDRIVER self, CallFn call, uint32_t handle, int index, char **name) {
    // Static because the returned name points into it after the stub returns, which is also why
    // RPC_EXCHANGE with its local buffer is not used. The buffer is shared by all handles, so the
    // next enumeration on any of them overwrites the name.
    static std::array<unsigned char, kSmall> names;
    Request<kSmall> rq(RPCF_OPTION_ENUM);
    rq.u32(handle).u32(uint32_t(index));
    Reply rp(nullptr, 0);
    dsk_err_t server = DSKE_OK;
    if (dsk_err_t e = transact(self, call, rq, names.data(), names.size(), rp, server)) return e;
    const char *s;
    if (!rp.str(&s).ok()) return DSKE_BAD_RPC_PACKET;
    *name = const_cast<char *>(s);
    return server;
}

dsk_err_t r_option_set(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *name, int value) {
    Request<kSmall> rq(RPCF_OPTION_SET);
    // A negative value survives the trip as its 32-bit pattern: -1 goes out as 0xFFFFFFFF, and
    // r_option_get's cast to int turns that back into -1.
    rq.u32(handle).str(name).u32(uint32_t(value));
    RPC_EXCHANGE(rq, kSmall);
    return server;
}

dsk_err_t r_option_get(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *name, int *value) {
    Request<kSmall> rq(RPCF_OPTION_GET);
    rq.u32(handle).str(name);
    RPC_EXCHANGE(rq, kSmall);
    uint32_t v;
    if (!rp.u32(&v).ok()) return DSKE_BAD_RPC_PACKET;
    if (value) *value = int(v);
    return server;
}

dsk_err_t r_idlist(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                   dsk_phead_t head, dsk_psect_t *count, DSK_FORMAT **list) {
    Request<kSmall> rq(RPCF_IDLIST);
    rq.u32(handle).geom(geom).u32(cyl).u32(head);
    RPC_EXCHANGE(rq, kBig);
    // The count is limited to 9000 / 8 = 1125 headers before memory is requested, and the loop
    // below still checks that each header is really present.
    uint32_t n;
    if (!rp.u32(&n).ok()) return DSKE_BAD_RPC_PACKET;
    // A count the reply cannot hold is a bad packet, not an allocation.
    if (n > kBig / kFmtBytes) return DSKE_BAD_RPC_PACKET;
    // Holds the list until release(), so the early returns do not leak it, and `*count` and
    // `*list` change only after every header has been read. A count of 0 leaves it null.
    CPtr<DSK_FORMAT> ids;
    if (n) {
        ids.reset(static_cast<DSK_FORMAT *>(std::calloc(n, sizeof(DSK_FORMAT))));
        if (!ids) return DSKE_NO_MEMORY;
        for (uint32_t i = 0; i < n; ++i)
            if (!rp.fmt(&ids.get()[i]).ok()) return DSKE_BAD_RPC_PACKET;
    }
    *count = n;
    *list = ids.release();
    return server;
}

dsk_err_t r_rawread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                    dsk_phead_t head, uint32_t mode, size_t *length) {
    Request<kSmall> rq(RPCF_RAWREAD);
    rq.u32(handle).geom(geom).u32(cyl).u32(head).u32(mode);
    RPC_EXCHANGE(rq, kBig);
    uint32_t len;
    const unsigned char *data;
    size_t n;
    if (!rp.u32(&len).bytes(&data, &n).ok()) return DSKE_BAD_RPC_PACKET;
    // The announced length and the block's own size may differ, and the smaller one counts. If
    // 6250 bytes are announced and 6000 arrive, 6000 are copied and reported in `*length`, and a
    // server success becomes DSKE_BAD_RPC_PACKET.
    const size_t copied = std::min<size_t>(len, n);
    if (copied) std::memcpy(buf, data, copied);
    *length = copied;
    return (server == DSKE_OK && copied < len) ? DSKE_BAD_RPC_PACKET : server;
}

// On entry `*calls` and `*desc` must each be null or a malloc'd pointer, since the old values are
// freed when the new ones are stored.
dsk_err_t r_properties(DSK_PDRIVER self, CallFn call, uint32_t handle, int32_t **calls, char **desc) {
    Request<kSmall> rq(RPCF_PROPERTIES);
    rq.u32(handle);
    RPC_EXCHANGE(rq, kText);
    uint16_t n;
    if (!rp.u16(&n).ok()) return DSKE_BAD_RPC_PACKET;
    // Each code takes two bytes, so a 400-byte reply could never hold more than 200.
    if (n > kText / 2) return DSKE_BAD_RPC_PACKET;
    CPtr<int32_t> list;
    if (n) {
        // The extra element, zeroed by calloc, is the terminator of the list.
        list.reset(static_cast<int32_t *>(std::calloc(size_t(n) + 1, sizeof(int32_t))));
        if (!list) return DSKE_NO_MEMORY;
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t code;
            if (!rp.u16(&code).ok()) return DSKE_BAD_RPC_PACKET;
            list.get()[i] = code;
        }
    }
    const char *text;
    if (!rp.str(&text).ok()) return DSKE_BAD_RPC_PACKET;
    CPtr<char> copy;
    if (text) {
        // The text lies in the local reply buffer and would dangle after the return, hence the
        // copy.
        copy.reset(strdup(text));
        if (!copy) return DSKE_NO_MEMORY;
    }
    // Nothing of the caller's is freed until both replacements exist, so any earlier failure
    // leaves the old list and description intact.
    std::free(*calls);
    *calls = list.release();
    std::free(*desc);
    *desc = copy.release();
    return server;
}

dsk_err_t r_get_comment(DSK_PDRIVER self, CallFn call, uint32_t handle, char **comment) {
    // Static for the same reason as in r_option_enum. The caller's pointer is cleared before the
    // exchange, so a failed call or an unreadable reply cannot leave it pointing at an overwritten
    // older comment.
    static std::array<unsigned char, kText> texts;
    *comment = nullptr;
    Request<kSmall> rq(RPCF_GET_COMMENT);
    rq.u32(handle);
    Reply rp(nullptr, 0);
    dsk_err_t server = DSKE_OK;
    if (dsk_err_t e = transact(self, call, rq, texts.data(), texts.size(), rp, server)) return e;
    const char *s;
    if (!rp.str(&s).ok()) return DSKE_BAD_RPC_PACKET;
    *comment = const_cast<char *>(s);
    return server;
}

dsk_err_t r_set_comment(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *comment) {
    // Code and handle take 6 of the 400 bytes; a comment that does not fit in the rest is refused
    // locally, not cut short.
    Request<kText> rq(RPCF_SET_COMMENT);
    rq.u32(handle).str(comment);
    RPC_EXCHANGE(rq, kText);
    return server;
}

}  // namespace plinth::rpc
