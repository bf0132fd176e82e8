// comhost serving one end of a socat pseudo-terminal pair, the library's
// remote driver on the other: what a user with a null-modem cable has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plinth.h"
#include "remote/rpc.h"
#include "remote/rpcframe.h"
#include "remote/serialport.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

namespace {

// A child process started with fork/exec; stopped by its own pid.
class Child {
  public:
    // Starts argv[0] with the given arguments in folder `cwd` (empty: ours);
    // its standard error is kept.
    explicit Child(std::vector<std::string> args, const std::string &cwd = "") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 2);
            if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
            ::close(fds[0]);
            ::close(fds[1]);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        err_ = fds[0];
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        stop();
        if (err_ >= 0) ::close(err_);
    }
    void stop() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
        }
    }
    // Exit status, or -1 when it has not ended within `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exited_) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(10ms);
        }
        drain();
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // Waits until its standard error holds `text`.
    bool wait_for(const std::string &text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (drain(), stderr_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    const std::string &errors() {
        drain();
        return stderr_;
    }

  private:
    void drain() {
        char buf[512];
        ssize_t n;
        while (err_ >= 0 && (n = ::read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, size_t(n));
    }
    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string stderr_;
};

class SerialPair : public ::testing::Test {
  protected:
    fs::path dir;
    std::string near, far;  // the client's end and comhost's end
    std::unique_ptr<Child> socat, comhost;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("comhost-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        near = (dir / "near").string();
        far = (dir / "far").string();
        socat = std::make_unique<Child>(
            std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far});
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!(fs::exists(near) && fs::exists(far)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(near) && fs::exists(far)) << "socat made no pty pair";
    }
    void TearDown() override {
        comhost.reset();
        socat.reset();
        fs::remove_all(dir);
    }
    // comhost started in the test's folder, which it then serves.
    void start_comhost(const std::string &speed = ",115200", std::vector<std::string> options = {}) {
        std::vector<std::string> args{COMHOST};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(far + speed);
        comhost = std::make_unique<Child>(args, dir.string());
        ASSERT_TRUE(comhost->wait_for("comhost launched\n", 5s)) << comhost->errors();
    }
    std::string remote_name(const std::string &rest) const { return "serial:" + near + ",115200," + rest; }
    std::string path(const char *name) const { return (dir / name).string(); }
};

// Writes a small disc of `type` with a distinct byte pattern in each sector.
void make_image(const std::string &file, const char *type, const DSK_GEOMETRY &g) {
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, file.c_str(), type, nullptr), DSKE_OK);
    DSK_GEOMETRY fg = g;
    Bytes data(g.dg_secsize);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c) {
        ASSERT_EQ(dsk_ptrack_autoformat(dsk, &fg, c, 0, 0xE5), DSKE_OK);
        for (dsk_psect_t s = 0; s < g.dg_sectors; ++s) {
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(c * 31 + s * 7 + i);
            ASSERT_EQ(dsk_pwrite(dsk, &g, data.data(), c, 0, s + g.dg_secbase), DSKE_OK);
        }
    }
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
}

bool same(const DSK_GEOMETRY &a, const DSK_GEOMETRY &b) {
    return a.dg_sidedness == b.dg_sidedness && a.dg_cylinders == b.dg_cylinders && a.dg_heads == b.dg_heads &&
           a.dg_sectors == b.dg_sectors && a.dg_secbase == b.dg_secbase && a.dg_secsize == b.dg_secsize &&
           a.dg_datarate == b.dg_datarate && a.dg_rwgap == b.dg_rwgap && a.dg_fmtgap == b.dg_fmtgap &&
           a.dg_fm == b.dg_fm && a.dg_nomulti == b.dg_nomulti && a.dg_noskip == b.dg_noskip;
}

