// The remote-call protocol: library calls carried as request and reply
// packets to a disc that another process opened. Every number on the wire is
// big-endian, with no alignment or padding; the server's handle numbers are
// opaque to the client.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plinth.h"

namespace plinth::rpc {

enum : uint16_t {
    RPCF_OPEN = 101,
    RPCF_CREAT = 102,
    RPCF_CLOSE = 103,
    RPCF_DRIVE_STATUS = 104,
    RPCF_PREAD = 105,
    RPCF_XREAD = 107,
    RPCF_PWRITE = 108,
    RPCF_XWRITE = 110,
    RPCF_PFORMAT = 114,
    RPCF_XTREAD = 116,
    RPCF_PTREAD = 117,
    RPCF_GETGEOM = 121,
    RPCF_PSECID = 122,
    RPCF_PSEEK = 124,
    RPCF_OPTION_ENUM = 132,
    RPCF_OPTION_SET = 133,
    RPCF_OPTION_GET = 134,
    RPCF_IDLIST = 135,
    RPCF_RAWREAD = 136,
    RPCF_PROPERTIES = 139,
    RPCF_GET_COMMENT = 140,
    RPCF_SET_COMMENT = 141,
};

// Bytes of a packed geometry and a packed sector header.
constexpr size_t kGeomBytes = 24;
constexpr size_t kFmtBytes = 8;

// Packers: write at *cur, advance it and lower *left; DSKE_BAD_RPC_PACKET
// (and nothing written) when the value does not fit.
dsk_err_t rpc_put16(unsigned char **cur, size_t *left, uint32_t value);
dsk_err_t rpc_put32(unsigned char **cur, size_t *left, uint32_t value);
dsk_err_t rpc_putbytes(unsigned char **cur, size_t *left, const void *bytes, size_t count);
dsk_err_t rpc_putstr(unsigned char **cur, size_t *left, const char *text);
dsk_err_t rpc_putgeom(unsigned char **cur, size_t *left, const DSK_GEOMETRY *geom);
dsk_err_t rpc_putfmt(unsigned char **cur, size_t *left, const DSK_FORMAT *fmt);

// Unpackers: read at *cur, advance it and lower *left; DSKE_BAD_RPC_PACKET
// when fewer bytes remain than the value needs. A block or text of count 0
// comes back as null; otherwise the pointer is into the packet itself.
dsk_err_t rpc_get16(const unsigned char **cur, size_t *left, uint16_t *value);
dsk_err_t rpc_get16s(const unsigned char **cur, size_t *left, int16_t *value);
dsk_err_t rpc_get32(const unsigned char **cur, size_t *left, uint32_t *value);
dsk_err_t rpc_getbytes(const unsigned char **cur, size_t *left, const unsigned char **bytes, size_t *count);
// A text whose block lacks its terminating zero is refused, so the pointer
// is always safe to read as a C string.
dsk_err_t rpc_getstr(const unsigned char **cur, size_t *left, const char **text);
dsk_err_t rpc_getgeom(const unsigned char **cur, size_t *left, DSK_GEOMETRY *geom);
dsk_err_t rpc_getfmt(const unsigned char **cur, size_t *left, DSK_FORMAT *fmt);

// A packet being written, value by value; the first failure sticks and
// nothing more is written after it.
class Packer {
  public:
    Packer(unsigned char *buf, size_t cap) : cur_(buf), left_(cap) {}
    Packer &u16(uint32_t v) { return step(rpc_put16(&cur_, &left_, v)); }
    Packer &u32(uint32_t v) { return step(rpc_put32(&cur_, &left_, v)); }
    Packer &bytes(const void *p, size_t n) { return step(rpc_putbytes(&cur_, &left_, p, n)); }
    Packer &str(const char *s) { return step(rpc_putstr(&cur_, &left_, s)); }
    Packer &geom(const DSK_GEOMETRY *g) { return step(rpc_putgeom(&cur_, &left_, g)); }
    Packer &fmt(const DSK_FORMAT *f) { return step(rpc_putfmt(&cur_, &left_, f)); }
    bool ok() const { return err_ == DSKE_OK; }
    size_t left() const { return left_; }

