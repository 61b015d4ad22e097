// AV data transport.
//
// The AV connection carries no token: it joins the session of its source address. So a client opens
// its control (or RTSP) connection first, then its AV connection, then logs in.
//
// The records go out back to back in exact 1024-byte pieces; what is left of a record (at most 1024
// bytes) waits at the start of the send buffer for the next record. Neither framing has a sync
// marker, so a record is never sent in part: a send that times out is retried, and after a hard
// error the thread sends nothing more until the session ends.
#include "net/kel_avdt_sender.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>

#include "board/board.h"
#include "media/kel_mppavenc_init.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_encode_live.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_server_state.h"
#include "system/kel_board_tick.h"
#include "system/kel_debug.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_ring_buf.h"

static const char KEL_MODULE[] = "src/app/kel_avdt_sender";

// While a transfer runs, its last bytes go once the ring has stayed empty this many board ticks (3 s).
static constexpr int kFlushIdleTicks = 300;
static constexpr uint32_t kDecBacklog = 65536;
static constexpr int kIncIntervalS = 10, kDecIntervalS = 3;
// Records taken from the ring for one send: a transfer's run of small records then costs one
// system call per this many bytes, not one per record.
static constexpr uint32_t kBatchBytes = 262144;
// The send buffer: a batch and, after it, room for the largest record a single read ever took.
static constexpr uint32_t kSendBufBytes = kAvdtSendBufSize + kBatchBytes;

int AVDT_Add_Target(int socket, const char* peer_ip, ClientSession** out) {
    for (ClientSession* session : Kel_Sessions()) {
        if (session->av_state != AV_NONE || strcmp(session->peer_ip, peer_ip) != 0) continue;
        session->av_sock = socket;
        session->av_state = AV_ATTACHED;
        printf("[WCP]Connect AV-Port Successful IP:%s !\n", peer_ip);
        *out = session;
        return 0;
    }
    return -1;
}

namespace {
struct StartArgs {
    ClientSession* session;
    std::binary_semaphore locked{0};  // released once the thread holds the session lock
};

class AvdtSender {
  public:
    explicit AvdtSender(ClientSession* session) : session_(session), buf_(new uint8_t[kSendBufBytes]) {}

    void Run() {
        while (session_->av_state.load() == AV_LOGGED_IN) {
            // Looked at before the ring is read: once the transfer thread has ended, a ring found
            // empty holds nothing more of it, and its last bytes need not wait for the ring to idle.
            bool transfer_ended = session_->flush && g_tranfile_stats.load() == TRAN_IDLE;
            uint32_t filled = remainder_;
            RingBuffer* ring;
            {
                std::scoped_lock l(session_->chn_lock);
                ring = &g_avdata_rb[session_->data_chn];
                // Each read is offered at least the room a lone record had after a remainder.
                uint32_t length = 0;
                while (filled - remainder_ < kBatchBytes &&
                       Kel_RingBuf_Read(ring, buf_.get() + filled, kSendBufBytes - filled, &length) >= 2)
                    filled += length;
            }
            if (filled == remainder_) {
                Idle(ring, transfer_ended);
                continue;
            }
            if (session_->flush) session_->idle_count = 0;
            unsigned before = pieces_;
            SendPending(filled);
            if (pieces_ / 30 != before / 30) {
                std::scoped_lock l(session_->chn_lock);
                Kel_AVDT_Adapting_DecBitR(session_, &last_dec_, pieces_);
            }
        }
    }

  private:
    // After an empty read: waits up to one board tick for the next record, outside the channel lock
    // so a source change is not held up; a tick that brings nothing counts towards the flush. After
    // the transfer's end the last bytes go at once: the client waits for its end record.
    void Idle(RingBuffer* ring, bool transfer_ended) {
        bool idle_tick = transfer_ended || Kel_RingBuf_WaitData(ring, kBoardTick) == 0;
        {
            std::scoped_lock l(session_->chn_lock);
            Kel_AVDT_Adapting_IncBitR(session_, &last_inc_);
        }
        if (!idle_tick || !session_->flush) return;
        if (!transfer_ended && ++session_->idle_count <= kFlushIdleTicks) return;
        session_->idle_count = 0;
        // Any remainder goes: even a single byte may end a transfer's last record.
        if (remainder_ > 0) {
            SendAll(buf_.get(), remainder_);
            Kel_Printf(LOG_INFO, "Send last package\n");
            remainder_ = 0;
        }
        session_->flush = 0;
    }

    // Sends every whole piece of the `pending` bytes at the buffer's start; keeps the rest. The
    // pieces leave back to back in one send: on the stream they are the same bytes, with far fewer
    // system calls for a transfer's long runs of records.
    void SendPending(uint32_t pending) {
        uint32_t whole = (pending - 1) / kAvdtPiece;
        uint32_t at = whole * kAvdtPiece;
        if (whole > 0) SendAll(buf_.get(), at);
        pieces_ += whole;
        memmove(buf_.get(), buf_.get() + at, pending - at);
        remainder_ = pending - at;
        pieces_++;
    }

