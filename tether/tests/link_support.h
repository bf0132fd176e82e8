// Test support for the link library: temporary directories, and a peer that
// plays the far end of a socket link packet by packet.
#pragma once
#include <tether.h>

#include "link_transfer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_text(const std::string &name);

// A TCP port on 127.0.0.1 that nobody was listening on a moment ago.
int free_tcp_port();

struct Packet {
    uint8_t type;
    uint32_t value;
    bool operator==(const Packet &) const = default;
};

// Writes one packet in the link's wire form; false when the write fails.
bool write_packet(int fd, uint8_t type, uint32_t value);
// Reads one packet within `ms` milliseconds; false on timeout or end of file.
bool read_packet(int fd, Packet &p, int ms = 5000);

// The far end of a socketpair, served by a thread: every packet it reads is
// recorded, and requests are answered by `respond` (a result 0 by default).
class ScriptedPeer {
  public:
    using Responder = std::function<void(int fd, const Packet &)>;
    explicit ScriptedPeer(int fd);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    void set_responder(Responder r);
    void send(uint8_t type, uint32_t value) { write_packet(fd_, type, value); }
    // Waits (5 s at most) until `n` packets have been recorded; all of them.
    std::vector<Packet> wait_for(size_t n);
    // Forgets what was recorded so far.
    void clear();
    // Closes the peer's end, as a program that goes away.
    void hang_up();
    int fd() const { return fd_; }

  private:
    void run();
    int fd_;
    bool stop_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Packet> seen_;
    Responder respond_;
    std::thread thread_;
};

// A device connected to a scripted peer over a socketpair, tracing nowhere.
struct PeerLink {
    PeerLink();
    ~PeerLink();
    TT_PDEV dev = nullptr;
    std::unique_ptr<ScriptedPeer> peer;
};

}  // namespace linktest
