// Transports of the remote driver: each moves one request packet and its
// reply to a server. A transport's state record begins with TRANSPORT_DATA
// and hangs off the handle's dr_remote_link.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plinth.h"

extern "C" {

typedef struct transport_class {
    size_t tc_selfsize;
    const char *tc_name;  // the disc-name prefix, before its colon
    const char *tc_desc;
    // Parses the disc name, opens the line and writes the part of the name
    // meant for the server into `remainder` (as long as the name).
    dsk_err_t (*tc_open)(DSK_DRIVER *self, const char *name, char *remainder);
    dsk_err_t (*tc_close)(DSK_DRIVER *self);
    dsk_err_t (*tc_call)(DSK_DRIVER *self, const unsigned char *request, size_t reqlen, unsigned char *reply,
                         size_t *replylen);
} TRANSPORT_CLASS;

typedef struct transport_data {
    const TRANSPORT_CLASS *tr_class;
    uint32_t tr_handle;  // the server's number for the disc
    int32_t *tr_calls;   // codes the server carries out, 0-terminated; null: forward everything
    char *tr_desc;
    int32_t tr_testing;  // "REMOTE:TESTING": forward every call whatever the list says
    int32_t tr_timeout;  // "REMOTE:TIMEOUT": ms a silent line is waited for; 0 for the default
} TRANSPORT_DATA;

extern const TRANSPORT_CLASS tc_serial;
// Not in the disc-name list: a floppy driver opens it with the drive name
// ("A:"), and the open already asks the floppy server for the drive.
extern const TRANSPORT_CLASS tc_mailslot;

}  // extern "C"
