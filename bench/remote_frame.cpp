// The cost of carrying one 512-byte sector over the remote-call protocol,
// without the line: packing the reply, framing it with its CRC, deframing
// and unpacking it at the client. The baseline is a memcpy of the sector.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "remote/rpc.h"
#include "remote/rpcframe.h"

using namespace plinth::rpc;

namespace {

constexpr size_t kSector = 512;

// A line that plays back what was written to it.
struct LoopLine : ByteLink {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    dsk_err_t read(unsigned char *buf, size_t n) override {
        if (bytes.size() - pos < n) return DSKE_TIMEOUT;
        std::memcpy(buf, &bytes[pos], n);
        pos += n;
        return DSKE_OK;
    }
    dsk_err_t write(const unsigned char *buf, size_t n) override {
        bytes.insert(bytes.end(), buf, buf + n);
        return DSKE_OK;
    }
};

std::vector<unsigned char> sector_data() {
    std::vector<unsigned char> s(kSector);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 13);
    return s;
}

void BM_MemcpySector(benchmark::State &state) {
    const auto src = sector_data();
    std::vector<unsigned char> dst(kSector);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kSector);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSector));
}
BENCHMARK(BM_MemcpySector);

void BM_PackAndUnpackSectorReply(benchmark::State &state) {
    const auto src = sector_data();
    std::vector<unsigned char> packet(kSector + 4), dst(kSector);
    for (auto _ : state) {
        Packer out(packet.data(), packet.size());
        out.u16(0).bytes(src.data(), kSector);
        Unpacker in(packet.data(), packet.size());
        int16_t code;
        const unsigned char *block;
        size_t n;
        in.s16(&code).bytes(&block, &n);
        std::memcpy(dst.data(), block, n);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSector));
}
BENCHMARK(BM_PackAndUnpackSectorReply);

void BM_FrameAndDeframeSectorReply(benchmark::State &state) {
    const auto src = sector_data();
    std::vector<unsigned char> packet(kSector + 4), reply(9000);
    Packer(packet.data(), packet.size()).u16(0).bytes(src.data(), kSector);
    const unsigned char request[] = {0x00, 0x69};
    for (auto _ : state) {
        // What the client reads: the server's ACK, then the framed reply.
        LoopLine line;
        line.bytes.push_back(kPktAck);
        const auto framed = frame_packet(kPktStx, packet.data(), packet.size());
        line.bytes.insert(line.bytes.end(), framed.begin(), framed.end());
        size_t len = reply.size();
        frame_call(line, request, sizeof request, reply.data(), &len);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSector));
}
BENCHMARK(BM_FrameAndDeframeSectorReply);

}  // namespace

BENCHMARK_MAIN();
