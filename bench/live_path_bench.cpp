// The live path from the stream thread's hand-over (av_live) to the bytes leaving a client's AV
// socket, through the ring and the "AVDT" thread, with one and with two clients; beside it a plain
// send of the same bytes in 1024-byte pieces through a loopback socket in the same run.
//
// Per frame: the latency until the client has every whole piece of the frame (the last partial
// piece waits for the next record by design), median and 99th percentile; and the process CPU time
// per megabyte sent, which includes the "AVDT" threads' polling of an empty ring.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "loopback_bench.h"
#include "net/kel_avdt_sender.h"
#include "net/kel_encode_live.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "system/kel_ring_buf.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr int kFrames = 2000;
constexpr uint32_t kPackSizes[] = {14, 4, 9000, 3000};  // SPS, PPS and two slices of a frame

struct Frame {
    std::vector<std::vector<uint8_t>> data;
    std::vector<VENC_PACK_S> packs;
    VENC_STREAM_S stream{};
    uint32_t record_bytes = 0;
};

Frame make_frame() {
    Frame f;
    for (uint32_t size : kPackSizes) f.data.emplace_back(size, 0x5A);
    int i = 0;
    for (auto& d : f.data) {
        VENC_PACK_S p{};
        p.addr[0] = d.data();
        p.len[0] = uint32_t(d.size());
        p.nal_type = i == 0 ? H264E_NALU_SPS : H264E_NALU_IDRSLICE;
        f.packs.push_back(p);
        f.record_bytes += kAvdtHeaderSize + p.len[0];
        i++;
    }
    f.stream = {f.packs.data(), uint32_t(f.packs.size()), 0};
    return f;
}

void report(const char* what, std::vector<double>& us, double cpu, double megabytes) {
    std::sort(us.begin(), us.end());
    printf("%-22s median %8.1f us   p99 %8.1f us   CPU %8.2f ms/MB\n", what, us[us.size() / 2],
           us[us.size() * 99 / 100], cpu * 1000 / megabytes);
}

void live_path(int clients, const Frame& frame) {
    std::vector<std::unique_ptr<ClientSession>> sessions;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<LiveState*> states;
    g_dvs_server.link_state = LINK_STREAMING;
    for (int ch = 0; ch < clients; ch++) {
        Kel_RingBuf_Init(&g_avdata_rb[ch], 1048576);
        g_avdata_rb[ch].working = 1;
        g_dvs_server.chn_av[ch].auto_bitrate = 0;
        auto [server, client] = tcp_pair();
        auto s = std::make_unique<ClientSession>();
        s->av_sock = server;
        s->data_chn = s->enc_chn = ch;
        s->av_state = AV_LOGGED_IN;
        readers.push_back(std::make_unique<Reader>(client));
        Kel_Dvs_AVDT_Create(s.get());
        sessions.push_back(std::move(s));
        states.push_back(static_cast<LiveState*>(malloc(sizeof(LiveState))));
    }
    std::vector<double> us;
    AVENC_STREAM_S pair{const_cast<VENC_STREAM_S*>(&frame.stream), 1, nullptr, 0, 0};
    uint64_t sent = 0;
    double cpu0 = cpu_seconds();
    for (int i = 0; i < kFrames; i++) {
        auto t0 = Clock::now();
        for (int ch = 0; ch < clients; ch++) av_live(ch, &pair, 1, states[ch]);
        sent += frame.record_bytes;
        // A remainder of up to 1024 bytes (even exactly 1024) waits for the next record.
        for (auto& r : readers) r->WaitFor((sent - 1) / kAvdtPiece * kAvdtPiece);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double cpu = cpu_seconds() - cpu0;
    char what[32];
    snprintf(what, sizeof what, "live path, %d client%s", clients, clients > 1 ? "s" : "");
    report(what, us, cpu, double(sent) * clients / 1e6);
    for (auto& s : sessions) {
        s->av_state = AV_CLOSING;
        { std::scoped_lock wait(s->lock); }
        close(s->av_sock);
    }
    for (LiveState* st : states) free(st);
}

void plain_copy(const Frame& frame) {
    auto [server, client] = tcp_pair();
    Reader reader(client);
    std::vector<uint8_t> bytes;
    for (const auto& d : frame.data) {
        bytes.insert(bytes.end(), kAvdtHeaderSize, 0);
        bytes.insert(bytes.end(), d.begin(), d.end());
    }
    std::vector<double> us;
    uint64_t sent = 0;
    double cpu0 = cpu_seconds();
    for (int i = 0; i < kFrames; i++) {
        auto t0 = Clock::now();
        for (size_t at = 0; at < bytes.size(); at += kAvdtPiece)
            send(server, bytes.data() + at, std::min<size_t>(kAvdtPiece, bytes.size() - at), 0);
        sent += bytes.size();
        reader.WaitFor(sent);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double cpu = cpu_seconds() - cpu0;
    report("plain loopback send", us, cpu, double(sent) / 1e6);
    close(server);
}
}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Frame frame = make_frame();
    printf("%d frames of %u record bytes (%zu packs)\n", kFrames, frame.record_bytes, frame.packs.size());
    plain_copy(frame);
    live_path(1, frame);
    live_path(2, frame);
    return 0;
}