Bytes file_bytes(const std::string &name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST_F(SerialPair, ForwardedCallsAgreeWithLocalCalls) {
    DSK_GEOMETRY g;
    ASSERT_EQ(dsk_std_format(&g, FMT_180K, nullptr, nullptr), DSKE_OK);
    g.dg_cylinders = 6;  // enough tracks to show the addressing, quick on the line
    struct Case {
        const char *type;
        const char *named;  // the type named in the disc name, or null to detect
    };
    for (const Case c : {Case{"raw", "raw"}, Case{"dsk", nullptr}, Case{"edsk", nullptr}}) {
        SCOPED_TRACE(c.type);
        const std::string local = path("local.img"), served = path("served.img");
        make_image(local, c.type, g);
        fs::copy_file(local, served, fs::copy_options::overwrite_existing);
        start_comhost();

        DSK_PDRIVER ld = nullptr, rd = nullptr;
        ASSERT_EQ(dsk_open(&ld, local.c_str(), c.type, nullptr), DSKE_OK);
        const std::string name = remote_name(served + (c.named ? std::string(",") + c.named : ""));
        ASSERT_EQ(dsk_open(&rd, name.c_str(), nullptr, nullptr), DSKE_OK);
        EXPECT_STREQ(dsk_driver_name(rd), "remote");
        dsk_option_set(rd, "REMOTE:TIMEOUT", 10000);

        DSK_GEOMETRY lg{}, rg{};
        EXPECT_EQ(dsk_getgeom(rd, &rg), dsk_getgeom(ld, &lg));
        EXPECT_TRUE(same(lg, rg));
        Bytes lb(g.dg_secsize), rb(g.dg_secsize);
        for (dsk_pcyl_t cyl = 0; cyl <= g.dg_cylinders; ++cyl)  // one cylinder past the end too
            for (dsk_psect_t s = 0; s <= g.dg_sectors + 1; ++s) {
                SCOPED_TRACE(std::to_string(cyl) + "/" + std::to_string(s));
                lb.assign(lb.size(), 0);
                rb.assign(rb.size(), 0);
                ASSERT_EQ(dsk_pread(rd, &g, rb.data(), cyl, 0, s), dsk_pread(ld, &g, lb.data(), cyl, 0, s));
                ASSERT_EQ(rb, lb);
            }
        Bytes lt(g.dg_secsize * g.dg_sectors), rt(lt.size());
        EXPECT_EQ(dsk_ptread(rd, &g, rt.data(), 2, 0), dsk_ptread(ld, &g, lt.data(), 2, 0));
        EXPECT_EQ(rt, lt);
        EXPECT_EQ(dsk_xtread(rd, &g, rt.data(), 3, 0, 3, 0), dsk_xtread(ld, &g, lt.data(), 3, 0, 3, 0));
        EXPECT_EQ(rt, lt);
        int ldel = 0, rdel = 0;
        EXPECT_EQ(dsk_xread(rd, &g, rb.data(), 1, 0, 1, 0, 3, 512, &rdel),
                  dsk_xread(ld, &g, lb.data(), 1, 0, 1, 0, 3, 512, &ldel));
        EXPECT_EQ(rb, lb);
        EXPECT_EQ(rdel, ldel);
        DSK_FORMAT lid{}, rid{};
        EXPECT_EQ(dsk_psecid(rd, &g, 1, 0, &rid), dsk_psecid(ld, &g, 1, 0, &lid));
        EXPECT_EQ(std::memcmp(&lid, &rid, sizeof lid), 0);
        unsigned char lst = 0, rst = 0;
        EXPECT_EQ(dsk_drive_status(rd, &g, 0, &rst), dsk_drive_status(ld, &g, 0, &lst));
        EXPECT_EQ(rst, lst);
        EXPECT_EQ(dsk_pseek(rd, &g, 40, 0), dsk_pseek(ld, &g, 40, 0));
        char *lopt = nullptr, *ropt = nullptr;
        for (int i = 0; i < 4; ++i) {
            const dsk_err_t le = dsk_option_name(ld, i, &lopt), re = dsk_option_name(rd, i, &ropt);
            EXPECT_EQ(re, le);
            EXPECT_EQ(std::string(ropt ? ropt : "-"), std::string(lopt ? lopt : "-"));
        }

        // Changes made both ways leave the same file.
        Bytes w(g.dg_secsize, 0x6B);
        EXPECT_EQ(dsk_pwrite(rd, &g, w.data(), 4, 0, 2), dsk_pwrite(ld, &g, w.data(), 4, 0, 2));
        EXPECT_EQ(dsk_xwrite(rd, &g, w.data(), 4, 0, 4, 0, 5, 512, 0),
                  dsk_xwrite(ld, &g, w.data(), 4, 0, 4, 0, 5, 512, 0));
        DSK_GEOMETRY lf = g, rf = g;
        EXPECT_EQ(dsk_ptrack_autoformat(rd, &rf, 5, 0, 0xF6), dsk_ptrack_autoformat(ld, &lf, 5, 0, 0xF6));
        EXPECT_TRUE(same(lf, rf));
        EXPECT_EQ(dsk_set_comment(rd, "via the line"), DSKE_OK);
        EXPECT_EQ(dsk_set_comment(ld, "via the line"), DSKE_OK);
        EXPECT_EQ(dsk_close(&rd), DSKE_OK);
        EXPECT_EQ(dsk_close(&ld), DSKE_OK);
        EXPECT_EQ(file_bytes(served), file_bytes(local));

        // The last close ends the service, after its reply.
        EXPECT_EQ(comhost->wait(5s), 0) << comhost->errors();
        const std::string said = comhost->errors();
        EXPECT_EQ(said.rfind("comhost launched\n", 0), 0u) << said;
        EXPECT_TRUE(said.ends_with("comhost terminating\n")) << said;
    }
}

TEST_F(SerialPair, ACommentTravelsBothWays) {
    // APRIDISK images keep a comment in the file.
    const std::string img = path("c.dsk");
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 1;
    make_image(img, "apridisk", g);
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, img.c_str(), "apridisk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_set_comment(dsk, "first"), DSKE_OK);
    dsk_pwrite(dsk, &g, Bytes(512).data(), 0, 0, 1);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);

    start_comhost();
    const std::string name = remote_name(img + ",apridisk");
    ASSERT_EQ(dsk_open(&dsk, name.c_str(), "remote", nullptr), DSKE_OK);
    char *comment = nullptr;
    ASSERT_EQ(dsk_get_comment(dsk, &comment), DSKE_OK);
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "first");
    EXPECT_EQ(dsk_set_comment(dsk, "second"), DSKE_OK);
    dsk_pwrite(dsk, &g, Bytes(512).data(), 0, 0, 1);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(comhost->wait(5s), 0);

    ASSERT_EQ(dsk_open(&dsk, img.c_str(), "apridisk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_get_comment(dsk, &comment), DSKE_OK);
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "second");
    dsk_close(&dsk);
}

