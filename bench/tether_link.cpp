// Bytes per second between two link endpoints over a local socket: plain
// data-byte packets and LocoLink two-bit transfers, each against a raw
// one-byte round trip over a socketpair in the same run. Every link byte
// costs at least one request and its answer, so the "ratio" counters say
// how many bare round trips a byte is worth.
#include "link_transfer.h"
#include "ttparsocket.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

constexpr size_t kChunk = 256;  // bytes per iteration

using Clock = std::chrono::steady_clock;

// A server and a client joined over a local socket, traces silenced. The
// client runs `peer` on its own thread until the server hangs up.
class Link {
  public:
    template <typename Peer> explicit Link(Peer peer) {
        char tmpl[] = "/tmp/bench-tether-XXXXXX";
        dir_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        path_ = dir_ + "/link";
        if (tt_open(&server_, ("unix:S:" + path_).c_str(), "parsocket")) std::abort();
        ttps_set_trace(server_, nullptr);
        client_ = std::thread([this, peer] {
            TT_PDEV client = nullptr;
            if (tt_open(&client, ("unix:C:" + path_).c_str(), "parsocket")) std::abort();
            ttps_set_trace(client, nullptr);
            peer(client);
            tt_close(&client);
        });
        uint32_t w = 0;
        if (tt_rctl_wait(server_, &w)) std::abort();  // takes the client
    }
    ~Link() {
        tt_close(&server_);  // the hangup ends the client's loop
        client_.join();
        ::rmdir(dir_.c_str());
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    TT_PDEV server() const { return server_; }

  private:
    std::string dir_, path_;
    TT_PDEV server_ = nullptr;
    std::thread client_;
};

// The baseline: one byte out and one back over a socketpair, per byte.
class RawPingPong {
  public:
    RawPingPong() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_)) std::abort();
        echo_ = std::thread([fd = fd_[1]] {
            char c;
            while (::read(fd, &c, 1) == 1 && ::write(fd, &c, 1) == 1) {}
        });
    }
    ~RawPingPong() {
        ::shutdown(fd_[0], SHUT_RDWR);
        echo_.join();
        ::close(fd_[0]);
        ::close(fd_[1]);
    }
    RawPingPong(const RawPingPong &) = delete;
    RawPingPong &operator=(const RawPingPong &) = delete;
    void run(const std::vector<uint8_t> &data) {
        for (uint8_t b : data) {
            char c = char(b);
            if (::write(fd_[0], &c, 1) != 1 || ::read(fd_[0], &c, 1) != 1) std::abort();
        }
    }

  private:
    int fd_[2];
    std::thread echo_;
};

void receive_until_hangup(TT_PDEV client) {
    uint8_t b;
    while (tt_recv_wait(client, &b) == TTERR_OK) {}
}

void receive_loco_until_hangup(TT_PDEV client) {
    std::vector<uint8_t> got;
    while (linktest::loco_slave_recv(client, got, kChunk).empty()) {}
}

void BM_RawRoundTrip(benchmark::State &state) {
    RawPingPong raw;
    const auto data = linktest::pattern(kChunk, 1);
    for (auto _ : state) raw.run(data);
    state.SetBytesProcessed(int64_t(state.iterations() * kChunk));
}

// Times `send` on the link and the raw round trips for the same bytes.
template <typename Send> void link_against_raw(benchmark::State &state, Link &link, Send send) {
    RawPingPong raw;
    const auto data = linktest::pattern(kChunk, 2);
    Clock::duration on_link{}, on_raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        send(link.server(), data);
        const auto t1 = Clock::now();
        state.PauseTiming();
        raw.run(data);
        on_raw += Clock::now() - t1;
        state.ResumeTiming();
        on_link += t1 - t0;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kChunk));
    state.counters["ratio"] = double(on_link.count()) / double(on_raw.count() ? on_raw.count() : 1);
}

void BM_DataBytePackets(benchmark::State &state) {
    Link link(receive_until_hangup);
    link_against_raw(state, link, [](TT_PDEV dev, const std::vector<uint8_t> &data) {
        for (uint8_t b : data)
            if (tt_send(dev, b)) std::abort();
    });
}

void BM_LocoLink(benchmark::State &state) {
    Link link(receive_loco_until_hangup);
    link_against_raw(state, link, [](TT_PDEV dev, const std::vector<uint8_t> &data) {
        if (!linktest::loco_master_send(dev, data).empty()) std::abort();
    });
}

BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_DataBytePackets)->UseRealTime();
BENCHMARK(BM_LocoLink)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
