// Images built to exhaust the host: run-length bombs, a gzip stream of
// hundreds of megabytes of zeros, headers that claim hundreds of tracks.
// Under a limit on address space that a program holding the claimed disc
// would break, each ends `plinth info` with a message and status 1, or is
// listed for what it holds, and leaves nothing in the temporary folder.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A program that tried to hold a claimed disc would run out of this. AddressSanitizer
// reserves terabytes of address space for itself, so its builds run
// without the limit (the refusals come before any allocation either way).
#if defined(__SANITIZE_ADDRESS__)
const std::string kAddressLimit;
#else
const std::string kAddressLimit = "prlimit --as=4000000000 ";
#endif

void put16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// 1.5 MB of CFI records, each a track of two runs of 32760 bytes: 12 GB.
Bytes cfi_bomb() {
    Bytes b;
    while (b.size() < 1500000) {
        put16(b, 6);
        for (int i = 0; i < 2; ++i) {
            put16(b, 0x8000 | 32760);
            b.push_back(0xE5);
        }
    }
    return b;
}

// 5.7 MB of APRIDISK sector items of 19 bytes, each a run of 32768 bytes:
// 9.8 GB.
Bytes adisk_bomb() {
    Bytes b(128, 0);
    const char sig[] = "ACT Apricot disk image\x1a\x04";
    std::memcpy(b.data(), sig, sizeof sig - 1);
    for (uint32_t n = 0; b.size() < 5700000; ++n) {
        put32(b, 0xE31D0001);  // a sector
        put16(b, 0x3E5A);      // run-length coded
        put16(b, 16);
        put32(b, 3);
        b.push_back(uint8_t(n & 1));
        b.push_back(uint8_t(n % 250 + 1));
        put16(b, n / 500);
        put16(b, 32768);
        b.push_back(0xE5);
    }
    return b;
}

// A disc header claiming 255 cylinders of two sides, and no track data.
Bytes dsk_header(bool extended) {
    Bytes b(256, 0);
    const char *sig = extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n" : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    std::memcpy(b.data(), sig, std::strlen(sig));
    b[0x30] = 255;
    b[0x31] = 2;
    if (extended)
        std::memset(b.data() + 0x34, 0xFF, 255 * 2 > 204 ? 204 : 255 * 2);
    else
        b[0x32] = 0xFF, b[0x33] = 0xFF;
    return b;
}

// `bytes` of zeros, gzip-compressed (a few hundred kilobytes).
bool write_gzip_zeros(const std::string &name, size_t bytes) {
    gzFile gz = gzopen(name.c_str(), "wb9");
    if (!gz) return false;
    const std::vector<char> zeros(1 << 20, 0);
    bool ok = true;
    for (size_t done = 0; ok && done < bytes; done += zeros.size())
        ok = gzwrite(gz, zeros.data(), unsigned(std::min(zeros.size(), bytes - done))) > 0;
    return gzclose(gz) == Z_OK && ok;
}

}  // namespace

TEST(HostileImages, EndWithAMessageAndLeaveNothingBehind) {
    const fs::path dir = fs::temp_directory_path() / ("plinth-hostile-" + std::to_string(::getpid()));
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    struct Case {
        const char *file;
        const char *options;
        int status;
        const char *says;  // what the message holds after the file's name
    };
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "bomb.cfi").string(), cfi_bomb()));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "bomb.adisk").string(), adisk_bomb()));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "claims.dsk").string(), dsk_header(false)));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "claims.edsk").string(), dsk_header(true)));
    ASSERT_TRUE(write_gzip_zeros((dir / "zeros.dsk.gz").string(), size_t(300) << 20));
    ASSERT_TRUE(write_gzip_zeros((dir / "empty.dsk.gz").string(), 0));
    const char *const too_big = "Out of memory. (a disc may take at most 256 MB)";
    const Case cases[] = {
        {"bomb.cfi", "--type cfi", 1, too_big},
        {"bomb.adisk", "", 1, too_big},
        {"zeros.dsk.gz", "", 1, too_big},
        {"empty.dsk.gz", "", 1, "no disc format recognised"},
        // Headers are read as they come: the tracks they claim are listed
        // as missing, nothing of their size is ever held, and the file is
        // reported as cut short.
        {"claims.dsk", "", 1, "truncated: track 0 head 0 is missing"},
        {"claims.edsk", "", 1, "truncated: track 0 head 0 is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = (dir / c.file).string();
        const ferrule::CommandResult r =
            ferrule::run_command("env -u TMP -u TEMP TMPDIR='" + tmp.string() + "' " + kAddressLimit + PLINTH_TOOL +
                                 " info '" + file + "' " + c.options + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out.rfind("plinth: " + file + ": " + c.says, 0), 0u) << r.out;
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    fs::remove_all(dir);
}
