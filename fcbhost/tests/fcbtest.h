// What the redirector's tests share: a drive A on a fresh temporary host
// directory, FCBs built from "NAME.TYP", and host files read and written
// whole.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "cpmint.h"

namespace fcbtest {

using Bytes = std::vector<uint8_t>;

// A 36-byte FCB (bytes 0-35) with room after it for the rename FCB's view.
struct Fcb {
    std::array<cpm_byte, 36> b{};
    explicit Fcb(const std::string &spec = "", int drive = 0) { set(spec, drive); }
    void set(const std::string &spec, int drive = 0) {
        b.fill(0);
        b[0] = cpm_byte(drive);
        name_into(b.data(), spec);
    }
    // Writes "NAME.TYP" space-padded into the 11 bytes after p.
    static void name_into(cpm_byte *p, const std::string &spec) {
        std::memset(p + 1, ' ', 11);
        const bool dots = spec == "." || spec == "..";  // directory FCB names
        const size_t dot = dots ? std::string::npos : spec.find('.');
        const std::string name = spec.substr(0, dot), type = dot == std::string::npos ? "" : spec.substr(dot + 1);
        std::memcpy(p + 1, name.data(), std::min<size_t>(8, name.size()));
        std::memcpy(p + 9, type.data(), std::min<size_t>(3, type.size()));
    }
    cpm_byte *p() { return b.data(); }
    cpm_byte &operator[](size_t i) { return b[i]; }
    dword r() const { return redir_rd24(&b[33]); }
    void set_r(dword rec) { redir_wr24(&b[33], rec); }
};

inline Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}

// Each test gets drive A on its own directory, as the current drive, and the
// library's settings as a freshly started host has them. Date stamps are
// checked in UTC.
class HostDir : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        char tmpl[] = "/tmp/fcbhost_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fcb_init();
        ASSERT_EQ(xlt_map(0, (dir + "/").c_str()), 1);
        redir_cpmdrive = 0;
        redir_cpmuser = 0;
        redir_l_drives = redir_ro_drives = 0;
        fcb_multirec(1);
    }
    void TearDown() override {
        fcb_deinit();
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const Bytes &bytes) const {
        ferrule::File f = ferrule::open_file(path(name), "wb");
        ASSERT_TRUE(f);
        if (!bytes.empty()) { ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size()); }
    }
    Bytes get(const std::string &name) const {
        Bytes out;
        EXPECT_TRUE(ferrule::read_file(path(name), out)) << name;
        return out;
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }
    // A second drive, B, on a subdirectory.
    std::string map_b() {
        std::filesystem::create_directory(path("bdrive"));
        EXPECT_EQ(xlt_map(1, (path("bdrive") + "/").c_str()), 1);
        return path("bdrive");
    }
};

}  // namespace fcbtest
