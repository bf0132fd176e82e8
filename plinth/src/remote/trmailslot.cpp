// The mailslot transport: requests to a floppy server that owns the slot
// "\\.\mailslot\Plinth16", replies to a slot of our own with a random name.
// Only a floppy driver uses it; it is in no disc-name list.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/drv.h"
#include "mailslot.h"
#include "remote.h"
#include "rpc.h"
#include "serialport.h"

namespace {

struct MAILSLOT_TRANSPORT {
    TRANSPORT_DATA ms_base;
    int ms_server;  // the floppy server's slot, written to
    int ms_reply;   // ours, read from
    char ms_name[32];
};

constexpr char kServerSlot[] = "\\\\.\\mailslot\\Plinth16";
// Names tried before the reply slot is given up.
constexpr int kNameTries = 64;

MAILSLOT_TRANSPORT *mailslot_of(DSK_DRIVER *self) {
    auto *t = self ? static_cast<TRANSPORT_DATA *>(self->dr_remote_link) : nullptr;
    return t && t->tr_class == &tc_mailslot ? reinterpret_cast<MAILSLOT_TRANSPORT *>(t) : nullptr;
}

void close_slots(MAILSLOT_TRANSPORT *ms) {
    plinth::mailslot::close(ms->ms_server);
    plinth::mailslot::close(ms->ms_reply, ms->ms_name);
    ms->ms_server = ms->ms_reply = -1;
}

dsk_err_t mailslot_call(DSK_DRIVER *self, const unsigned char *request, size_t reqlen, unsigned char *reply,
                        size_t *replylen) {
    MAILSLOT_TRANSPORT *ms = mailslot_of(self);
    if (!ms || !request || !reply || !replylen) return DSKE_BAD_POINTER;
    const size_t m = std::strlen(ms->ms_name) + 1;
    std::vector<unsigned char> message(2 + m + reqlen);
    message[0] = uint8_t(m >> 8);
    message[1] = uint8_t(m);
    std::memcpy(&message[2], ms->ms_name, m);
    std::memcpy(&message[2 + m], request, reqlen);
    if (plinth::mailslot::write(ms->ms_server, message.data(), message.size())) return DSKE_SYSTEM;
    // No reply in time reads as an empty one, which the stub refuses.
    const int wait = ms->ms_base.tr_timeout > 0 ? ms->ms_base.tr_timeout : plinth::rpc::kReadMsConstant;
    size_t len = 0;
    plinth::mailslot::read(ms->ms_reply, reply, *replylen, &len, wait);
    *replylen = len;
    return DSKE_OK;
}

// Opens the floppy server's slot and our reply slot, then asks the server
// to open the drive (for example "A:").
dsk_err_t mailslot_open(DSK_DRIVER *self, const char *drive, char *) {
    MAILSLOT_TRANSPORT *ms = mailslot_of(self);
    if (!ms || !drive) return DSKE_BAD_POINTER;
    ms->ms_server = ms->ms_reply = -1;
    if (plinth::mailslot::open(kServerSlot, &ms->ms_server)) return DSKE_SYSTEM;
    std::random_device rd;
    dsk_err_t err = DSKE_REJECTED;
    for (int i = 0; i < kNameTries && err == DSKE_REJECTED; ++i) {
        std::snprintf(ms->ms_name, sizeof ms->ms_name, "\\\\.\\mailslot\\%08x", unsigned(rd()));
        err = plinth::mailslot::create(ms->ms_name, &ms->ms_reply);
    }
    if (err != DSKE_OK) {
        ms->ms_name[0] = 0;
        close_slots(ms);
        return DSKE_SYSTEM;
    }
    err = plinth::rpc::r_open(self, mailslot_call, &ms->ms_base.tr_handle, drive, "floppy", nullptr, false);
    if (err != DSKE_OK) close_slots(ms);
    return err;
}

dsk_err_t mailslot_close(DSK_DRIVER *self) {
    MAILSLOT_TRANSPORT *ms = mailslot_of(self);
    if (!ms) return DSKE_BAD_POINTER;
    plinth::rpc::r_close(self, mailslot_call, ms->ms_base.tr_handle);
    close_slots(ms);
    return DSKE_OK;
}

}  // namespace

extern "C" const TRANSPORT_CLASS tc_mailslot = {
    .tc_selfsize = sizeof(MAILSLOT_TRANSPORT),
    .tc_name = "mailslot",
    .tc_desc = "Mailslot to the floppy server",
    .tc_open = mailslot_open,
    .tc_close = mailslot_close,
    .tc_call = mailslot_call,
};
