// Snapshots the loaders could not bring back: refused before any disc is
// made, since the +3 would only reset without a word when it resumed them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace discmint {

// The message (ending in a newline) that refuses a snapshot whose stack
// pointer is `sp`, with the final-stage routine at `base` (0: chosen by the
// loader); nothing when the snapshot can resume.
std::optional<std::string> resume_problem(uint16_t sp, unsigned long base);

// The same for the snapshot file at `path`. A file that cannot be read or is
// shorter than its register header is left to the copy and the loader, which
// report it in their own words.
std::optional<std::string> snapshot_problem(const std::string &path, unsigned long base);

}  // namespace discmint
