// plinth convert between a host directory and a CP/M disc image, both ways,
// run as an ordinary user would run it: the files, their user numbers and
// their attributes come back the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ferrule/child.h>

#include "plinth.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A prefix such as 03.. in the name is the CP/M user number. For attrib, null sets no attribute
// and lists as A, while an empty string sets an empty one, with archive clear.
struct HostFile {
    const char *name;
    size_t size;
    bool read_only;
    const char *attrib;  // the system/archive attribute, or null for none
};

// Users 0, 3 and 15; several extents; an empty file; one record exactly;
// every attribute combination that matters.
const HostFile files[] = {
    {"readme.txt", 3000, false, nullptr}, {"03..game.com", 16500, true, nullptr},
    {"15..sys.bin", 128, false, "S"},     {"empty", 0, false, ""},
    {"last.dat", 2049, true, "SA"},
};

// i * 13 alone repeats every 256 bytes; i / 256 shifts each such run by one, so swapped blocks
// show. The name's length keeps the files in the table apart, as no two names are equally long.
Bytes content(const std::string &name, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + name.size() * 7 + i / 256);
    return b;
}

Bytes read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The value has no terminating null, so its returned length is used. Any failure reads as (none),
// a missing attribute and one too long for buf alike.
std::string attrib(const fs::path &p) {
    char buf[8];
    const ssize_t n = ::getxattr(p.c_str(), "user.cpm.attrib", buf, sizeof buf);
    return n < 0 ? "(none)" : std::string(buf, size_t(n));
}

// One line per CP/M file a directory holds: name, size, a sum of the bytes,
// read-only and the system/archive attribute.
std::string listing(const fs::path &dir) {
    std::vector<std::string> lines;
    for (auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name[0] == '.') continue;
        struct stat st;
        ::stat(e.path().c_str(), &st);
        std::string a = attrib(e.path());
        if (a == "(none)") a = "A";  // no attribute reads as archive set
        const Bytes b = read_file(e.path());
        // Multiplying by 31 makes the sum depend on byte order, which a plain total would not.
        uint32_t sum = 0;
        for (uint8_t c : b) sum = sum * 31 + c;
        lines.push_back(name + " " + std::to_string(b.size()) + " " + std::to_string(sum) +
                        ((st.st_mode & S_IWUSR) ? " rw " : " ro ") + a);
    }
    // directory_iterator gives no fixed order, and listings are compared as text.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto &l : lines) out += l + "\n";
    return out;
}

// An empty string means success, so steps can be chained and a failure carries the command and its
// output.
std::string run(const std::string &args) {
    auto r = ferrule::run_command(std::string(PLINTH_TOOL) + " " + args + " 2>&1");
    return r.status == 0 ? "" : "plinth " + args + ": " + r.out;
}

class ConvertDirectory : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        // The process number and test name keep parallel runs out of each other's way.
        root = fs::temp_directory_path() / ("rcpmfs-convert-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
        fs::permissions(root, fs::perms::all);  // the conversions run as nobody
    }
    void TearDown() override { fs::remove_all(root); }
};

struct Case {
    const char *format;
    const char *ini;
    bool boot;
};

TEST_F(ConvertDirectory, RoundTripsPlus3AndCpcDataDiscs) {
    const Case cases[] = {
        // The +3's own format, with its boot sector's disc specification.
        {"pcw180", "[rcpmfs]\nVersion=2\n", true},
        {"cpcdata", "[rcpmfs]\nFormat=cpcdata\nSysTracks=0\nTotalBlocks=180\nVersion=2\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path src = root / (std::string(c.format) + "-src"), out = root / (std::string(c.format) + "-out");
        const std::string dsk = (root / (std::string(c.format) + ".dsk")).string(),
                          again = (root / (std::string(c.format) + "-again.dsk")).string();
        fs::create_directories(src);
        fs::permissions(src, fs::perms::all);
        write_file(src / ".plinth.ini", Bytes(c.ini, c.ini + std::strlen(c.ini)));
        Bytes boot;
        if (c.boot) {
            // One system track: 9 sectors of 512 bytes.
            boot = content("boot", 9 * 512);
            // 40 tracks on one side, 9 sectors of 128 << 2 = 512 bytes, one reserved track, 128 <<
            // 3 = 1024-byte blocks and two directory blocks; it goes at the start of the boot
            // sector.
            const uint8_t spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
            std::copy(spec, spec + 10, boot.begin());
            write_file(src / ".plinth.boot", boot);
        }
        for (const HostFile &f : files) {
            const fs::path p = src / f.name;
            write_file(p, content(f.name, f.size));
            // Set before write permission is removed, because an ordinary user needs write access
            // to a file to set its user attributes.
            if (f.attrib) ::setxattr(p.c_str(), "user.cpm.attrib", f.attrib, std::strlen(f.attrib), 0);
            if (f.read_only)
                fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
        }
        // The conversions run as another user, who must be able to read the hidden files too.
        for (auto &e : fs::directory_iterator(src))
            fs::permissions(e.path(), fs::perms::others_read, fs::perm_options::add);
        const auto before = listing(src);
        // Guards the later comparison: two empty listings would also be equal.
        ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), long(std::size(files)));

        const std::string report = ferrule::in_child(
            [&] {
                std::string r = run("convert " + src.string() + " " + dsk + " --type dsk --format " + c.format);
                if (r.empty()) r = run("convert " + dsk + " " + out.string() + " --type rcpmfs");
                // No --format here: the disc's layout has to come from the parameter file that the
                // step before wrote into out.
                if (r.empty()) r = run("convert " + out.string() + " " + again + " --type dsk");
                return r;
            },
            true);
        ASSERT_EQ(report, "");

        EXPECT_EQ(listing(out), before);
        // The parameters were worked out from the disc.
        std::ifstream ini(out / ".plinth.ini");
        const std::string text((std::istreambuf_iterator<char>(ini)), {});
        EXPECT_NE(text.find(std::string("Format=") + c.format + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.boot ? "SysTracks=1 " : "SysTracks=0 "), std::string::npos) << text;
        // With one system track, 39 * 9 * 512 / 1024 = 175.5, so 175 whole blocks; without, 40 * 9
        // / 2 = 180. The space after the number keeps it from matching a longer one.
        EXPECT_NE(text.find(c.boot ? "TotalBlocks=175 " : "TotalBlocks=180 "), std::string::npos) << text;
        if (c.boot)
            EXPECT_EQ(read_file(out / ".plinth.boot"), boot);
        else
            EXPECT_FALSE(fs::exists(out / ".plinth.boot"));
        // And the directory made from them gives the same disc again.
        EXPECT_EQ(read_file(again), read_file(dsk));
    }
}

TEST_F(ConvertDirectory, InfoShowsTheDiscADirectoryMakes) {
    fs::create_directories(root / "d");
    // No parameter file is written, so the defaults apply: 40 cylinders, counted from 0, which
    // makes 39 the last track.
    write_file(root / "d" / "a.txt", Bytes(100, 1));
    auto r = ferrule::run_command(std::string(PLINTH_TOOL) + " info " + (root / "d").string() + " --type rcpmfs 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rcpmfs (Reverse CP/MFS driver)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("40 cylinders, 1 head, 9 sectors of 512 bytes, first sector 01"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track 39 head 0: 01 02 03 04 05 06 07 08 09"), std::string::npos) << r.out;
}

}  // namespace
