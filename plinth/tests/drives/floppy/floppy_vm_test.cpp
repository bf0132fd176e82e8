// The floppy driver against a real kernel: boot the installed Linux kernel
// under QEMU with a 1.44 MB image as drive A and a 720 KB image as drive B,
// run floppy_guest on each drive from a tiny initramfs, then check on this
// side that the image files hold exactly what the guest wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>
#include <ferrule/le.h>

#include "pattern.h"

namespace fs = std::filesystem;

namespace {

struct Disc {
    unsigned cyls, heads, sectors;
    uint8_t cluster, media, fat_sectors;
    uint16_t root_entries;
    const char *device;
};

constexpr Disc kDiscs[] = {
    {80, 2, 18, 1, 0xF0, 9, 224, "/dev/fd0"},
    {80, 2, 9, 2, 0xF9, 3, 112, "/dev/fd1"},
};

size_t offset_of(const Disc &d, unsigned c, unsigned h, unsigned s) {
    return ((size_t(c) * d.heads + h) * d.sectors + (s - 1)) * 512;
}

// The pattern everywhere, with a DOS boot sector over the start of sector 0
// so the library can work out the geometry.
std::vector<uint8_t> make_image(const Disc &d) {
    std::vector<uint8_t> img(size_t(d.cyls) * d.heads * d.sectors * 512);
    for (unsigned c = 0; c < d.cyls; ++c)
        for (unsigned h = 0; h < d.heads; ++h)
            for (unsigned s = 1; s <= d.sectors; ++s)
                for (size_t i = 0; i < 512; ++i) img[offset_of(d, c, h, s) + i] = floppytest::image_byte(c, h, s, i);
    uint8_t *b = img.data();
    std::fill(b, b + 62, 0);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "FERRULE ", 8);
    ferrule::put_le16(b + 11, 512);
    b[13] = d.cluster;
    ferrule::put_le16(b + 14, 1);
    b[16] = 2;
    ferrule::put_le16(b + 17, d.root_entries);
    ferrule::put_le16(b + 19, uint16_t(d.cyls * d.heads * d.sectors));
    b[21] = d.media;
    ferrule::put_le16(b + 22, d.fat_sectors);
    ferrule::put_le16(b + 24, uint16_t(d.sectors));
    ferrule::put_le16(b + 26, uint16_t(d.heads));
    b[510] = 0x55, b[511] = 0xAA;
    return img;
}

// An initramfs is a "newc" cpio archive: a text header of hex fields before
// each name and body, both padded to four bytes.
class Cpio {
  public:
    void dir(const std::string &name) { entry(name, 040755, {}); }
    void file(const std::string &name, const std::vector<uint8_t> &body) { entry(name, 0100755, body); }
    std::vector<uint8_t> finish() {
        entry("TRAILER!!!", 0, {});
        return std::move(out_);
    }

  private:
    void entry(const std::string &name, unsigned mode, const std::vector<uint8_t> &body) {
        char head[111];
        std::snprintf(head, sizeof head, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ++ino_, mode,
                      0u, 0u, 1u, 0u, body.size(), 0u, 0u, 0u, 0u, name.size() + 1, 0u);
        out_.insert(out_.end(), head, head + 110);
        out_.insert(out_.end(), name.begin(), name.end());
        out_.push_back(0);
        pad();
        out_.insert(out_.end(), body.begin(), body.end());
        pad();
    }
    void pad() { out_.resize((out_.size() + 3) & ~size_t(3), 0); }
    std::vector<uint8_t> out_;
    unsigned ino_ = 0;
};

bool readable(const fs::path &p) { return ::access(p.c_str(), R_OK) == 0; }

std::string find_program(const char *name) {
    auto r = ferrule::run_command(std::string("command -v ") + name + " 2>/dev/null");
    if (r.status != 0) return {};
    while (!r.out.empty() && (r.out.back() == '\n')) r.out.pop_back();
    return r.out;
}

// A kernel we may read, with the floppy module built for it.
bool find_kernel(fs::path &kernel, fs::path &module) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/boot", ec)) {
        const std::string name = e.path().filename();
        if (name.rfind("vmlinuz-", 0) != 0) continue;
        const fs::path mod = fs::path("/lib/modules") / name.substr(8) / "kernel/drivers/block/floppy.ko";
        for (const char *ext : {"", ".xz", ".zst"}) {
            fs::path m = mod;
            m += ext;
            if (readable(e.path()) && readable(m)) {
                kernel = e.path();
                module = m;
                return true;
            }
        }
    }
    return false;
}

// Debian builds the floppy module without the raw-command request; such a
// kernel answers every command with EOPNOTSUPP.
bool has_raw_commands(const fs::path &kernel) {
    std::vector<uint8_t> config;
    const std::string name = "/boot/config-" + kernel.filename().string().substr(8);
    if (!ferrule::read_file(name, config)) return true;  // unknown: let the guest tell
    const std::string text(config.begin(), config.end());
    return text.find("CONFIG_BLK_DEV_FD_RAWCMD=y") != std::string::npos;
}

bool load_module(const fs::path &path, std::vector<uint8_t> &out) {
    const std::string p = path.string();
    if (p.ends_with(".ko")) return ferrule::read_file(p, out);
    const char *tool = p.ends_with(".xz") ? "xz -dc " : "zstd -dcq ";
    auto r = ferrule::run_command(tool + p);
    out.assign(r.out.begin(), r.out.end());
    return r.status == 0 && !out.empty();
}

