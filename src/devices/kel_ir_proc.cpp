// Infrared receive: the "IR RECV" thread, which turns the receiver's key frames into menu keys and
// hands a learned code to the table store when a client is teaching a key.
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "board/board.h"
#include "devices/kel_ir_recv.h"
#include "devices/kel_ir_table.h"
#include "osd/kel_dvs_osd.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "system/kel_dvs_end.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_ir_proc";

std::atomic<int32_t> gIRLearnSuccess{0};
// Wakes the learn command when the result is set; the result changes under the lock.
static std::mutex g_learn_lock;
static std::condition_variable g_learn_done;

static void set_learn_result(int32_t result) {
    {
        std::scoped_lock l(g_learn_lock);
        gIRLearnSuccess.store(result, std::memory_order_release);
    }
    g_learn_done.notify_all();
}

int32_t Kel_Driver_IRLearnWait(std::chrono::milliseconds limit) {
    std::unique_lock l(g_learn_lock);
    g_learn_done.wait_for(l, limit, [] { return gIRLearnSuccess.load(std::memory_order_acquire) != 0; });
    return gIRLearnSuccess.load(std::memory_order_acquire);
}

void Kel_Driver_IRLearnReset() {
    set_learn_result(0);
}

// A stream that is a key pressed while learning holds more plausible runs than this.
static constexpr int kMinLearnedRuns = 20;

static void post_key(const uint8_t* stream) {
    uint32_t key = 0;
    if (Kel_Driver_TranIRCode(stream, &key) != 0 || key == 0) return;
    Kel_Printf(LOG_INFO, "IR recv code:%x\n", key);
    if (Kel_Osd_MsgSnd(OsdMsg{OSD_MSG_HARD, int32_t(key)}, OSD_MSG_HARD) != 0)
        KEL_ERROR("IR send msg error\n");
}

static void store_learned(uint8_t* stream) {
    if (Kel_Driver_CheckIRLearnStream(stream) <= kMinLearnedRuns) {
        // A request stays armed: the user may press the key again.
        KEL_ERROR("Check IR Stream failed\n");
        return;
    }
    // Disarmed before the request's key and name are read, so one press stores once.
    if (IRLearnCmdInfo.armed.exchange(0, std::memory_order_acq_rel) == 0) return;
    set_learn_result(Kel_Driver_SaveIRLearnStream(stream) == 0 ? 1 : -1);
}

int IR_Code_RecvOne(uint8_t* stream) {
    int rc = Kel_Driver_GetIRCode(stream);
    if (rc != 0) return rc;
    switch (stream[IR_STREAM_MODE]) {
        case IR_MODE_KEY:
            post_key(stream);
            break;
        case IR_MODE_LEARNED:
            store_learned(stream);
            break;
        default:
            KEL_ERROR("Get IR Code error\n");
    }
    return 0;
}

void* IR_Code_Recv(void*) {
    static uint8_t stream[IR_STREAM_SIZE];  // this thread's only
    while (!Kel_Dvs_Stopping()) {
        // Without the node there is nothing to wait on: try again a second later.
        if (IR_Code_RecvOne(stream) < 0) board_sleep(1);
    }
    return nullptr;
}

static int ir_init() {
    pthread_t tid;
    if (Kel_PthreadMng_Create("IR RECV", &tid, nullptr, IR_Code_Recv, nullptr) != 0) {
        KEL_ERROR("IR start thread error\n");
        return -1;
    }
    return 0;
}

int IR_Init() {
    return ir_init();
}