  private:
    Packer &step(dsk_err_t e) {
        if (err_ == DSKE_OK) err_ = e;
        return *this;
    }
    unsigned char *cur_;
    size_t left_;
    dsk_err_t err_ = DSKE_OK;
};

// A packet being read, value by value; after the first failure nothing more
// is read and ok() is false.
class Unpacker {
  public:
    Unpacker(const unsigned char *p, size_t n) : cur_(p), left_(n) {}
    Unpacker &u16(uint16_t *v) { return step(rpc_get16(&cur_, &left_, v)); }
    Unpacker &s16(int16_t *v) { return step(rpc_get16s(&cur_, &left_, v)); }
    Unpacker &u32(uint32_t *v) { return step(rpc_get32(&cur_, &left_, v)); }
    Unpacker &bytes(const unsigned char **p, size_t *n) { return step(rpc_getbytes(&cur_, &left_, p, n)); }
    Unpacker &str(const char **s) { return step(rpc_getstr(&cur_, &left_, s)); }
    Unpacker &geom(DSK_GEOMETRY *g) { return step(rpc_getgeom(&cur_, &left_, g)); }
    Unpacker &fmt(DSK_FORMAT *f) { return step(rpc_getfmt(&cur_, &left_, f)); }
    bool ok() const { return ok_; }
    size_t left() const { return left_; }

  private:
    Unpacker &step(dsk_err_t e) {
        if (!ok_) return *this;
        if (e != DSKE_OK) ok_ = false;
        return *this;
    }
    const unsigned char *cur_;
    size_t left_;
    bool ok_ = true;
};

// CRC-16 with polynomial 0x1021, initial value 0, no reflection and no final
// XOR, table-driven.
uint16_t crc16_add(uint16_t crc, unsigned char byte);
uint16_t crc16(const unsigned char *bytes, size_t count);

// Moves one request and its reply: on entry *replylen is the capacity of
// `reply`, on return the length of the reply stored there.
using CallFn = dsk_err_t (*)(DSK_PDRIVER self, const unsigned char *request, size_t reqlen, unsigned char *reply,
                             size_t *replylen);

// Client stubs, one per function code. Each packs its call, sends it through
// `call` and unpacks the reply into the out-parameters of the library call
// it stands for; the result is the server's error code or a local failure.
dsk_err_t r_open(DSK_PDRIVER self, CallFn call, uint32_t *handle, const char *name, const char *type,
                 const char *compress, bool create);
dsk_err_t r_close(DSK_PDRIVER self, CallFn call, uint32_t handle);
dsk_err_t r_status(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_phead_t head,
                   unsigned char *status);
dsk_err_t r_read(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                 dsk_phead_t head, dsk_psect_t sector);
dsk_err_t r_xread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                  dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector,
                  size_t sector_size, int *deleted);
dsk_err_t r_write(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, const void *buf,
                  dsk_pcyl_t cyl, dsk_phead_t head, dsk_psect_t sector);
dsk_err_t r_xwrite(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, const void *buf,
                   dsk_pcyl_t cyl, dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected,
                   dsk_psect_t sector, size_t sector_size, int deleted);
dsk_err_t r_format(DSK_PDRIVER self, CallFn call, uint32_t handle, DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head,
                   const DSK_FORMAT *format, unsigned char filler);
dsk_err_t r_tread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                  dsk_phead_t head);
dsk_err_t r_xtread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                   dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected);
dsk_err_t r_getgeom(DSK_PDRIVER self, CallFn call, uint32_t handle, DSK_GEOMETRY *geom);
dsk_err_t r_secid(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                  dsk_phead_t head, DSK_FORMAT *result);
dsk_err_t r_seek(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                 dsk_phead_t head);
// The name points into a buffer of the stub's own, valid until the next
// option enumeration.
dsk_err_t r_option_enum(DSK_PDRIVER self, CallFn call, uint32_t handle, int index, char **name);
dsk_err_t r_option_set(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *name, int value);
dsk_err_t r_option_get(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *name, int *value);
// *list is malloc'd for the caller (null when the count is 0).
dsk_err_t r_idlist(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl,
                   dsk_phead_t head, dsk_psect_t *count, DSK_FORMAT **list);
dsk_err_t r_rawread(DSK_PDRIVER self, CallFn call, uint32_t handle, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl,
                    dsk_phead_t head, uint32_t mode, size_t *length);
// *calls is a malloc'd zero-terminated list (null when the server lists
// none) and *desc a malloc'd copy (null when none).
dsk_err_t r_properties(DSK_PDRIVER self, CallFn call, uint32_t handle, int32_t **calls, char **desc);
// The comment points into a buffer of the stub's own, valid until the next
// comment request; null after any failure.
dsk_err_t r_get_comment(DSK_PDRIVER self, CallFn call, uint32_t handle, char **comment);
dsk_err_t r_set_comment(DSK_PDRIVER self, CallFn call, uint32_t handle, const char *comment);

}  // namespace plinth::rpc