TEST(FloppyKernel, ReadsFormatsAndWritesDrivesUnderQemu) {
    const std::string qemu = find_program("qemu-system-x86_64");
    const std::string busybox = readable("/bin/busybox") ? "/bin/busybox" : find_program("busybox");
    fs::path kernel, module;
    if (qemu.empty()) GTEST_SKIP() << "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)";
    if (busybox.empty()) GTEST_SKIP() << "busybox is not installed (Debian package busybox-static)";
    if (!find_kernel(kernel, module))
        GTEST_SKIP() << "no readable /boot/vmlinuz-* with its floppy module (Debian package linux-image-amd64)";

    const fs::path dir = fs::path(FERRULE_BINARY_DIR) / "plinth/tests/drives/floppy/vm";
    if (!has_raw_commands(kernel)) {
        const std::string version = kernel.filename().string().substr(8);
        auto built = ferrule::run_command("sh " FERRULE_SOURCE_DIR "/plinth/tests/drives/floppy/build_module.sh " +
                                          version + " " + (dir.parent_path() / "module").string());
        while (!built.out.empty() && built.out.back() == '\n') built.out.pop_back();
        if (built.status != 0)
            GTEST_SKIP() << kernel << " has its floppy module built without CONFIG_BLK_DEV_FD_RAWCMD,"
                         << " and no module with it could be built";
        module = built.out;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);

    std::vector<std::vector<uint8_t>> images;
    std::string script = "#!/bin/busybox sh\n"
                         "/bin/busybox mount -t devtmpfs dev /dev\n"
                         "/bin/busybox insmod /floppy.ko\n";
    for (size_t i = 0; i < std::size(kDiscs); ++i) {
        const Disc &d = kDiscs[i];
        images.push_back(make_image(d));
        ASSERT_TRUE(ferrule::write_file_atomic((dir / ("drive" + std::to_string(i) + ".img")).string(), images.back()));
        script += "/floppy_guest " + std::string(d.device) + " " + std::to_string(d.cyls) + " " +
                  std::to_string(d.heads) + " " + std::to_string(d.sectors) + "\n";
    }
    script += "/bin/busybox poweroff -f\n";

    std::vector<uint8_t> bb, guest, mod;
    ASSERT_TRUE(ferrule::read_file(busybox, bb));
    ASSERT_TRUE(ferrule::read_file(FLOPPY_GUEST, guest)) << FLOPPY_GUEST;
    ASSERT_TRUE(load_module(module, mod)) << module;
    Cpio cpio;
    for (const char *d : {"bin", "dev", "proc", "sys"}) cpio.dir(d);
    cpio.file("bin/busybox", bb);
    cpio.file("floppy.ko", mod);
    cpio.file("floppy_guest", guest);
    cpio.file("init", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "initramfs.cpio").string(), cpio.finish()));

    // A hard time-out: a guest that hangs must not hang the test run. The
    // guest boots in seconds under software emulation; KVM inside another
    // virtual machine can stall at kernel start, so it is used only on request.
    const char *accel = std::getenv("FERRULE_QEMU_ACCEL");
    const std::string cmd =
        "timeout -k 5 150 " + qemu + " -machine pc -accel " + (accel ? accel : "tcg") +
        " -m 256 -nographic -no-reboot -kernel " + kernel.string() + " -initrd " + (dir / "initramfs.cpio").string() +
        " -append 'console=ttyS0 panic=-1 loglevel=3'"
        " -drive if=floppy,index=0,format=raw,file=" +
        (dir / "drive0.img").string() + " -drive if=floppy,index=1,format=raw,file=" + (dir / "drive1.img").string() +
        " </dev/null 2>&1";
    const auto run = ferrule::run_command(cmd);
    bool all_passed = true;
    for (const Disc &d : kDiscs) {
        const bool passed = run.out.find(std::string("RESULT ") + d.device + " PASS") != std::string::npos;
        EXPECT_TRUE(passed) << d.device;
        all_passed = all_passed && passed;
    }
    if (!all_passed) std::printf("%s\n(status %d)\n", run.out.c_str(), run.status);
    // What the guest noted about the emulated controller's own limits.
    for (size_t at = run.out.find("\nnote "); at != std::string::npos; at = run.out.find("\nnote ", at + 1))
        std::printf("%s\n", run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1).c_str());
    ASSERT_TRUE(all_passed);

    // What the guest formatted and wrote reached the image; nothing else moved.
    for (size_t i = 0; i < std::size(kDiscs); ++i) {
        const Disc &d = kDiscs[i];
        std::vector<uint8_t> after;
        ASSERT_TRUE(ferrule::read_file((dir / ("drive" + std::to_string(i) + ".img")).string(), after));
        ASSERT_EQ(after.size(), images[i].size());
        std::vector<uint8_t> expected = images[i];
        for (unsigned s = 1; s <= d.sectors; ++s)
            for (size_t b = 0; b < 512; ++b)
                expected[offset_of(d, d.cyls - 1, 1, s) + b] = floppytest::written_byte(d.cyls - 1, 1, s, b);
        size_t diff = 0;
        while (diff < after.size() && after[diff] == expected[diff]) ++diff;
        EXPECT_EQ(diff, after.size()) << d.device << ": first difference at byte " << diff;
    }
}

}  // namespace