TEST_F(SerialPair, ADroppedLineTimesOut) {
    const std::string img = path("d.img");
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 1;
    make_image(img, "raw", g);
    start_comhost();
    DSK_PDRIVER dsk = nullptr;
    const std::string name = remote_name(img + ",raw");
    ASSERT_EQ(dsk_open(&dsk, name.c_str(), nullptr, nullptr), DSKE_OK);
    ASSERT_EQ(dsk_option_set(dsk, "REMOTE:TIMEOUT", 500), DSKE_OK);
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);

    comhost->stop();  // the far end falls silent
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    socat->stop();  // the line itself goes
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
}

TEST_F(SerialPair, GarbageFramesDoNotStopTheServer) {
    const std::string img = path("g.img");
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 1;
    make_image(img, "raw", g);
    start_comhost();
    {
        const int fd = plinth::rpc::open_port(near.c_str(), {115200, false}, nullptr);
        ASSERT_GE(fd, 0);
        plinth::rpc::PortLink line(fd, 3000);
        using namespace plinth::rpc;
        const Bytes unknown = {0x00, 0x6A};  // 106 is no call
        Bytes damaged = frame_packet(kPktSoh, unknown.data(), unknown.size());
        damaged[3] ^= 0x40;
        Bytes noise = {0x00, 0xFF, 0x55, kPktStx, kPktAck};
        noise.insert(noise.end(), damaged.begin(), damaged.end());
        noise.insert(noise.end(), {kPktSoh, 0xFF, 0xF0});  // more than comhost's buffer
        ASSERT_EQ(line.write(noise.data(), noise.size()), DSKE_OK);
        unsigned char answers[2];
        ASSERT_EQ(line.read(answers, 2), DSKE_OK);
        EXPECT_EQ(answers[0], kPktNak);
        EXPECT_EQ(answers[1], kPktNak);
        // A whole frame of an unknown call is answered with the error alone.
        Bytes reply(16);
        size_t len = reply.size();
        ASSERT_EQ(frame_call(line, unknown.data(), unknown.size(), reply.data(), &len), DSKE_OK);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + long(len)), (Bytes{0xFF, 0xE2}));
        ::close(fd);
    }
    DSK_PDRIVER dsk = nullptr;
    const std::string name = remote_name(img);
    ASSERT_EQ(dsk_open(&dsk, name.c_str(), nullptr, nullptr), DSKE_OK);
    Bytes buf(512);
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 2), DSKE_OK);
    EXPECT_EQ(buf[0], uint8_t(7));
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(comhost->wait(5s), 0);
}

