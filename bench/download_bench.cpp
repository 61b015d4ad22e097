// A client's download of a recorded file: the real download thread writes the file as records into
// the ring, the real "AVDT" thread sends them in 1024-byte pieces to a loopback reader. Beside it, in
// the same run, a plain copy of the same file to a loopback socket (read and send in large blocks,
// as `cat file > socket`). Both give MB/s and the process's CPU time per MB, and their ratios.
//
// Then video on demand: the request's open of a 30-minute part (reader and file information) and
// one seek into its middle, each the median of several runs.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/mp4_test_util.h"
#include "loopback_bench.h"
#include "net/kel_avdt_sender.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_encode_live.h"
#include "net/kel_session.h"
#include "system/kel_ring_buf.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kFileBytes = 128u << 20;
constexpr const char* kName = "CAM-20261217-163000_000.mp4";

struct Result {
    double mb_per_s, cpu_ms_per_mb;
};

Result measure(uint64_t bytes, const std::function<void()>& run) {
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    run();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double mb = double(bytes) / 1e6;
    return {mb / seconds, (cpu_seconds() - cpu0) * 1000 / mb};
}

Result plain_copy(const std::string& path) {
    auto [server, client] = tcp_pair();
    Reader reader(client);
    return measure(kFileBytes, [&, server = server] {
        int fd = open(path.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 17);
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
            for (ssize_t at = 0; at < n;) at += send(server, buf.data() + at, size_t(n - at), 0);
        close(fd);
        reader.Await(kFileBytes);
        close(server);
    });
}

Result download() {
    Kel_RingBuf_Init(&g_avdata_rb[0], 1048576);
    g_avdata_rb[0].working = 1;
    auto [server, client] = tcp_pair();
    Reader reader(client);
    auto session = std::make_unique<ClientSession>();
    session->av_sock = server;
    session->data_chn = session->enc_chn = 0;
    session->av_state = AV_LOGGED_IN;
    Kel_Dvs_AVDT_Create(session.get());
    RecordFileEntry entry{};
    snprintf(entry.name, sizeof entry.name, "%s", kName);
    const uint64_t records = (kFileBytes + 1427) / 1428;
    const uint64_t wire = 2 * (kAvdtHeaderSize + kTransferInfoSize) + records * kAvdtHeaderSize + kFileBytes;
    Result r = measure(kFileBytes, [&] {
        kel_tranfile_recv_requ(&entry, session.get());
        Kel_FileTran_Accept(session.get(), TRANSFER_DOWNLOAD);
        Kel_FileTran_Begin(session.get());
        // The last partial piece waits for the ring to idle by design: every whole piece counts.
        reader.Await((wire - 1) / kAvdtPiece * kAvdtPiece);
    });
    Kel_FileTran_End(session.get(), false);
    session->av_state = AV_CLOSING;
    { std::scoped_lock wait(session->lock); }
    close(server);
    return r;
}

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void vod_open_and_seek(const std::string& dir) {
    VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 250;
    std::vector<Bytes> video = EncodeH264(spec), audio = EncodeAacAdts(250);
    std::string path = dir + "/thirty_minutes.mp4";
    // 30 minutes at 25 frames/s, the encoded frames used in a loop.
    RecordPart(path, Interleave(video, audio, 25, 30 * 60 * 25, 30 * 60 * 1000 / 32), 64, 48);
    std::vector<double> open_ms, seek_ms;
    for (int i = 0; i < 9; i++) {
        MP4FileHandle h = nullptr;
        MP4_INFORHEADER info;
        auto t0 = Clock::now();
        MP4CreateReader(&h, path.c_str());
        MP4ReadInfo(h, &info);
        auto t1 = Clock::now();
        unsigned target = 15 * 60 * 1000 + unsigned(i) * 1000;
        MP4SeekFrame(h, &target);
        MP4_Frame frame;
        MP4ReadVideoFrame(h, &frame);
        auto t2 = Clock::now();
        MP4DestroyReader(h);
        open_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        seek_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    printf(
        "video on demand, 30-minute part (%.1f MB): open %.2f ms, seek and first read %.2f ms (goal 20 ms)\n",
        double(std::filesystem::file_size(path)) / 1e6, median_ms(open_ms), median_ms(seek_ms));
}
}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char root[] = "/tmp/dvs-download-bench-XXXXXX";
    std::string dir = mkdtemp(root);
    setenv("DVS_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/mnt/disk_0/record");
    std::string path = dir + "/mnt/disk_0/record/" + kName;
    {
        std::vector<char> block(1 << 20);
        std::mt19937 random(1);
        std::ofstream out(path, std::ios::binary);
        for (size_t at = 0; at < kFileBytes; at += block.size()) {
            for (char& c : block) c = char(random());
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    printf("a file of %zu MB\n", kFileBytes >> 20);
    Result plain = plain_copy(path);
    Result ours = download();
    printf("plain copy to a socket   %8.1f MB/s   CPU %6.2f ms/MB\n", plain.mb_per_s, plain.cpu_ms_per_mb);
    printf("download thread + AVDT   %8.1f MB/s   CPU %6.2f ms/MB\n", ours.mb_per_s, ours.cpu_ms_per_mb);
    printf("ratio (download / plain) throughput %.2f   CPU per MB %.2f (goal: throughput at least 0.5)\n",
           ours.mb_per_s / plain.mb_per_s, ours.cpu_ms_per_mb / plain.cpu_ms_per_mb);
    vod_open_and_seek(dir);
    std::filesystem::remove_all(dir);
    return 0;
}
