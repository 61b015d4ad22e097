// Recording control: what the recorder reports and which control operations it takes in each
// state of the recorder.
#include "media/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct RecorderWords {
    int state, reserved, waiting;
};

void Set(const RecorderWords& w) {
    g_record_info.state = w.state;
    g_record_info.reserved = w.reserved;
    g_record_info.waiting = w.waiting;
    g_record_info.channel = -1;
}

TEST(RecordControl, StatusFollowsTheRecorderWords) {
    struct Case {
        RecorderWords words;
        int status, reserved;
    } cases[] = {
        {{0, 0, 0}, RECORD_IDLE, 0},    {{0, 1, 0}, RECORD_IDLE, 1},    {{1, 0, 0}, RECORD_RUNNING, 0},
        {{4, 1, 0}, RECORD_RUNNING, 1}, {{5, 0, 0}, RECORD_RUNNING, 0}, {{7, 0, 0}, RECORD_PAUSED, 0},
        {{0, 0, 1}, RECORD_WAITING, 1}, {{6, 0, 1}, RECORD_WAITING, 1}, {{6, 1, 0}, RECORD_IDLE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.words.state << " " << c.words.reserved << " " << c.words.waiting);
        Set(c.words);
        int reserved = -1, no = -1;
        EXPECT_EQ(Kel_is_recording(&reserved, &no), c.status);
        EXPECT_EQ(reserved, c.reserved);
    }
    Set({0, 0, 0});
}

// An immediate recording can be stopped and paused; a reserved one only through its own stop.
TEST(RecordControl, StopAndPauseTakeOnlyTheirKindOfRecording) {
    struct Case {
        RecorderWords words;
        int (*op)();
        int result, state_after;
    } cases[] = {
        {{0, 0, 0}, immediate_record_stop, -1, 0},   {{4, 1, 0}, immediate_record_stop, -1, 4},
        {{4, 0, 0}, immediate_record_stop, 0, 6},    {{4, 1, 0}, Reserve_record_stop, 0, 6},
        {{4, 0, 0}, Reserve_record_stop, -1, 4},     {{4, 1, 0}, immediate_record_pending, -1, 4},
        {{4, 0, 0}, immediate_record_pending, 0, 7}, {{7, 1, 0}, immediate_record_restart, -1, 7},
    };
    for (const Case& c : cases) {
        Set(c.words);
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(g_record_info.state.load(), c.state_after);
    }
    // A stop while the scheduler waits for a task's start cancels that wait.
    Set({0, 1, 1});
    g_record_info.cancel = 0;
    EXPECT_EQ(Reserve_record_stop(), 0);
    EXPECT_EQ(g_record_info.cancel.load(), 1);
    EXPECT_EQ(waitRecTaskCanCancel(5), -1);
    EXPECT_EQ(g_record_info.cancel.load(), 0);
    Set({0, 0, 0});
}

// The recording thread ends (its last act sets the state to 0) while the viewer stops or pauses: the
// recorder must end idle, or it would refuse every later immediate recording. Both sides start each
// round from a shared counter, so that they meet within the few instructions of the operation.
TEST(RecordControl, AStopOrPauseRacingTheRecordingsEndLeavesTheRecorderIdle) {
    for (int (*op)() : {immediate_record_stop, immediate_record_pending}) {
        SCOPED_TRACE(op == immediate_record_stop ? "stop" : "pause");
        constexpr int kRounds = 100000;
        std::atomic<int> round{0}, done{0};
        std::thread recording([&] {
            for (int i = 1; i <= kRounds; i++) {
                while (round.load() != i) std::this_thread::yield();
                g_record_info.state = 0;
                done = i;
            }
        });
        int left = 0;
        for (int i = 1; i <= kRounds; i++) {
            g_record_info.state = 4;
            round = i;
            op();
            while (done.load() != i) std::this_thread::yield();
            left += g_record_info.state.load() != 0;
        }
        recording.join();
        EXPECT_EQ(left, 0);
    }
    Set({0, 0, 0});
}

// The resume goes back to the state the pause interrupted: a part still waiting for its tracks must
// get them before anything is written. Only a recording that runs is paused, and a resume never
// undoes a stop.
TEST(RecordControl, AResumeGoesBackToTheStateThePauseInterrupted) {
    for (int state : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(state);
        Set({state, 0, 0});
        g_record_info.channel = 0;
        EXPECT_EQ(immediate_record_pending(), 0);
        EXPECT_EQ(g_record_info.state.load(), 7);
        EXPECT_EQ(immediate_record_restart(), 0);
        EXPECT_EQ(g_record_info.state.load(), state);
    }
    for (int state : {0, 6}) {
        SCOPED_TRACE(state);
        Set({state, 0, 0});
        g_record_info.channel = 0;
        EXPECT_EQ(immediate_record_pending(), -1);
        EXPECT_EQ(g_record_info.state.load(), state);
        immediate_record_restart();
        EXPECT_EQ(g_record_info.state.load(), state);
    }
    Set({0, 0, 0});
}

}  // namespace
