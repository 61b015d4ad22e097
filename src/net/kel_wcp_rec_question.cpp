// The recorder's question to a client and the client's answer.
#include "net/kel_wcp_rec_question.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"
#include "media/kel_avenc_cb.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"

static constexpr std::chrono::seconds kAnswerWait{60};
static constexpr unsigned kReleaseSeconds = 5;  // for the client to leave the channel after its answer
// A transfer's owner that lets go: the channel is looked at this often, this far apart.
static constexpr int kTransferReleaseLooks = 10;
static constexpr std::chrono::milliseconds kTransferReleaseGap{500};

// The open question: the session asked (compared, never followed) and its answer.
static std::mutex g_question_lock;
static std::condition_variable g_answered;
static const ClientSession* g_asked = nullptr;  // under g_question_lock
static int g_answer = REC_ANSWER_NONE;          // under g_question_lock

static bool holds(ClientSession* s, int channel) {
    std::scoped_lock l(s->chn_lock);
    return s->enc_chn == channel;
}

static bool owns_transfer(ClientSession* s, int) {
    return s->transfer_owner.load() == 1;
}

// Under the session-list lock: the first session that `concerned` names for `channel` and that was
// not asked yet, asked now. False when there is none.
static bool ask_next(bool (*concerned)(ClientSession*, int), int channel,
                     std::vector<const ClientSession*>& asked) {
    std::scoped_lock list(g_dvs_server.session_lock);
    for (ClientSession* s : Kel_Sessions()) {
        if (!concerned(s, channel) || std::find(asked.begin(), asked.end(), s) != asked.end()) continue;
        asked.push_back(s);
        {
            std::scoped_lock l(g_question_lock);
            g_asked = s;
            g_answer = REC_ANSWER_NONE;
        }
        WcpHeader question{};
        memcpy(question.magic, "WCP1.0", 7);
        question.opcode = WcpOpcode(5, 7);
        uint8_t bytes[kWcpHeaderSize];
        WcpHeader_Encode(question, bytes);
        Kel_Wcp_SendCmd(s->wcp_sock, bytes, int(kWcpHeaderSize));
        return true;
    }
    return false;
}

static int wait_answer() {
    std::unique_lock l(g_question_lock);
    g_answered.wait_for(l, kAnswerWait, [] { return g_answer != REC_ANSWER_NONE; });
    g_asked = nullptr;
    return g_answer;
}

int Kel_RecQuestion_AskClients(int channel) {
    std::vector<const ClientSession*> asked;
    // The list is walked again after each wait: sessions come and go meanwhile.
    while (g_dvs_server.user_count.load() > 0 && ask_next(holds, channel, asked)) {
        if (wait_answer() == REC_ANSWER_KEEP) return -1;
        board_sleep(kReleaseSeconds);
        if (AVEnc_Schu_GetUnUseChn(channel) == channel) {
            Kel_Printf(LOG_INFO, "One Use Release Chn for Rec\n");
            return 0;
        }
    }
    // Nobody is left to ask, but a holder may have gone without being asked (a logout, a source
    // change): the channel is looked at once more before the task is given up.
    return AVEnc_Schu_GetUnUseChn(channel) == channel ? 0 : -1;
}

int Kel_RecQuestion_AskTransferOwners(int channel) {
    std::vector<const ClientSession*> asked;
    while (g_tranfile_stats.load() != TRAN_IDLE && g_dvs_server.user_count.load() > 0 &&
           ask_next(owns_transfer, channel, asked)) {
        int answer = wait_answer();
        if (answer == REC_ANSWER_KEEP) return -1;
        // A client that lets go ends its transfer; the channel may follow shortly.
        for (int look = 0; answer == REC_ANSWER_RELEASE && look < kTransferReleaseLooks; look++) {
            if (AVEnc_Schu_GetUnUseChn(channel) == channel) break;
            std::this_thread::sleep_for(kTransferReleaseGap);
        }
    }
    return 0;
}

void Kel_Wcp_isCancelRec(WcpHeader* header, uint8_t*, ClientSession* session) {
    int answer = get_le32(header->param) == 1 ? REC_ANSWER_KEEP : REC_ANSWER_RELEASE;
    bool taken = false;
    {
        std::scoped_lock l(g_question_lock);
        if (g_asked == session && g_answer == REC_ANSWER_NONE) {
            g_answer = answer;
            taken = true;
        }
    }
    if (taken) g_answered.notify_all();
    header->status = WCP_CMD_OK;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}
