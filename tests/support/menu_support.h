// Helpers of the menu tests: a menu queue of the test's own, an empty control table, and key
// procedures that record what they were handed.
#pragma once

#include <sys/msg.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "osd/kel_osd.h"
#include "test_support.h"

// The menu queue for one test, removed again when it goes: queues outlive their process.
class MenuQueue {
  public:
    MenuQueue() {
        gDvsOsd.send = msgque_send;
        gDvsOsd.recv = msgque_recv;
        EXPECT_EQ(msgque_create(), 0);
    }
    ~MenuQueue() { Remove(); }
    void Remove() {
        if (gDvsOsd.msgqid >= 0) msgctl(gDvsOsd.msgqid, IPC_RMID, nullptr);
        gDvsOsd.msgqid = -1;
    }
    int id() const { return gDvsOsd.msgqid; }
    unsigned long Waiting() const {
        msqid_ds state{};
        msgctl(gDvsOsd.msgqid, IPC_STAT, &state);
        return state.msg_qnum;
    }
};

// No control registered, the focus on the desktop, the device in standby, no overlay running.
inline void ResetMenu() {
    for (OsdControl& c : gOsdControl) c = OsdControl{};
    Osd_Ctl_ListInit();
    gCtrlDesktop.power = 0;
    for (auto& byte : gDispStatus) byte = kDispIdle;
    dispinfoflag = 0;
    gsystimestopflag = 0;
    gShowSysTimeRunning = false;
}

// What a key procedure was handed.
struct ProcCall {
    int id;
    int code;
    int kind;  // of the message
    void* data;
    bool operator==(const ProcCall&) const = default;
};

class CallLog {
  public:
    void Add(const ProcCall& c) {
        std::scoped_lock l(m_lock);
        m_calls.push_back(c);
    }
    std::vector<ProcCall> Take() {
        std::scoped_lock l(m_lock);
        return std::exchange(m_calls, {});
    }
    // Waits (generously) until `count` calls were made; the calls so far.
    std::vector<ProcCall> WaitFor(size_t count) {
        for (int i = 0; i < 1000; i++) {
            {
                std::scoped_lock l(m_lock);
                if (m_calls.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Take();
    }

  private:
    std::mutex m_lock;
    std::vector<ProcCall> m_calls;
};

inline CallLog& Calls() {
    static CallLog log;
    return log;
}

inline int RecordCall(int id, int code, void* data, const OsdMsg* msg) {
    Calls().Add({id, code, msg ? msg->kind : -1, data});
    return 0;
}

// Fills entry `id` as a creator would and registers it.
inline OsdControl& AddControl(int id, OsdCtlProc proc = RecordCall, void* data = nullptr) {
    OsdControl& c = gOsdControl[id];
    c.id = id;
    c.kind = 2;
    c.proc = proc;
    c.data = data ? data : &c;
    CreatContrl(&c);
    return c;
}
