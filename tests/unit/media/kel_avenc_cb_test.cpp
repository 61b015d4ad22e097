// Encoder consumer registry: slots, usage classes, channel choice and hand-out of pairs.
#include "media/kel_avenc_cb.h"

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "test_support.h"

namespace {

// Exercises the encoder consumer registry through two channels of four slots each. Tests fill
// slots with AVEnc_CB_Reg or VEnc_CB_Reg_Local, then either query usage or push a pair through
// AVEnc_Proc and see which callbacks ran. The registry outlives a test, so the fixture empties all
// eight slots afterwards; this relies on removing an empty slot being harmless.
class ConsumerRegistry : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int channel = 0; channel < 2; channel++)
            for (int slot = 0; slot < 4; slot++) AVEnc_CB_Remove(channel, slot);
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    static void occupy(int channel, const std::set<int>& slots) {
        for (int slot : slots) ASSERT_NE(AVEnc_CB_Reg(channel, slot, nullptr, 0), nullptr);
    }
};

// Slot 0 decides alone. Without it, slot 1 gives class 1 unless slot 3 is also taken: {1, 2} is 1
// but {1, 2, 3} is 3. Slot 2 outranks slot 3 when slot 1 is free, so {2, 3} is 2.
TEST_F(ConsumerRegistry, UsageClassFollowsTheFirstOccupiedSlot) {
    struct Case {
        std::set<int> slots;
        int usage;
    } cases[] = {
        {{}, 4},     {{0}, 0}, {{0, 3}, 0},    {{0, 1, 2, 3}, 0}, {{1}, 1},    {{1, 2}, 1},
        {{1, 3}, 3}, {{3}, 3}, {{1, 2, 3}, 3}, {{2}, 2},          {{2, 3}, 2},
    };
    for (const Case& c : cases) {
        occupy(0, c.slots);
        EXPECT_EQ(AVEnc_Schu_GetChnInfo(0), c.usage) << ::testing::PrintToString(c.slots);
        // Starting at -1 exposes an output that the call leaves unwritten, since the expected
        // values are 0 or 1.
        int live = -1, recording = -1, local = -1;
        EXPECT_EQ(AVEnc_Schu_GetInfo(&live, &recording, &local), 0);
        // Classes 0 and 2 both count as live; class 4, an empty channel, leaves all three outputs
        // at 0.
        EXPECT_EQ(live, c.usage == 0 || c.usage == 2 ? 1 : 0);
        EXPECT_EQ(recording, c.usage == 1 ? 1 : 0);
        EXPECT_EQ(local, c.usage == 3 ? 1 : 0);
        // Empties the slots before the next row, which would otherwise add to this one's.
        TearDown();
    }
    EXPECT_EQ(AVEnc_Schu_GetChnInfo(2), -1);
}

TEST_F(ConsumerRegistry, AFreeChannelIsTheWantedOneElseTheOther) {
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(0), 0);
    ASSERT_NE(VEnc_CB_Reg_Local(0), nullptr);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(0), 1);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(1), 1);
    occupy(1, {AVENC_CB_LIVEPHONE});
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(0), -1);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(1), -1);
    // Channel 1 is still held by the phone slot, so asking for it now yields channel 0.
    AVEnc_CB_Remove(0, AVENC_CB_LOCAL);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(1), 0);
    // Sources: 0 and 3 name the channels, anything else none.
    EXPECT_EQ(AVEnc_GetChn_FromSource(VIDEO_SOURCE_CV), 0);
    EXPECT_EQ(AVEnc_GetChn_FromSource(VIDEO_SOURCE_CAM), 1);
    for (int source : {1, 2, 4, -1}) EXPECT_EQ(AVEnc_GetChn_FromSource(source), -1);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(AVEnc_GetChn_FromSource(2)), -1);
    EXPECT_EQ(AVEnc_Schu_GetUnUseChn(5), -1);
}

TEST_F(ConsumerRegistry, SlotQueriesAndTheLocalRecord) {
    EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), -1);
    AVEncCallback* local = VEnc_CB_Reg_Local(1);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->chn_id.load(), 1);
    EXPECT_EQ(local->active.load(), 0);
    EXPECT_EQ(local->stream.load(), nullptr);
    EXPECT_EQ(local->owns_user, 0);
    EXPECT_EQ(AVEnc_CB_Get(1, AVENC_CB_LOCAL), local);
    EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), 1);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(1, AVENC_CB_LOCAL), 1);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(0, AVENC_CB_LOCAL), 0);
    // Numbers outside the table reach nothing.
    EXPECT_EQ(AVEnc_CB_Reg(2, 0, nullptr, 0), nullptr);
    EXPECT_EQ(AVEnc_CB_Reg(0, 4, nullptr, 0), nullptr);
    EXPECT_EQ(AVEnc_CB_Get(-1, 0), nullptr);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(0, 7), 0);
    EXPECT_EQ(AVEnc_Schu_GetUsedChn(-1), -1);
}

