// Mailslots: one-way, message-at-a-time channels between processes of one
// machine, named "\\.\mailslot\NAME". A message arrives whole or not at all.
// Here a slot is a datagram socket in a directory only its user may enter,
// under the temporary directory ($TMP, $TEMP or /tmp).
#pragma once
#include <cstddef>
#include <string>

#include "plinth.h"

namespace plinth::mailslot {

// Creates a slot to read from. DSKE_REJECTED when the name is taken;
// DSKE_SYSTEM for any other failure. *fd receives the slot.
dsk_err_t create(const std::string &name, int *fd);
// Opens an existing slot for writing; DSKE_SYSTEM when there is none.
dsk_err_t open(const std::string &name, int *fd);
// One message. DSKE_SYSTEM when the host refuses it.
dsk_err_t write(int fd, const unsigned char *bytes, size_t n);
// Waits up to `timeout_ms` for one message and stores at most `cap` bytes
// of it; *len is 0 when none came.
dsk_err_t read(int fd, unsigned char *buf, size_t cap, size_t *len, int timeout_ms);
// Closes a slot; a created slot's name is removed with it.
void close(int fd, const std::string &created_name = {});

}  // namespace plinth::mailslot
