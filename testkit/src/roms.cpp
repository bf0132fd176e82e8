/*
 * Locates the ROM folder from the environment or the build's source path, and loads ROM files from
 * it or reports which cannot be read.
 */
#include <testkit/roms.h>

#include <cstdlib>

#include <ferrule/file.h>

namespace testkit {

std::string rom_dir() {
    // A variable that is set but empty counts as unset, so the search falls through to the next
    // choice.
    if (const char *d = std::getenv("FERRULE_ROMS"); d && *d) return d;
    if (const char *s = std::getenv("FERRULE_SOURCE_DIR"); s && *s) return std::string(s) + "/../shared/roms";
    return std::string(TESTKIT_SOURCE_DIR) + "/../shared/roms";
}

std::optional<std::vector<uint8_t>> load_rom(const std::string &file) {
    std::vector<uint8_t> bytes;
    if (!ferrule::read_file(rom_dir() + "/" + file, bytes)) return std::nullopt;
    return bytes;
}

std::string missing_roms(std::initializer_list<const char *> files) {
    std::string missing;
    for (const char *f : files) {
        std::vector<uint8_t> bytes;
        if (ferrule::read_file(rom_dir() + "/" + f, bytes)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += f;
    }
    // An empty result means every file was read.
    if (missing.empty()) return missing;
    return "ROM files missing from " + rom_dir() + ": " + missing + " (set FERRULE_ROMS to the folder that holds them)";
}

}  // namespace testkit