TEST_F(ConsumerRegistry, RemovalFreesOwnedUserDataAndEmptySlotsAreFine) {
    EXPECT_EQ(AVEnc_CB_Remove(0, AVENC_CB_SAVE), 0);
    // Must come from the heap: owner flag 1 in the registration hands the block to the registry,
    // which frees it on removal.
    void* state = calloc(1, 64);
    AVEncCallback* cb = AVEnc_CB_Reg(0, AVENC_CB_SAVE, state, 1);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->user, state);
    EXPECT_EQ(AVEnc_CB_Remove(0, AVENC_CB_SAVE), 0);  // frees `state`; the leak checker would tell
    EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_SAVE), nullptr);
    EXPECT_EQ(AVEnc_CB_Remove(0, AVENC_CB_SAVE), 0);
    EXPECT_EQ(AVEnc_CB_Remove(9, 9), 0);
}

struct Calls {
    std::vector<int> slots;
};

// The callback is not told its slot, so each instantiation carries the number. All share one
// Calls, which makes the order across consumers visible.
template <int Slot>
int record_call(int channel, AVENC_STREAM_S*, int flag, void* user) {
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(flag, 1);
    static_cast<Calls*>(user)->slots.push_back(Slot);
    return 0;
}

TEST_F(ConsumerRegistry, PairsGoToActiveConsumersInSlotOrder) {
    Calls calls;
    AVEncCallback* live = AVEnc_CB_Reg(1, AVENC_CB_LIVE, &calls, 0);
    AVEncCallback* save = AVEnc_CB_Reg(1, AVENC_CB_SAVE, &calls, 0);
    AVEncCallback* phone = AVEnc_CB_Reg(1, AVENC_CB_LIVEPHONE, &calls, 0);
    VEnc_CB_Reg_Local(1);
    live->stream = record_call<0>;
    save->stream = record_call<1>;
    phone->stream = record_call<2>;
    // Nonzero yet not served: only the value 1 makes a consumer active.
    live->active = -1;  // a PC client before its login finished
    AVENC_STREAM_S pair{};
    AVEnc_Proc(1, &pair, 1);
    EXPECT_EQ(calls.slots, std::vector<int>{});
    // Switched on out of slot order, so the result shows that slots, not activation, set the
    // order.
    phone->active = 1;
    live->active = 1;
    save->active = 1;
    AVEnc_Proc(1, &pair, 1);
    EXPECT_EQ(calls.slots, (std::vector<int>{0, 1, 2}));
    save->active = 0;  // paused, still registered
    AVEnc_Proc(1, &pair, 1);
    AVEnc_Proc(0, &pair, 1);  // another channel's pair reaches none of them
    // The second round adds only 0 and 2, and the pair for channel 0 adds nothing.
    EXPECT_EQ(calls.slots, (std::vector<int>{0, 1, 2, 0, 2}));
}

struct Gate {
    std::atomic<bool> entered{false}, open{false};
};

// Reports that the call is under way, then keeps it from returning until the test opens the gate.
int wait_at_gate(int, AVENC_STREAM_S*, int, void* user) {
    auto* gate = static_cast<Gate*>(user);
    gate->entered = true;
    while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST_F(ConsumerRegistry, ARemovalWaitsForTheConsumersCurrentCall) {
    Gate gate;
    AVEncCallback* cb = AVEnc_CB_Reg(0, AVENC_CB_LIVE, &gate, 0);
    cb->stream = wait_at_gate;
    cb->active = 1;
    std::thread stream([] {
        AVENC_STREAM_S pair{};
        AVEnc_Proc(0, &pair, 1);
    });
    while (!gate.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        AVEnc_CB_Remove(0, AVENC_CB_LIVE);
        removed = true;
    });
    // Gives the remover time to reach the registry; a remover that starts late also leaves
    // `removed` false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    // Has to precede both joins: the stream thread sits in the callback until then, and the
    // remover waits for that call. Both threads must end before `gate` leaves scope.
    gate.open = true;
    stream.join();
    remover.join();
    EXPECT_TRUE(removed);
}

}  // namespace