    void SendAll(const uint8_t* data, uint32_t length) {
        while (length > 0 && !broken_ && session_->av_state.load() == AV_LOGGED_IN) {
            ssize_t n = send(session_->av_sock, data, length, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                length -= uint32_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;  // the send time-out: the client is slow, not gone
            } else if (session_->av_state.load() == AV_LOGGED_IN) {
                Kel_PrintSysError("avdt send");
                broken_ = true;
            }  // else a logout shut the connection: the loop ends
        }
    }

    ClientSession* session_;
    std::unique_ptr<uint8_t[]> buf_;
    uint32_t remainder_ = 0;
    unsigned pieces_ = 0;
    time_t last_inc_ = 0, last_dec_ = 0;
    bool broken_ = false;
};
}  // namespace

void* Kel_Avdt_SendBegin(void* arg) {
    auto* start = static_cast<StartArgs*>(arg);
    ClientSession* session = start ? start->session : nullptr;
    if (!session) {
        KEL_ERROR("Pthread parameter error\n");
        if (start) start->locked.release();
        return nullptr;
    }
    std::unique_lock hold(session->lock);
    start->locked.release();  // `start` belongs to the creator from here on
    AvdtSender(session).Run();
    {
        // Stopped while the session lock is held: a new login on the channel cannot yet have set
        // the ring working again.
        std::scoped_lock l(session->chn_lock);
        Kel_RingBuf_WriteStop(&g_avdata_rb[session->data_chn]);
    }
    Kel_Printf(LOG_INFO, "Avdt send thread return\n");
    return nullptr;
}

void AVDT_Stop(ClientSession* session) {
    session->av_state = AV_CLOSING;
    if (session->av_sock != 0) shutdown(session->av_sock, SHUT_WR);
    std::scoped_lock wait_for_avdt(session->lock);
}

int Kel_Dvs_AVDT_Create(ClientSession* session) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        KEL_ERROR("Pthread_attr_init error\n");
        return -1;
    }
    int result = 0;
    StartArgs start{session};
    pthread_t tid;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        KEL_ERROR("Pthread_attr_setdetachstate error\n");
        result = -1;
    } else if (Kel_PthreadMng_Create("AVDT", &tid, &attr, Kel_Avdt_SendBegin, &start) != 0) {
        KEL_ERROR("AVDT START ERROR!\n");
        result = -1;
    } else {
        // A logout right after the login must find the lock taken, or it would free the session
        // under the starting thread.
        start.locked.acquire();
    }
    if (pthread_attr_destroy(&attr) != 0) {
        KEL_ERROR("Pthread_attr_destroy error\n");
        result = -1;
    }
    return result;
}

// Sets `rate` on the encoder channel; 0, or -1 (logged) when the encoder refuses it.
static int set_rate(int channel, int rate, time_t* last, bool raise) {
    if (Kel_VENC_SetSingleAttr(channel, VENC_SINGAL_BITRATE, rate) != 0) {
        KEL_ERROR("ADAPTING SET BIT RATE ERROR\n");
        return -1;
    }
    g_dvs_server.chn_av[channel].cur_bitrate = rate;
    *last = board_time();
    if (raise) {
        Kel_Printf(LOG_INFO, "Chn %d Inc Bit Rate: %d\n", channel, rate);
    } else {
        Kel_Printf(LOG_INFO, "Chn %d Dec Bit Rate:%d\n", channel, rate);
    }
    return 0;
}

int Kel_AVDT_Adapting_IncBitR(ClientSession* session, time_t* last) {
    int channel = session->enc_chn;
    if (channel < 0) return -1;
    const ChnAvInfo& info = g_dvs_server.chn_av[channel];
    if (board_time() - *last <= kIncIntervalS || info.auto_bitrate != 1 ||
        info.cur_bitrate >= info.max_bitrate)
        return -1;
    int rate = info.cur_bitrate + (info.cur_bitrate < 300 ? 64 : 32);
    return set_rate(channel, rate, last, true);
}

int Kel_AVDT_Adapting_DecBitR(ClientSession* session, time_t* last, unsigned) {
    int channel = session->enc_chn;
    if (channel < 0) return -1;
    const ChnAvInfo& info = g_dvs_server.chn_av[channel];
    if (info.auto_bitrate != 1 || session->transfer_owner) return -1;
    uint32_t backlog = 0;
    Kel_RingBuf_MaxRSize(&g_avdata_rb[session->data_chn], &backlog);
    if (backlog <= kDecBacklog || board_time() - *last <= kDecIntervalS ||
        info.cur_bitrate <= info.min_bitrate)
        return -1;
    return set_rate(channel, int(info.cur_bitrate * 0.8), last, false);
}
