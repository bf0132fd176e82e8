// ROM images the emulated machines boot from. They are test data kept outside
// the repository: $FERRULE_ROMS names their folder, else ../shared/roms beside
// the source tree.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// The folder searched for ROM files.
std::string rom_dir();

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::vector<uint8_t>> load_rom(const std::string &file);

// Empty when every file is there; otherwise a message naming the missing ones
// and where they were looked for.
std::string missing_roms(std::initializer_list<const char *> files);

}  // namespace testkit

// In a GoogleTest body or fixture SetUp (with <gtest/gtest.h> included):
// skips the test, naming the missing files.
//   TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom");
#define TESTKIT_REQUIRE_ROMS(...)                                                                                      \
    do {                                                                                                               \
        const std::string testkit_missing_ = ::testkit::missing_roms({__VA_ARGS__});                                   \
        if (!testkit_missing_.empty()) GTEST_SKIP() << testkit_missing_;                                               \
    } while (0)