TEST_F(SerialPair, UnlistedCallsStayLocalUntilTesting) {
    // A scripted server on a pseudo-terminal of our own: it lists only open,
    // close, read and getgeom, and knows no other call.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // Until a slave is open the master reads as a hung-up line.
    const int hold = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(hold, 0);
    {  // raw mode on our side too, so no byte is translated
        struct termios t {};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    std::vector<uint16_t> seen;
    std::string comment_back = "?";
    std::jthread server([&] {
        using namespace plinth::rpc;
        PortLink line(master, 5000);
        Bytes req(9000);
        for (;;) {
            size_t len = 0;
            if (frame_receive(line, req.data(), req.size(), &len) || len < 2) return;
            const uint16_t code = uint16_t(req[0] << 8 | req[1]);
            seen.push_back(code);
            Bytes reply;
            switch (code) {
                case RPCF_OPEN: reply = {0, 0, 0, 0, 0, 5}; break;
                case RPCF_PROPERTIES: reply = {0, 0, 0, 4, 0, 101, 0, 103, 0, 105, 0, 121, 0, 2, 'S', 0}; break;
                case RPCF_GET_COMMENT: reply = {0, 0, 0, 6, 'h', 'e', 'l', 'l', 'o', 0}; break;
                case RPCF_SET_COMMENT:
                    comment_back.assign(reinterpret_cast<char *>(&req[8]));
                    reply = {0, 0};
                    break;
                case RPCF_CLOSE: reply = {0, 0}; break;
                default: reply = {0xFF, 0xE2};
            }
            frame_send(line, reply.data(), reply.size());
            if (code == RPCF_CLOSE) return;
        }
    });
    DSK_PDRIVER dsk = nullptr;
    const std::string name = "serial:" + slave;  // 9600 bit/s, no handshake, empty file name
    ASSERT_EQ(dsk_open(&dsk, name.c_str(), "remote", nullptr), DSKE_OK);
    char *comment = nullptr;
    ASSERT_EQ(dsk_get_comment(dsk, &comment), DSKE_OK);
    EXPECT_STREQ(comment, "hello");
    int testing = -1;
    EXPECT_EQ(dsk_option_get(dsk, "REMOTE:TESTING", &testing), DSKE_OK);
    EXPECT_EQ(testing, 0);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    Bytes buf(512);
    const size_t before = seen.size();
    EXPECT_EQ(dsk_pwrite(dsk, &g, buf.data(), 0, 0, 1), DSKE_UNSUPPORTED);
    EXPECT_EQ(seen.size(), before);
    EXPECT_EQ(dsk_option_set(dsk, "REMOTE:TESTING", 1), DSKE_OK);
    EXPECT_EQ(dsk_pwrite(dsk, &g, buf.data(), 0, 0, 1), DSKE_RPC_UNKNOWN_FUNCTION);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
    server.join();
    ::close(hold);
    ::close(master);
    EXPECT_EQ(seen, (std::vector<uint16_t>{101, 139, 140, 108, 141, 103}));
    EXPECT_EQ(comment_back, "hello");
}

TEST(RemoteNames, OnlyTheSerialPrefixIsTaken) {
    struct Case {
        const char *name;
        dsk_err_t want;
    };
    const Case cases[] = {
        {"serialx:/dev/null", DSKE_REJECTED},
        {"Serial:/dev/null", DSKE_REJECTED},
        {"serial", DSKE_REJECTED},
        {"serial:/nonexistent/port,9600,a.dsk", DSKE_SYSTEM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DSK_PDRIVER dsk = nullptr;
        EXPECT_EQ(dsk_open(&dsk, c.name, "remote", nullptr), c.want);
        EXPECT_EQ(dsk, nullptr);
    }
}

TEST(RemoteNames, SpeedFieldSetsRateAndHandshake) {
    struct Case {
        const char *field;
        int baud;
        bool crtscts;
    };
    const Case cases[] = {
        {"19200", 19200, true},
        {"19200-crtscts", 19200, false},
        {"19200+crtscts", 19200, true},
        {"19200-crtscts+crtscts", 19200, true},
        {"9600,disc.dsk,-crtscts", 9600, true},  // the field ends at its comma
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        const plinth::rpc::PortSpeed s = plinth::rpc::parse_speed(c.field);
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.crtscts, c.crtscts);
    }
}

// What a Win32 port is given (DCB and COMMTIMEOUTS): handshake as the speed
// field says, everything else the same for every port.
TEST(RemoteNames, CommSettingsFollowTheSpeedField) {
    using plinth::rpc::RtsControl;
    struct Case {
        plinth::rpc::PortSpeed speed;
        int read_constant;
        uint32_t baud;
        bool cts;
        RtsControl rts;
        uint32_t read_wait;
    };
    const Case cases[] = {
        {{}, 0, 9600, false, RtsControl::DISABLE, 300000},  // comhost COM1: no speed field
        {plinth::rpc::parse_speed("19200"), 0, 19200, true, RtsControl::HANDSHAKE, 300000},
        {plinth::rpc::parse_speed("19200-crtscts"), 0, 19200, false, RtsControl::DISABLE, 300000},
        {plinth::rpc::parse_speed("junk"), 2500, 0, true, RtsControl::HANDSHAKE, 2500},  // REMOTE:TIMEOUT
    };
    for (const Case &c : cases) {
        const plinth::rpc::CommSettings s = plinth::rpc::comm_settings(c.speed, c.read_constant);
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.cts_flow, c.cts);
        EXPECT_EQ(s.rts, c.rts);
        EXPECT_EQ(s.read_constant, c.read_wait);
        EXPECT_TRUE(s.binary);
        EXPECT_FALSE(s.parity_check);
        EXPECT_EQ(s.byte_size, 8);
        EXPECT_EQ(s.parity + s.stop_bits + s.read_interval, 0u);
        EXPECT_EQ(s.read_per_byte, 1000u);
        EXPECT_EQ(s.write_per_byte, 1000u);
        EXPECT_EQ(s.write_constant, 30000u);
    }
}

