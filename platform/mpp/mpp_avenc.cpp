// Media platform, AV encoder: one thread per started AV channel ("media pump") paces itself to the
// capture's pictures, encodes the sound up to each picture's time and the picture itself, and
// queues the pair. The thread never holds the platform's lock while it encodes.
#include "mpp/mpp_avenc.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "board/board.h"
#include "mpp/mpp_internal.h"
#include "mpp/mpp_sim.h"

namespace {

constexpr size_t kMaxQueued = 50;        // two seconds of pairs nobody has taken
constexpr size_t kMaxPendingAudio = 32;  // a second of sound waiting for a picture
constexpr uint32_t kLateFrames = 5;      // further behind than this, the pump skips pictures
constexpr uint32_t kIdleFps = 25;        // pacing while the input gives no pictures
constexpr auto kWaitLimit = std::chrono::seconds(1);

int32_t avenc_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_AVENC, kind);
}

std::chrono::steady_clock::time_point at_us(uint64_t us) {
    // The platform clock is CLOCK_MONOTONIC, which is the steady clock's.
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

struct TimedAudio {
    AencFrame frame;
    uint64_t pts;
};

struct Pair {
    uint64_t id;
    std::vector<VencFrame> frames;
    std::vector<TimedAudio> sound;
    // What the caller sees, built when the pair is handed out.
    std::vector<VENC_STREAM_S> video;
    std::vector<AUDIO_STREAM_S> audio;
};

struct AvencChannel {
    AVENC_CHN handle;
    AUDIO_DEV ai_dev;
    AI_CHN ai_chn;
    std::shared_ptr<VencChannel> venc;
    std::shared_ptr<AencChannel> aenc;

    std::mutex control;  // serialises start, stop and destroy, which join the pump
    std::thread pump;    // under control

    // Under mpp_lock:
    bool video_on = false, audio_on = false;
    bool gone = false;  // destroyed: waiters must leave
    std::deque<std::unique_ptr<Pair>> ready;
    std::map<uint64_t, std::unique_ptr<Pair>> held;
    uint64_t next_id = 1;
    uint64_t pairs_out = 0, dropped = 0;
    bool broken_release = false;
    std::condition_variable changed;  // with mpp_lock: queue, state or room changed

    bool running() const { return (video_on || audio_on) && !gone; }
};

std::map<AVENC_CHN, std::shared_ptr<AvencChannel>> g_channels;  // under mpp_lock
AVENC_CHN g_next_handle = 0;                                    // under mpp_lock

std::shared_ptr<AvencChannel> find(AVENC_CHN handle) {
    auto it = g_channels.find(handle);
    return it == g_channels.end() ? nullptr : it->second;
}

// The channel of a start, stop or destroy call (op 0: the call takes none); 0 or the code.
int32_t control_target(AVENC_CHN handle, int op, std::shared_ptr<AvencChannel>* av) {
    std::scoped_lock l(mpp_lock());
    if (!mpp_sys_ready()) return avenc_err(MPP_ERR_SYS_NOTREADY);
    if (op != 0 && (op < AVENC_OPERATION_VIDEO || op > AVENC_OPERATION_BOTH))
        return avenc_err(MPP_ERR_ILLEGAL_PARAM);
    *av = find(handle);
    return *av ? 0 : avenc_err(MPP_ERR_UNEXIST);
}

// REQUIRES mpp_lock. Gives the stream-buffer room of a pair back.
void free_pair(AvencChannel& av, const Pair& pair) {
    for (const VencFrame& f : pair.frames) venc_free(*av.venc, f);
}

// REQUIRES mpp_lock.
void drop_queue(AvencChannel& av) {
    for (const auto& p : av.ready) free_pair(av, *p);
    av.ready.clear();
}

// REQUIRES mpp_lock.
void enqueue(AvencChannel& av, std::unique_ptr<Pair> pair) {
    pair->id = av.next_id++;
    av.ready.push_back(std::move(pair));
    av.changed.notify_all();
}

class Pump {
  public:
    explicit Pump(std::shared_ptr<AvencChannel> av) : av_(std::move(av)) {}

    void run() {
        board_name_thread("sim avenc " + std::to_string(av_->handle));
        t0_ = audio_t0_ = mpp_now_us();
        std::unique_lock l(mpp_lock());
        for (uint64_t k = 0;; k++) {
            uint64_t due = t0_ + k * 1000000 / fps_;
            bool free_run = mpp_sim_free_run();
            if (!free_run) av_->changed.wait_until(l, at_us(due), [&] { return !av_->running(); });
            if (!av_->running()) return;
            if (!free_run && mpp_now_us() > due + kLateFrames * 1000000 / fps_) {
                // The host stalled: go on from now rather than encode the missed pictures in a burst.
                k = (mpp_now_us() - t0_) * fps_ / 1000000;
                due = t0_ + k * 1000000 / fps_;
            }
            VencJob job{};
            bool picture = av_->video_on && venc_prepare(*av_->venc, &job);
            if (picture && job.capture.fps != fps_) {
                t0_ = due;
                fps_ = job.capture.fps;
                k = 0;
            }
            // Pictures the target frame rate leaves out are not encoded.
            uint64_t target = job.attr.target_framerate;
            picture = picture && (k + 1) * target / fps_ > k * target / fps_;
            int source = 0;
            AIO_ATTR_S aio{};
            bool sound = av_->audio_on && ai_source(av_->ai_dev, av_->ai_chn, &source, &aio) &&
                         aenc_accepts(*av_->aenc, uint32_t(aio.sample_rate), aio.samples_per_frame);
            l.unlock();
            encode_sound(sound, source, uint32_t(aio.sample_rate), due);
            EncodedFrame encoded;
            bool have = picture && venc_encode(*av_->venc, job, k, &encoded);
            l.lock();
            if (have) {
                if (free_run)
                    av_->changed.wait(l, [&] { return av_->ready.size() < kMaxQueued || !av_->running(); });
                queue_picture(encoded, due);
            } else if (!av_->video_on) {
                queue_sound_only();
            }
            while (pending_.size() > kMaxPendingAudio) pending_.pop_front();
        }
    }

  private:
    // Encodes the sound captured up to `until`; with no sound the audio clock still moves on.
    void encode_sound(bool sound, int source, uint32_t rate, uint64_t until) {
        if (rate == 0) rate = 32000;
        const uint64_t frame_us = 1024ull * 1000000 / rate;
        for (; audio_t0_ + (audio_in_ + 1) * frame_us <= until; audio_in_++) {
            if (!sound) continue;
            ai_fill(source, rate, audio_in_ * 1024, pcm_, 1024);
            std::vector<AencFrame> out;
            aenc_encode(*av_->aenc, pcm_, &out);
            for (AencFrame& f : out) pending_.push_back({std::move(f), audio_t0_ + audio_out_++ * frame_us});
        }
    }

    // REQUIRES mpp_lock. The picture with the sound up to its time, or a dropped picture.
    void queue_picture(const EncodedFrame& encoded, uint64_t pts) {
        auto pair = std::make_unique<Pair>();
        pair->frames.emplace_back();
        if (av_->ready.size() >= kMaxQueued || !venc_store(*av_->venc, encoded, pts, &pair->frames.back())) {
            // Nobody takes the pairs: the stream must restart with an IDR when they do again.
            av_->dropped++;
            venc_request_idr(*av_->venc);
            return;
        }
        while (!pending_.empty() && pending_.front().pts <= pts) {
            pair->sound.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        enqueue(*av_, std::move(pair));
    }

    // REQUIRES mpp_lock. Without video every audio frame is a pair of its own.
    void queue_sound_only() {
        for (; !pending_.empty(); pending_.pop_front()) {
            if (av_->ready.size() >= kMaxQueued) continue;
            auto pair = std::make_unique<Pair>();
            pair->sound.push_back(std::move(pending_.front()));
            enqueue(*av_, std::move(pair));
        }
    }

    std::shared_ptr<AvencChannel> av_;
    uint64_t t0_ = 0;
    uint32_t fps_ = kIdleFps;
    uint64_t audio_t0_ = 0, audio_in_ = 0, audio_out_ = 0;
    std::deque<TimedAudio> pending_;
    int16_t pcm_[1024];
};

// REQUIRES av.control, not mpp_lock: the pump takes the lock on its way out.
void join_pump(AvencChannel& av) {
    if (av.pump.joinable()) av.pump.join();
}

}  // namespace

int32_t HI_MPI_AVENC_CreatCH(AUDIO_DEV ai_dev, AI_CHN ai_chn, VENC_CHN venc_chn, AENC_CHN aenc_chn,
                             AVENC_CHN* handle) {
    std::scoped_lock l(mpp_lock());
    if (!mpp_sys_ready()) return avenc_err(MPP_ERR_SYS_NOTREADY);
    if (!handle) return avenc_err(MPP_ERR_NULL_PTR);
    int source = 0;
    AIO_ATTR_S aio{};
    if (!ai_source(ai_dev, ai_chn, &source, &aio)) return avenc_err(MPP_ERR_NOT_CONFIG);
    std::shared_ptr<VencChannel> venc = venc_channel(venc_chn);
    std::shared_ptr<AencChannel> aenc = aenc_channel(aenc_chn);
    if (!venc || !aenc) return avenc_err(MPP_ERR_UNEXIST);
    if (venc_user(*venc) >= 0 || aenc_user(*aenc) >= 0) return avenc_err(MPP_ERR_BUSY);
    if (!aenc_accepts(*aenc, uint32_t(aio.sample_rate), aio.samples_per_frame))
        return avenc_err(MPP_ERR_NOT_SUPPORT);
    auto av = std::make_shared<AvencChannel>();
    while (g_channels.count(g_next_handle))
        g_next_handle = g_next_handle == INT32_MAX ? 0 : g_next_handle + 1;
    av->handle = g_next_handle;
    g_next_handle = g_next_handle == INT32_MAX ? 0 : g_next_handle + 1;
    av->ai_dev = ai_dev;
    av->ai_chn = ai_chn;
    av->venc = std::move(venc);
    av->aenc = std::move(aenc);
    venc_set_user(*av->venc, av->handle);
    aenc_set_user(*av->aenc, av->handle);
    g_channels[av->handle] = av;
    *handle = av->handle;
    return 0;
}

int32_t HI_MPI_AVENC_StartCH(AVENC_CHN handle, AVENC_OPERATION_E op, int32_t) {
    std::shared_ptr<AvencChannel> av;
    if (int32_t rc = control_target(handle, op, &av)) return rc;
    std::scoped_lock c(av->control);
    std::scoped_lock l(mpp_lock());
    if (av->gone) return avenc_err(MPP_ERR_UNEXIST);
    av->video_on |= (op & AVENC_OPERATION_VIDEO) != 0;
    av->audio_on |= (op & AVENC_OPERATION_AUDIO) != 0;
    if (!av->pump.joinable()) av->pump = std::thread([p = Pump(av)]() mutable { p.run(); });
    return 0;
}

int32_t HI_MPI_AVENC_StopCH(AVENC_CHN handle, AVENC_OPERATION_E op) {
    std::shared_ptr<AvencChannel> av;
    if (int32_t rc = control_target(handle, op, &av)) return rc;
    std::scoped_lock c(av->control);
    {
        std::scoped_lock l(mpp_lock());
        if (op & AVENC_OPERATION_VIDEO) av->video_on = false;
        if (op & AVENC_OPERATION_AUDIO) av->audio_on = false;
        if (av->running()) return 0;
        drop_queue(*av);
        av->changed.notify_all();
    }
    join_pump(*av);
    return 0;
}

int32_t HI_MPI_AVENC_DestroyCH(AVENC_CHN handle, bool force) {
    std::shared_ptr<AvencChannel> av;
    if (int32_t rc = control_target(handle, 0, &av)) return rc;
    std::scoped_lock c(av->control);
    {
        std::scoped_lock l(mpp_lock());
        if (av->gone) return avenc_err(MPP_ERR_UNEXIST);
        if (av->running() && !force) return avenc_err(MPP_ERR_NOT_PERM);
        // Pairs still out point into the encoder's stream buffer.
        if (!av->held.empty()) return avenc_err(MPP_ERR_BUSY);
        av->gone = true;
        av->changed.notify_all();
    }
    join_pump(*av);
    std::scoped_lock l(mpp_lock());
    drop_queue(*av);
    venc_set_user(*av->venc, -1);
    aenc_set_user(*av->aenc, -1);
    g_channels.erase(handle);
    return 0;
}

int32_t HI_MPI_AVENC_GetStream(AVENC_CHN handle, AVENC_STREAM_S* out, int32_t block) {
    std::unique_lock l(mpp_lock());
    if (!mpp_sys_ready()) return avenc_err(MPP_ERR_SYS_NOTREADY);
    std::shared_ptr<AvencChannel> av = find(handle);
    if (!av) return avenc_err(MPP_ERR_UNEXIST);
    if (!out) return avenc_err(MPP_ERR_NULL_PTR);
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        if (av->gone) return avenc_err(MPP_ERR_UNEXIST);
        if (!av->running()) return avenc_err(MPP_ERR_NOT_PERM);
        if (!av->ready.empty()) break;
        if (block == 1) return avenc_err(MPP_ERR_NO_DATA);
        if (av->changed.wait_until(l, deadline) == std::cv_status::timeout && av->ready.empty())
            return avenc_err(MPP_ERR_TIMEOUT);
    }
    std::unique_ptr<Pair> pair = std::move(av->ready.front());
    av->ready.pop_front();
    av->changed.notify_all();  // room for the pump
    for (VencFrame& f : pair->frames)
        pair->video.push_back({f.packs.data(), uint32_t(f.packs.size()), f.seq});
    for (TimedAudio& a : pair->sound)
        pair->audio.push_back({a.frame.bytes.data(), uint32_t(a.frame.bytes.size()), a.pts, a.frame.seq});
    out->video = pair->video.data();
    out->video_count = uint32_t(pair->video.size());
    out->audio = pair->audio.data();
    out->audio_count = uint32_t(pair->audio.size());
    out->id = pair->id;
    av->pairs_out++;
    av->held[pair->id] = std::move(pair);
    return 0;
}

