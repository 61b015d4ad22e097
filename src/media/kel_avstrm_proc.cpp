// Stream threads of the AV channels.
#include "media/kel_avstrm_proc.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "media/kel_media.h"
#include "net/kel_server_state.h"
#include "system/kel_board_tick.h"
#include "system/kel_dvs_end.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_avstrm_proc";

void* proc_stream(void* arg) {
    auto* c = static_cast<AvChannel*>(arg);
    bool held = false;  // this thread holds the channel's encode lock
    while (!Kel_Dvs_Stopping()) {
        if (c->state.load() < AVCHN_RUNNING) {
            // Let a reconfigurer have the channel; look again in a second.
            if (held) {
                int rc = pthread_mutex_unlock(&c->encode_lock);
                if (rc == 0)
                    held = false;
                else
                    KEL_ERROR("Unlock encode mutex error:%d\n", rc);
            }
            sleep(1);
            continue;
        }
        g_dvs_server.stream_progress.fetch_add(1, std::memory_order_relaxed);
        if (!held) {
            int rc = pthread_mutex_lock(&c->encode_lock);
            if (rc == 0)
                held = true;
            else
                KEL_ERROR("Lock encode mutex error:%d\n", rc);
        }
        // Blocks until the encoder has the next pair, so the pair goes out as soon as it is made.
        AVENC_STREAM_S pair{};
        if (HI_MPI_AVENC_GetStream(c->av_handle, &pair, 0) != 0) {
            std::this_thread::sleep_for(kBoardTick);  // the shortest pause the board knows
            continue;
        }
        AVEnc_Proc(c->vi_dev, &pair, 1);
        int32_t rc = HI_MPI_AVENC_ReleaseStream(c->av_handle, &pair);
        if (rc != 0) {
            KEL_ERROR("Release stream error: 0X%X\n", unsigned(rc));
            break;
        }
    }
    if (held) pthread_mutex_unlock(&c->encode_lock);
    return nullptr;
}

int Kel_Dvs_StrmProc() {
    int count = std::min<int>(gAllChnConf.chn_count, 2);
    for (int n = 0; n < count; n++) {
        pthread_t tid;
        if (Kel_PthreadMng_Create("STREAM PROCESS", &tid, nullptr, proc_stream, &gAllChnConf.chn[n]) != 0) {
            KEL_ERROR("Pthread [STREAM PROCESS] start error\n");
            return -1;
        }
    }
    return 0;
}
