// Error texts and the sector-size shift.
#include <cerrno>
#include <cstring>

#include "plinth.h"

namespace {

struct ErrorText {
    dsk_err_t code;
    const char *text;
};

// Note the texts without a full stop: callers compare them as they stand.
constexpr ErrorText error_texts[] = {
    {DSKE_OK, "No error."},
    {DSKE_BAD_POINTER, "Bad pointer passed to plinth."},
    {DSKE_DIVIDE_BY_ZERO, "Division by zero."},
    {DSKE_BAD_PARAMETER, "Bad parameter"},
    {DSKE_NO_DRIVER, "Requested driver not found"},
    {DSKE_REJECTED, "Disc rejected by driver."},
    {DSKE_NO_MEMORY, "Out of memory."},
    {DSKE_UNSUPPORTED, "Driver does not support this function."},
    {DSKE_NO_MATCH, "Sector on disc does not match buffer."},
    {DSKE_NOT_READY, "Drive not ready."},
    {DSKE_READ_ONLY, "Disc is read-only."},
    {DSKE_SEEK_FAIL, "Seek fail."},
    {DSKE_DATA_ERROR, "Data error."},
    {DSKE_NO_DATA, "No data."},
    {DSKE_NO_ADDRESS_MARK, "Missing address mark."},
    {DSKE_BAD_FORMAT, "Bad format."},
    {DSKE_DISC_CHANGED, "Disc changed."},
    {DSKE_EQUIPMENT_CHECK, "Equipment check."},
    {DSKE_OVERRUN, "Overrun."},
    {DSKE_ACCESS_DENIED, "Access denied."},
    {DSKE_CONTROLLER_FAILED, "Controller failed."},
    {DSKE_CORRUPT_COMPRESSED, "Compressed file is corrupt."},
    {DSKE_BAD_RPC_PACKET, "Invalid RPC packet."},
    {DSKE_NO_OPTION, "Requested driver-specific feature not available."},
    {DSKE_BAD_OPTION_VALUE, "Bad value for driver-specific feature."},
    {DSKE_CANCELLED, "Operation was cancelled by user."},
    {DSKE_TIMEOUT, "Timed out waiting for response."},
    {DSKE_RPC_UNKNOWN_FUNCTION, "RPC server did not recognise function."},
    {DSKE_UNSUITABLE_DISC, "Disc is not suitable for this operation"},
    {DSKE_UNKNOWN, "Controller returned unknown error."},
};

}  // namespace

// DSKE_SYSTEM has no row in the table: its text comes from errno at the time of this call, so ask
// before another library call changes errno. A code without a row gets the fallback text, so the
// result is never null for such codes.
extern "C" const char *dsk_strerror(dsk_err_t err) {
    if (err == DSKE_SYSTEM) return std::strerror(errno);
    for (const auto &e : error_texts)
        if (e.code == err) return e.text;
    return "Unknown error.";
}

// Counts how often the size must be halved to come down to 128 or less: 128 gives 0, 512 gives 2
// (256, 128) and 1024 gives 3. Sizes below 128, zero included, also give 0. Halving rounds down,
// so a size that is no power of two still gets a shift: 300 goes to 150, then 75, and gives 2.
extern "C" uint8_t dsk_get_psh(size_t secsize) {
    uint8_t psh = 0;
    while (secsize > 128) {
        ++psh;
        secsize /= 2;
    }
    return psh;
}
