// The Win32 floppy driver's first way: a 16-bit floppy server owns the
// drives, and every call goes to it as a remote call over its mailslot.
#include <cstdlib>

#include "drvwin.h"
#include "remote/remote.h"
#include "remote/rpc.h"

namespace {

using namespace plinth::rpc;

// Passes disc operations on to a floppy server. server_open allocates the transport record, hangs
// it on the handle's dr_remote_link and lets the mailslot transport make contact; each later call
// gets the record back through link_of and sends a remote call with the server's handle from it.
// The null checks are made here, before anything is sent. Closing tells the transport first and
// frees the record afterwards, and from then on link_of yields null.
TRANSPORT_DATA *link_of(DSK_DRIVER *d) {
    if (!plinth::as<W32FLOPPY_DSK_DRIVER>(d, dc_w32server)) return nullptr;
    return static_cast<TRANSPORT_DATA *>(d->dr_remote_link);
}

// Clearing the pointer makes later calls on the handle fail with DSKE_BAD_POINTER instead of using
// freed memory. Only the memory goes here; ending the connection is the transport's part.
void release(DSK_DRIVER *d) {
    std::free(d->dr_remote_link);
    d->dr_remote_link = nullptr;
}

dsk_err_t server_close(DSK_DRIVER *d) {
    // A handle without a link is refused too, so a second close returns DSKE_BAD_POINTER.
    if (!link_of(d)) return DSKE_BAD_POINTER;
    // The server's answer to the close is of no use once we let go.
    tc_mailslot.tc_close(d);
    // Has to come after tc_close, which still needs the record with its mailslots.
    release(d);
    return DSKE_OK;
}

dsk_err_t server_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_psect_t sector) {
    TRANSPORT_DATA *t = link_of(d);
    if (!t || !g || !buf) return DSKE_BAD_POINTER;
    // The remote stub gets the transport's call function as an argument, and tr_handle tells the
    // server which of its open drives is meant.
    return r_read(d, tc_mailslot.tc_call, t->tr_handle, g, buf, cylinder, head, sector);
}

dsk_err_t server_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_psect_t sector) {
    TRANSPORT_DATA *t = link_of(d);
    if (!t || !g || !buf) return DSKE_BAD_POINTER;
    return r_write(d, tc_mailslot.tc_call, t->tr_handle, g, buf, cylinder, head, sector);
}

dsk_err_t server_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head,
                        const DSK_FORMAT *headers, unsigned char filler) {
    TRANSPORT_DATA *t = link_of(d);
    if (!t || !g || !headers) return DSKE_BAD_POINTER;
    return r_format(d, tc_mailslot.tc_call, t->tr_handle, g, cylinder, head, headers, filler);
}

dsk_err_t server_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head,
                       DSK_FORMAT *result) {
    TRANSPORT_DATA *t = link_of(d);
    if (!t || !g || !result) return DSKE_BAD_POINTER;
    return r_secid(d, tc_mailslot.tc_call, t->tr_handle, g, cylinder, head, result);
}

dsk_err_t server_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t head, unsigned char *result) {
    TRANSPORT_DATA *t = link_of(d);
    if (!t || !g || !result) return DSKE_BAD_POINTER;
    return r_status(d, tc_mailslot.tc_call, t->tr_handle, g, head, result);
}

}  // namespace

namespace plinth::w32floppy {

// Opens both mailslots and asks the server for the drive; any failure,
// a missing server first of all, leaves the handle as it was.
dsk_err_t server_open(DSK_DRIVER *d, const char *name) {
    // The class must already be bound to dc_w32server when this runs; open_as does that, and puts
    // dc_w32floppy back if the open fails.
    if (!plinth::as<W32FLOPPY_DSK_DRIVER>(d, dc_w32server) || !name) return DSKE_BAD_POINTER;
    // The size comes from the transport class, as its record may be larger than the common
    // TRANSPORT_DATA. calloc matches the free in release.
    auto *t = static_cast<TRANSPORT_DATA *>(std::calloc(1, tc_mailslot.tc_selfsize));
    if (!t) return DSKE_NO_MEMORY;
    t->tr_class = &tc_mailslot;
    // Linked before tc_open, which is given only the handle and so has to find its record there.
    d->dr_remote_link = t;
    const dsk_err_t err = tc_mailslot.tc_open(d, name, nullptr);
    if (err) release(d);
    return err;
}

}  // namespace plinth::w32floppy

// Operations left null have no remote call in this module.
extern "C" const DRV_CLASS dc_w32server = {
    .dc_selfsize = sizeof(W32FLOPPY_DSK_DRIVER),
    .dc_drvname = "floppy",
    .dc_description = plinth::w32floppy::kDescription,
    .dc_open = plinth::w32floppy::server_open,
    .dc_creat = plinth::w32floppy::server_open,
    .dc_close = server_close,
    .dc_read = server_read,
    .dc_write = server_write,
    .dc_format = server_format,
    .dc_getgeom = nullptr,
    .dc_secid = server_secid,
    .dc_xseek = nullptr,
    .dc_status = server_status,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
