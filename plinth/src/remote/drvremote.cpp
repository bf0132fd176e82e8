// The remote driver: a disc that a server opened on another machine, reached
// through a transport named by the disc name's prefix ("serial:..."). Every
// slot packs its call, sends it and unpacks the reply; the server's error
// codes come back unchanged.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/drv.h"
#include "remote.h"
#include "rpc.h"

// Picks a transport by the disc name's prefix, opens the disc on the server and forwards calls to
// it. remote_start hangs a transport record off dr_remote_link; it holds the transport's class,
// the server's handle for the disc and the list of calls the server carries out. The forwarding
// slots fetch that record with link_of, check the list with supported, and pass the transport's
// call function and the handle to the matching r_ function. Closing sends the comment, closes the
// disc, then the line, and frees the record last.
extern "C" const DRV_CLASS dc_remote;

namespace {

using namespace plinth::rpc;

// The null entry ends the search in remote_start, so it must stay last.
const TRANSPORT_CLASS *const transports[] = {&tc_serial, nullptr};

// The two options kept in the transport record. remote_option_set and remote_option_get match them
// exactly and answer without a call to the server.
constexpr char kOptTesting[] = "REMOTE:TESTING";
constexpr char kOptTimeout[] = "REMOTE:TIMEOUT";

// Null for a null handle, a handle of another driver, or one with no link, as before an open or
// after a close.
TRANSPORT_DATA *link_of(DSK_DRIVER *self) {
    if (!self || self->dr_class != &dc_remote) return nullptr;
    return static_cast<TRANSPORT_DATA *>(self->dr_remote_link);
}

// A null list allows every code, while a list holding only its terminator refuses every code
// unless testing is on.
bool supported(const TRANSPORT_DATA *t, int32_t code) {
    if (!t->tr_calls || t->tr_testing) return true;
    for (const int32_t *c = t->tr_calls; *c; ++c)
        if (*c == code) return true;
    return false;
}

// Frees the record but does not close the line, so an open line needs tc_close first. Clearing the
// link makes a second call harmless and lets link_of refuse later calls.
void release(DSK_DRIVER *self) {
    auto *t = static_cast<TRANSPORT_DATA *>(self->dr_remote_link);
    if (!t) return;
    std::free(t->tr_calls);
    std::free(t->tr_desc);
    std::free(t);
    self->dr_remote_link = nullptr;
}

// Shared by open and creat. On every failure the handle is left without a link.
dsk_err_t remote_start(DSK_DRIVER *self, const char *name, bool create) {
    if (!self || !name) return DSKE_BAD_POINTER;
    // As long as the name with its terminator, and zeroed, so it reads as an empty string if the
    // transport writes nothing.
    std::vector<char> remainder(std::strlen(name) + 1, 0);
    TRANSPORT_DATA *t = nullptr;
    dsk_err_t err = DSKE_REJECTED;
    for (const TRANSPORT_CLASS *const *tc = transports; *tc; ++tc) {
        const size_t n = std::strlen((*tc)->tc_name);
        // The whole prefix must be followed by a colon: for a prefix "serial", n is 6, so
        // "serial:x" matches and "serialx:" does not.
        if (std::strncmp(name, (*tc)->tc_name, n) != 0 || name[n] != ':') continue;
        // tc_selfsize covers the transport's own fields after the leading TRANSPORT_DATA. Zeroing
        // leaves the list and description null, which release relies on, and the timeout at its
        // default.
        t = static_cast<TRANSPORT_DATA *>(std::calloc(1, (*tc)->tc_selfsize));
        if (!t) return DSKE_NO_MEMORY;
        t->tr_class = *tc;
        // Linked before tc_open, which is given only the handle to find its record by.
        self->dr_remote_link = t;
        err = (*tc)->tc_open(self, name, remainder.data());
        if (err == DSKE_OK) break;
        release(self);
        t = nullptr;
        // Only DSKE_REJECTED lets a later transport try the name; any other error ends the search.
        if (err != DSKE_REJECTED) return err;
    }
    if (!t) return err;

    // file [, type [, compression]]: a missing file is an empty name, a
    // missing type or compression is null (the server detects them).
    std::string rest(remainder.data());
    // "a.dsk,raw,gz" splits at c1 = 5 into "a.dsk" and "raw,gz", then at c2 = 3 into "raw" and
    // "gz". The flags keep an empty field apart from a missing one: "a.dsk,,gz" sends an empty
    // type, not null.
    std::string file = rest, type, comp;
    bool has_type = false, has_comp = false;
    if (size_t c1 = rest.find(','); c1 != std::string::npos) {
        file = rest.substr(0, c1);
        type = rest.substr(c1 + 1);
        has_type = true;
        if (size_t c2 = type.find(','); c2 != std::string::npos) {
            // Copied out before the resize below cuts it off the type.
            comp = type.substr(c2 + 1);
            type.resize(c2);
            has_comp = true;
        }
    }
    const CallFn call = t->tr_class->tc_call;
    err = r_open(self, call, &t->tr_handle, file.c_str(), has_type ? type.c_str() : nullptr,
                 has_comp ? comp.c_str() : nullptr, create);
    if (err == DSKE_OK) err = r_properties(self, call, t->tr_handle, &t->tr_calls, &t->tr_desc);
    char *comment = nullptr;
    if (err == DSKE_OK) err = r_get_comment(self, call, t->tr_handle, &comment);
    // The server's comment is kept on the handle, where remote_close reads it back to send it.
    if (err == DSKE_OK && comment) err = dsk_set_comment(self, comment);
    if (err != DSKE_OK) {
        // The handle record is about to be discarded; the port must not stay
        // held by a disc nobody can close.
        t->tr_class->tc_close(self);
        release(self);
    }
    return err;
}

dsk_err_t remote_open(DSK_DRIVER *self, const char *name) { return remote_start(self, name, false); }
dsk_err_t remote_creat(DSK_DRIVER *self, const char *name) { return remote_start(self, name, true); }

// Failures to store the comment or close the disc on the server are ignored, so the line is closed
// and the record freed regardless. Only the transport's own close decides the result.
dsk_err_t remote_close(DSK_DRIVER *self) {
    TRANSPORT_DATA *t = link_of(self);
    if (!t) return DSKE_BAD_POINTER;
    const CallFn call = t->tr_class->tc_call;
    char *comment = nullptr;
    if (supported(t, RPCF_SET_COMMENT) && dsk_get_comment(self, &comment) == DSKE_OK)
        r_set_comment(self, call, t->tr_handle, comment);
    r_close(self, call, t->tr_handle);
    const dsk_err_t err = t->tr_class->tc_close(self);
    release(self);
    return err;
}

// The checks every forwarding slot makes before it sends anything.
#define REMOTE_PREAMBLE(code, ...)                                                                                     \
    TRANSPORT_DATA *t = link_of(self);                                                                                 \
    if (!t || __VA_ARGS__) return DSKE_BAD_POINTER;                                                                    \
    if (!supported(t, code)) return DSKE_UNSUPPORTED;                                                                  \
    const CallFn call = t->tr_class->tc_call

dsk_err_t remote_read(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                      dsk_psect_t sector) {
    // The pointer tests join the macro's condition as !t || !geom || !buf. It also declares the t
    // and call used below.
    REMOTE_PREAMBLE(RPCF_PREAD, !geom || !buf);
    return r_read(self, call, t->tr_handle, geom, buf, cyl, head, sector);
}

dsk_err_t remote_write(DSK_DRIVER *self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                       dsk_psect_t sector) {
    REMOTE_PREAMBLE(RPCF_PWRITE, !geom || !buf);
    return r_write(self, call, t->tr_handle, geom, buf, cyl, head, sector);
}

dsk_err_t remote_format(DSK_DRIVER *self, DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head,
                        const DSK_FORMAT *format, unsigned char filler) {
    REMOTE_PREAMBLE(RPCF_PFORMAT, !geom || !format);
    return r_format(self, call, t->tr_handle, geom, cyl, head, format, filler);
}

dsk_err_t remote_getgeom(DSK_DRIVER *self, DSK_GEOMETRY *geom) {
    REMOTE_PREAMBLE(RPCF_GETGEOM, !geom);
    return r_getgeom(self, call, t->tr_handle, geom);
}

dsk_err_t remote_secid(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head,
                       DSK_FORMAT *result) {
    REMOTE_PREAMBLE(RPCF_PSECID, !geom || !result);
    return r_secid(self, call, t->tr_handle, geom, cyl, head, result);
}

dsk_err_t remote_xseek(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head) {
    REMOTE_PREAMBLE(RPCF_PSEEK, !geom);
    return r_seek(self, call, t->tr_handle, geom, cyl, head);
}

dsk_err_t remote_status(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_phead_t head, unsigned char *result) {
    REMOTE_PREAMBLE(RPCF_DRIVE_STATUS, !geom || !result);
    return r_status(self, call, t->tr_handle, geom, head, result);
}

// A null `deleted` is not refused here but handed on as it is.
dsk_err_t remote_xread(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                       dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                       int *deleted) {
    REMOTE_PREAMBLE(RPCF_XREAD, !geom || !buf);
    return r_xread(self, call, t->tr_handle, geom, buf, cyl, head, cyl_expected, head_expected, sector, sector_size,
                   deleted);
}

dsk_err_t remote_xwrite(DSK_DRIVER *self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                        dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                        int deleted) {
    REMOTE_PREAMBLE(RPCF_XWRITE, !geom || !buf);
    return r_xwrite(self, call, t->tr_handle, geom, buf, cyl, head, cyl_expected, head_expected, sector, sector_size,
                    deleted);
}

dsk_err_t remote_tread(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl, dsk_phead_t head) {
    REMOTE_PREAMBLE(RPCF_PTREAD, !geom || !buf);
    return r_tread(self, call, t->tr_handle, geom, buf, cyl, head);
}

dsk_err_t remote_xtread(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                        dsk_pcyl_t cyl_expected, dsk_phead_t head_expected) {
    REMOTE_PREAMBLE(RPCF_XTREAD, !geom || !buf);
    return r_xtread(self, call, t->tr_handle, geom, buf, cyl, head, cyl_expected, head_expected);
}

// Lists only what the server reports; the two local options are not added.
dsk_err_t remote_option_enum(DSK_DRIVER *self, int index, char **name) {
    REMOTE_PREAMBLE(RPCF_OPTION_ENUM, !name);
    return r_option_enum(self, call, t->tr_handle, index, name);
}

// Local options come before the supported check, so testing can be switched on even when the
// server's list lacks RPCF_OPTION_SET. That is why REMOTE_PREAMBLE is not used here.
dsk_err_t remote_option_set(DSK_DRIVER *self, const char *name, int value) {
    TRANSPORT_DATA *t = link_of(self);
    if (!t || !name) return DSKE_BAD_POINTER;
    if (std::strcmp(name, kOptTesting) == 0) {
        t->tr_testing = value;
        return DSKE_OK;
    }
    if (std::strcmp(name, kOptTimeout) == 0) {
        // Zero is accepted and selects the default wait.
        if (value < 0) return DSKE_BAD_OPTION_VALUE;
        t->tr_timeout = value;
        return DSKE_OK;
    }
    if (!supported(t, RPCF_OPTION_SET)) return DSKE_UNSUPPORTED;
    return r_option_set(self, t->tr_class->tc_call, t->tr_handle, name, value);
}

dsk_err_t remote_option_get(DSK_DRIVER *self, const char *name, int *value) {
    TRANSPORT_DATA *t = link_of(self);
    if (!t || !name) return DSKE_BAD_POINTER;
    const bool testing = std::strcmp(name, kOptTesting) == 0;
    if (testing || std::strcmp(name, kOptTimeout) == 0) {
        // A null `value` is allowed for the local options, and the call then only confirms that
        // the option exists.
        if (value) *value = testing ? t->tr_testing : t->tr_timeout;
        return DSKE_OK;
    }
    if (!supported(t, RPCF_OPTION_GET)) return DSKE_UNSUPPORTED;
    return r_option_get(self, t->tr_class->tc_call, t->tr_handle, name, value);
}

dsk_err_t remote_idlist(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head,
                        dsk_psect_t *count, DSK_FORMAT **result) {
    REMOTE_PREAMBLE(RPCF_IDLIST, !geom || !count || !result);
    return r_idlist(self, call, t->tr_handle, geom, cyl, head, count, result);
}

dsk_err_t remote_rawread(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cyl, dsk_phead_t head,
                         uint32_t mode, size_t *length) {
    REMOTE_PREAMBLE(RPCF_RAWREAD, !geom || !buf || !length);
    return r_rawread(self, call, t->tr_handle, geom, buf, cyl, head, mode, length);
}

}  // namespace

// dc_selfsize is the plain DSK_DRIVER because the driver's state lives behind dr_remote_link.
// Slots not named here are zero-initialised.
extern "C" const DRV_CLASS dc_remote = {
    .dc_selfsize = sizeof(DSK_DRIVER),
    .dc_drvname = "remote",
    .dc_description = "Remote Plinth instance",
    .dc_open = remote_open,
    .dc_creat = remote_creat,
    .dc_close = remote_close,
    .dc_read = remote_read,
    .dc_write = remote_write,
    .dc_format = remote_format,
    .dc_getgeom = remote_getgeom,
    .dc_secid = remote_secid,
    .dc_xseek = remote_xseek,
    .dc_status = remote_status,
    .dc_xread = remote_xread,
    .dc_xwrite = remote_xwrite,
    .dc_tread = remote_tread,
    .dc_xtread = remote_xtread,
    .dc_option_enum = remote_option_enum,
    .dc_option_set = remote_option_set,
    .dc_option_get = remote_option_get,
    .dc_idlist = remote_idlist,
    .dc_rawread = remote_rawread,
};
