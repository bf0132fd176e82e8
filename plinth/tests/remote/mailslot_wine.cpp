// mailslot_wine: the Windows mailslot layer on the host's own mailslots, run
// under Wine by wine_plinth.sh. Prints what failed; exit status 0 when
// nothing did.
#include <windows.h>

#include <cstdio>
#include <string>

#include "remote/mailslot.h"

namespace {

int failures = 0;

// Carries on after a failure, so one run reports every broken step; the count decides the exit
// status.
void check(bool ok, const char *what) {
    if (ok) return;
    std::printf("FAIL: %s\n", what);
    ++failures;
}

}  // namespace

int main() {
    using namespace plinth;
    const std::string name = "\\\\.\\mailslot\\plinth-check-" + std::to_string(GetCurrentProcessId());
    int slot = -1, writer = -1, again = -1;
    // Has to come before the create, while the name is still unused.
    check(mailslot::open(name, &writer) == DSKE_SYSTEM, "a slot nobody made opens");
    check(mailslot::create(name, &slot) == DSKE_OK, "create");
    check(mailslot::create(name, &again) == DSKE_REJECTED, "a taken name is not refused as taken");
    check(mailslot::open(name, &writer) == DSKE_OK, "open");

    // sizeof counts the closing zero, so the messages are 14 and 7 bytes long, and the second can
    // be compared as a C string once read.
    const unsigned char first[] = "first message", second[] = "second";
    check(mailslot::write(writer, first, sizeof first) == DSKE_OK, "write");
    check(mailslot::write(writer, second, sizeof second) == DSKE_OK, "write");
    unsigned char buf[64] = {};
    size_t len = 0;
    // A message longer than the buffer is cut, and the next one is whole.
    check(mailslot::read(slot, buf, 5, &len, 1000) == DSKE_OK && len == 5 && std::string(buf, buf + 5) == "first",
          "a long message is not cut to the buffer");
    check(mailslot::read(slot, buf, sizeof buf, &len, 1000) == DSKE_OK && len == sizeof second &&
              std::string(reinterpret_cast<char *>(buf)) == "second",
          "the second message");
    // The tick count moves in coarse steps, so 250 is accepted for a 300 ms wait. The unsigned
    // subtraction stays right if the counter wraps.
    const DWORD before = GetTickCount();
    // A time-out counts as success with a length of 0, so callers must look at len as well as the
    // result.
    check(mailslot::read(slot, buf, sizeof buf, &len, 300) == DSKE_OK && len == 0, "an empty slot gives no message");
    check(GetTickCount() - before >= 250, "an empty slot is not waited on");
    mailslot::close(writer);
    mailslot::close(slot, name);
    check(mailslot::create(name, &slot) == DSKE_OK, "a closed slot's name is not free again");
    mailslot::close(slot, name);
    if (!failures) std::printf("mailslots: create, open, messages whole and cut, time-outs\n");
    return failures ? 1 : 0;
}
