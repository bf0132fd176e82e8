// Which names a remote-call server opens for its client: the policy's root
// folder, and the floppy drives and relay names only where it allows them.
#pragma once
#include <string>

#include "plinth.h"

namespace plinth::rpc {

// DSKE_OK with the name to open in `*open_as` (the real path of a file in
// the root, or the name unchanged where the policy lets it through), or
// DSKE_ACCESS_DENIED with the reason in `*why`. `create` is for a name that
// need not exist yet.
dsk_err_t admit(const DSK_RPC_POLICY *policy, const char *name, bool create, std::string *open_as, std::string *why);

}  // namespace plinth::rpc