TEST(ComhostCommandLine, MisuseEndsWithStatusTwoAndAMissingPortWithOne) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{COMHOST},
                                                 {COMHOST, "--bogus", "/dev/null"},
                                                 {COMHOST, "a,9600", "b,9600"},
                                                 {COMHOST, "--root"}}) {
        Child c(args);
        EXPECT_EQ(c.wait(5s), 2);
        EXPECT_TRUE(c.errors().find(std::string("Syntax: ") + COMHOST + " port,speed\n") != std::string::npos)
            << c.errors();
    }
    {
        Child c({COMHOST, "--root", "/nonexistent/folder", "/dev/null"});
        EXPECT_EQ(c.wait(5s), 1);
        EXPECT_EQ(c.errors(), "comhost: /nonexistent/folder: not a folder\n");
    }
    {
        Child c({COMHOST, "/nonexistent/ttyS9,19200"});
        EXPECT_EQ(c.wait(5s), 1);
        EXPECT_EQ(c.errors(), "comhost error: No such file or directory\n");
    }
}

// A stranger on the line reaches the images under the folder comhost serves,
// and nothing else: no system file, no way up, no link out, no other line.
TEST_F(SerialPair, ServesOnlyTheFolderItIsGiven) {
    DSK_GEOMETRY g;
    ASSERT_EQ(dsk_std_format(&g, FMT_180K, nullptr, nullptr), DSKE_OK);
    g.dg_cylinders = 2;
    fs::create_directories(dir / "sub");
    make_image(path("sub/in.img"), "raw", g);
    const fs::path outside = dir.string() + "-outside";
    fs::create_directories(outside);
    make_image((outside / "out.img").string(), "raw", g);
    const Bytes before = file_bytes((outside / "out.img").string());
    fs::create_symlink(outside / "out.img", dir / "link.img");
    fs::create_symlink(outside, dir / "way-out");
    start_comhost();

    // Inside, by a relative name and through ".." that stays inside.
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, remote_name("sub/../sub/in.img,raw").c_str(), nullptr, nullptr), DSKE_OK);
    Bytes w(512, 0x5A), r(512);
    EXPECT_EQ(dsk_pwrite(dsk, &g, w.data(), 1, 0, 3), DSKE_OK);
    EXPECT_EQ(dsk_pread(dsk, &g, r.data(), 1, 0, 3), DSKE_OK);
    EXPECT_EQ(r, w);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
    ASSERT_EQ(comhost->wait(5s), 0) << comhost->errors();

    start_comhost();
    const std::string up = "../" + outside.filename().string() + "/out.img";
    for (const std::string &name :
         {std::string("/etc/passwd"), up, std::string("/proc/self/environ"), std::string("link.img"),
          std::string("way-out/out.img"), (outside / "out.img").string(), std::string("serial:/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dsk_open(&dsk, remote_name(name + ",raw").c_str(), nullptr, nullptr), DSKE_ACCESS_DENIED);
        EXPECT_EQ(dsk_creat(&dsk, remote_name(name + ",raw").c_str(), "remote", nullptr), DSKE_ACCESS_DENIED);
        EXPECT_NE(comhost->errors().find("comhost: refused " + name + ":"), std::string::npos) << comhost->errors();
    }
    EXPECT_EQ(dsk_creat(&dsk, remote_name("../escaped.img,raw").c_str(), "remote", nullptr), DSKE_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escaped.img"));
    EXPECT_EQ(file_bytes((outside / "out.img").string()), before);
    // A new image inside is made where it was asked for.
    ASSERT_EQ(dsk_creat(&dsk, remote_name("new.img,raw").c_str(), "remote", nullptr), DSKE_OK);
    EXPECT_EQ(dsk_pwrite(dsk, &g, w.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(fs::file_size(dir / "new.img"), 512u);
    EXPECT_EQ(comhost->wait(5s), 0) << comhost->errors();
    fs::remove_all(outside);
}

TEST_F(SerialPair, ReadOnlyRefusesEveryChange) {
    DSK_GEOMETRY g;
    ASSERT_EQ(dsk_std_format(&g, FMT_180K, nullptr, nullptr), DSKE_OK);
    g.dg_cylinders = 2;
    make_image(path("ro.img"), "raw", g);
    const Bytes before = file_bytes(path("ro.img"));
    start_comhost(",115200", {"--read-only"});

    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, remote_name("ro.img,raw").c_str(), nullptr, nullptr), DSKE_OK);
    Bytes w(512, 0x5A), r(512);
    EXPECT_EQ(dsk_pread(dsk, &g, r.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(dsk_pwrite(dsk, &g, w.data(), 0, 0, 1), DSKE_READ_ONLY);
    DSK_GEOMETRY fg = g;
    EXPECT_EQ(dsk_ptrack_autoformat(dsk, &fg, 1, 0, 0xE5), DSKE_READ_ONLY);
    unsigned char st = 0;
    EXPECT_EQ(dsk_drive_status(dsk, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st & 0x40, 0x40);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(comhost->wait(5s), 0) << comhost->errors();
    EXPECT_NE(comhost->errors().find("comhost: refused a sector write: the server is read-only"), std::string::npos);

    start_comhost(",115200", {"--read-only"});
    EXPECT_EQ(dsk_creat(&dsk, remote_name("new.img,raw").c_str(), "remote", nullptr), DSKE_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(dir / "new.img"));
    EXPECT_EQ(file_bytes(path("ro.img")), before);
}

TEST(ComhostCommandLine, HelpAndVersionGoToStandardOutput) {
    for (const char *opt : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(opt);
        const std::string cmd = std::string(COMHOST) + " " + opt + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE *)> p(::popen(cmd.c_str(), "r"), ::pclose);
        ASSERT_TRUE(p);
        std::string out;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
        const int status = ::pclose(p.release());
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(out.find(opt == std::string("--version") ? "comhost (Ferrule) " : "--read-only"), std::string::npos)
            << out;
    }
}