int32_t HI_MPI_AVENC_ReleaseStream(AVENC_CHN handle, AVENC_STREAM_S* pair) {
    std::scoped_lock l(mpp_lock());
    if (!mpp_sys_ready()) return avenc_err(MPP_ERR_SYS_NOTREADY);
    std::shared_ptr<AvencChannel> av = find(handle);
    if (!av) return avenc_err(MPP_ERR_UNEXIST);
    if (!pair) return avenc_err(MPP_ERR_NULL_PTR);
    if (av->broken_release) return avenc_err(MPP_ERR_NOT_PERM);
    auto it = av->held.find(pair->id);
    if (it == av->held.end()) return avenc_err(MPP_ERR_ILLEGAL_PARAM);
    free_pair(*av, *it->second);
    av->held.erase(it);
    *pair = AVENC_STREAM_S{};
    return 0;
}

void avenc_reset() {
    std::vector<std::shared_ptr<AvencChannel>> all;
    {
        std::scoped_lock l(mpp_lock());
        for (auto& [handle, av] : g_channels) {
            av->gone = true;
            av->changed.notify_all();
            all.push_back(av);
        }
        g_channels.clear();
    }
    for (auto& av : all) {
        std::scoped_lock c(av->control);
        join_pump(*av);
    }
}

int mpp_sim_break_release(int32_t handle) {
    std::scoped_lock l(mpp_lock());
    std::shared_ptr<AvencChannel> av = find(handle);
    if (!av) return -1;
    av->broken_release = true;
    return 0;
}

std::vector<MppAvencStats> mpp_sim_avenc_stats() {
    std::scoped_lock l(mpp_lock());
    std::vector<MppAvencStats> out;
    for (const auto& [handle, av] : g_channels)
        out.push_back({handle, av->running(), av->pairs_out, av->dropped, uint32_t(av->held.size()),
                       uint32_t(av->ready.size()), !venc_starved(*av->venc)});
    return out;
}
