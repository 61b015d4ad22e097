// The menu queue and its dispatch: the queue's record and rules, the focus, the registered
// controls, soft messages and the "MSG RECV" thread.
#include <sys/msg.h>

#include <cstring>
#include <thread>

#include "menu_support.h"

namespace {

// Every test gets its own queue, made before SetUp runs and destroyed after TearDown, so the menu
// state is reset while the queue still exists.
class MenuMsg : public testing::Test {
  protected:
    void SetUp() override {
        ResetMenu();
        // Throws away calls recorded by an earlier test, since the recorder is shared by all of
        // them.
        Calls().Take();
    }
    void TearDown() override { ResetMenu(); }
    static OsdMsg Key(int code) { return {OSD_MSG_HARD, code}; }

    MenuQueue queue;
};

// The layout msgsnd and msgrcv demand: a long type first, then the payload. The payload has room
// for 200 bytes, so a record longer than 128 shows up as a wrong size instead of making msgrcv
// fail.
struct RawRecord {
    long type;
    uint8_t text[200];
};

TEST_F(MenuMsg, TheQueueIsPrivateAndOnlyItsOwnerMayUseIt) {
    msqid_ds state{};
    ASSERT_EQ(msgctl(queue.id(), IPC_STAT, &state), 0);
    // The mask leaves the nine permission bits: read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(state.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(state.msg_perm.__key, IPC_PRIVATE);
    EXPECT_EQ(state.msg_perm.uid, geteuid());
}

TEST_F(MenuMsg, AMessageIs128BytesOfKindCodeAndZerosUnderItsKindsType) {
    ASSERT_EQ(msgque_send({OSD_MSG_HARD, KEY_RIGHT}, OSD_MSG_HARD), 0);
    ASSERT_EQ(msgque_send({OSD_MSG_SOFT, 0x01020304}, OSD_MSG_SOFT), 0);
    // The head is two 32-bit integers, low byte first: kind, then code. The code 0x01020304 makes
    // the byte order visible as 4, 3, 2, 1.
    const struct {
        long type;
        uint8_t head[8];
    } expected[] = {{1, {1, 0, 0, 0, 26, 0, 0, 0}}, {2, {2, 0, 0, 0, 4, 3, 2, 1}}};
    for (const auto& e : expected) {
        RawRecord raw;
        // Filled with a non-zero pattern, so the zeros checked below must have come from the
        // queue.
        memset(&raw, 0xAA, sizeof raw);
        // Type 0 takes the oldest record whatever its type, and IPC_NOWAIT makes an empty queue
        // fail instead of hanging the test. The returned size leaves out the leading type.
        ASSERT_EQ(msgrcv(queue.id(), &raw, sizeof raw.text, 0, IPC_NOWAIT), 128);
        EXPECT_EQ(raw.type, e.type);
        EXPECT_EQ(0, memcmp(raw.text, e.head, 8));
        for (int i = 8; i < 128; i++) ASSERT_EQ(raw.text[i], 0) << i;
    }

    // A record written from the layout reads back as its kind, code and type.
    RawRecord raw{};
    raw.type = 1;
    // FE FF FF FF is -2 in two's complement, low byte first, so this also shows that the code is
    // read back as a signed number.
    const uint8_t head[8] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    memcpy(raw.text, head, sizeof head);
    ASSERT_EQ(msgsnd(queue.id(), &raw, 128, 0), 0);
    OsdMsg msg{};
    int type = 0;
    ASSERT_EQ(msgque_recv(&msg, &type), 0);
    EXPECT_EQ(msg.kind, 1);
    EXPECT_EQ(msg.code, -2);
    EXPECT_EQ(type, 1);
}

TEST_F(MenuMsg, AKeyIsDroppedWhenMoreThanTwoWaitASoftMessageNever) {
    // The third key finds two waiting and is still accepted. The fourth finds three and is
    // dropped.
    for (unsigned long waiting = 0; waiting < 3; waiting++) {
        ASSERT_EQ(queue.Waiting(), waiting);
        ASSERT_EQ(msgque_send(Key(KEY_UP), OSD_MSG_HARD), 0);
    }
    std::string out = CaptureOutput([] { EXPECT_EQ(msgque_send(Key(KEY_DOWN), OSD_MSG_HARD), -1); });
    EXPECT_EQ(out, "msg queue num = 3\n>Info     : OSD msg queue furll\n");
    EXPECT_EQ(queue.Waiting(), 3u);
    // The queue is already past the limit for keys here, yet soft messages take it from three to
    // six.
    for (int i = 0; i < 3; i++) EXPECT_EQ(msgque_send({OSD_MSG_SOFT, 0}, OSD_MSG_SOFT), 0);
    EXPECT_EQ(queue.Waiting(), 6u);
    // Only the types 1 and 2 are accepted. The unchanged count afterwards shows that a refused
    // type leaves nothing behind.
    for (int type : {0, 3, -1}) EXPECT_EQ(msgque_send(Key(KEY_UP), type), -1) << type;
    EXPECT_EQ(queue.Waiting(), 6u);
}

TEST_F(MenuMsg, AWaitingSoftMessageIsTakenBeforeEarlierKeys) {
    ASSERT_EQ(msgque_send(Key(KEY_UP), OSD_MSG_HARD), 0);
    ASSERT_EQ(msgque_send(Key(KEY_DOWN), OSD_MSG_HARD), 0);
    ASSERT_EQ(msgque_send({OSD_MSG_SOFT, 7}, OSD_MSG_SOFT), 0);
    // Kind, code and type in the order of arrival: the soft message sent last comes first, then
    // the two keys in the order they were sent.
    const std::tuple<int, int, int> order[] = {{2, 7, 2}, {1, KEY_UP, 1}, {1, KEY_DOWN, 1}};
    for (auto [kind, code, type] : order) {
        OsdMsg msg{};
        int got = 0;
        ASSERT_EQ(Kel_Osd_MsgRcv(&msg, &got), 0);
        EXPECT_EQ(std::tuple(msg.kind, msg.code, got), std::tuple(kind, code, type));
    }
}

TEST_F(MenuMsg, SendAndReceiveOnARemovedQueueFailAndSayWhy) {
    queue.Remove();
    std::string out = CaptureOutput([] {
        OsdMsg msg;
        int type;
        EXPECT_EQ(msgque_recv(&msg, &type), -1);
        EXPECT_EQ(msgque_send({OSD_MSG_SOFT, 0}, OSD_MSG_SOFT), -1);
        EXPECT_EQ(msgque_send(Key(KEY_OK), OSD_MSG_HARD), -1);
    });
    EXPECT_NE(out.find(">File     : src/app/kel_dvs_osd\n>Function : msgque_recv\n"), std::string::npos)
        << out;
    // The texts are matched only up to the trailing space, so whatever follows them in the log is
    // left open.
    for (const char* line : {"OSD msgrcv error ", "OSD msgsnd soft msg ", "OSD msgsnd hard msg "})
        EXPECT_NE(out.find(std::string(">Error    : ") + line), std::string::npos) << line;
}

TEST_F(MenuMsg, PowerReachesTheFirstMainItemAsMenuThenTheDesktopOnOrInStandby) {
    AddControl(0);
    AddControl(1);
    AddControl(3);
    // The focus is on control 3, which must not appear among the calls: the power key bypasses the
    // focus.
    OsdFocus_Set(3);
    for (int power : {0, 1}) {
        gCtrlDesktop.power = power;
        osd_msg_dispatch(Key(KEY_POWER));
        osd_msg_dispatch({OSD_MSG_SOFT, KEY_POWER});  // program code switches the power the same way
        // Each message makes two calls, first KEY_MENU to control 1, then KEY_POWER to control 0.
        // The third value is the kind of the message that started them, 1 for the key and 2 for
        // the soft message, and it is kept even though the code changes.
        EXPECT_EQ(Calls().Take(), (std::vector<ProcCall>{{1, KEY_MENU, 1, &gOsdControl[1]},
                                                         {0, KEY_POWER, 1, &gOsdControl[0]},
                                                         {1, KEY_MENU, 2, &gOsdControl[1]},
                                                         {0, KEY_POWER, 2, &gOsdControl[0]}}))
            << power;
    }
}

TEST_F(MenuMsg, OtherCodesReachOnlyTheFocusedControlAndOnlyWhileTheDeviceIsOn) {
    AddControl(0);
    AddControl(6);
    AddControl(7);
    OsdFocus_Set(7);
    // The power has not been set in this test, so it relies on the reset leaving the device in
    // standby.
    osd_msg_dispatch(Key(KEY_UP));
    osd_msg_dispatch({OSD_MSG_SOFT, 0});
    EXPECT_TRUE(Calls().Take().empty()) << "standby";

    gCtrlDesktop.power = 1;
    osd_msg_dispatch(Key(KEY_UP));
    osd_msg_dispatch({OSD_MSG_SOFT, 0});
    EXPECT_EQ(Calls().Take(),
              (std::vector<ProcCall>{{7, KEY_UP, 1, &gOsdControl[7]}, {7, 0, 2, &gOsdControl[7]}}));

    // An id without a control (14 to 17 do not exist) swallows every message.
    OsdFocus_Set(15);
    osd_msg_dispatch(Key(KEY_OK));
    EXPECT_TRUE(Calls().Take().empty());
}

TEST_F(MenuMsg, AControlWithoutProcedureIsLoggedAndPassedOver) {
    AddControl(0);
    AddControl(1, nullptr);
    AddControl(5, nullptr);
    gCtrlDesktop.power = 1;
    OsdFocus_Set(5);
    std::string out = CaptureOutput([] {
        osd_msg_dispatch(Key(KEY_OK));
        osd_msg_dispatch(Key(KEY_POWER));
    });
    EXPECT_NE(out.find(">File     : src/app/kel_dvs_osd\n>Function : osd_msg_proc\n>Line     : 139\n"
                       ">Error    : OSD ctrlProc error in 5\n"),
              std::string::npos)
        << out;
    // The missing procedure of control 1 does not end the power sequence: control 0 still gets its
    // KEY_POWER, the one call recorded.
    EXPECT_NE(out.find(">Line     : 102\n>Error    : OSD ctrlProc error in 1\n"), std::string::npos) << out;
    EXPECT_EQ(Calls().Take(), (std::vector<ProcCall>{{0, KEY_POWER, 1, &gOsdControl[0]}}));
}

TEST_F(MenuMsg, MessagesOnMenuPagesRestartTheMenuTimeoutBeforeDelivery) {
    // Most entries stand on both sides of a range's edge: 39 leaves the timeout counting and 40
    // restarts it, 66 does not and 67 does, 80 does and 81 does not.
    const struct {
        int focus;
        bool restarts;
    } cases[] = {{0, false}, {1, true},   {39, false}, {40, true}, {66, false},  {67, true},
                 {80, true}, {81, false}, {86, false}, {95, true}, {107, false}, {15, true}};
    for (const auto& c : cases) {
        // Set again for each case, or a restart from the case before would pass for one of this
        // case.
        gDispStatus[kDispMenu] = kDispCounting;
        OsdFocus_Set(c.focus);
        // No control is registered here, so the restart depends on the focus alone and not on
        // anyone receiving the key.
        osd_msg_dispatch(Key(KEY_LEFT));  // in standby too
        EXPECT_EQ(gDispStatus[kDispMenu], c.restarts ? kDispRestart : kDispCounting) << c.focus;
    }
}

TEST_F(MenuMsg, RegistrationPutsTheNewestControlFirst) {
    for (int id : {0, 1, 2}) AddControl(id);
    std::vector<int> walk;
    // The list is a ring whose head is ctl_list itself, so the walk ends on coming back to the
    // head, not at a null pointer.
    for (OsdControl* c = gDvsOsd.ctl_list.next; c != &gDvsOsd.ctl_list; c = c->next) walk.push_back(c->id);
    EXPECT_EQ(walk, (std::vector<int>{2, 1, 0}));
    // The backward link is checked too: the head's prev is the oldest control.
    EXPECT_EQ(gDvsOsd.ctl_list.prev, &gOsdControl[0]);
    std::string out = CaptureOutput([] { EXPECT_EQ(CreatContrl(nullptr), -1); });
    EXPECT_EQ(out, "the osd pointer is null\n");
}

TEST_F(MenuMsg, SoftMessageMovesTheFocusThenQueuesItsCode) {
    OsdFocus_Set(3);
    SendSoftMsg(25, 0);
    EXPECT_EQ(OsdFocus_Current(), 25);
    EXPECT_EQ(OsdFocus_Previous(), 3);
    OsdMsg msg{};
    int type = 0;
    ASSERT_EQ(Kel_Osd_MsgRcv(&msg, &type), 0);
    EXPECT_EQ(std::tuple(msg.kind, msg.code, type), std::tuple(2, 0, 2));

    // A soft message that cannot be queued is reported; the focus has moved all the same.
    queue.Remove();
    std::string out = CaptureOutput([] { SendSoftMsg(30, KEY_UP); });
    EXPECT_EQ(OsdFocus_Current(), 30);
    EXPECT_EQ(OsdFocus_Previous(), 25);
    EXPECT_NE(out.find(">File     : src/app/kel_dvs_ctl_creat\n>Function : SendSoftMsg\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(">Error    : IR send msg error\n"), std::string::npos) << out;
}

// A page's procedure that passes the focus on from inside the dispatch.
int PassToNext(int id, int code, void* data, const OsdMsg* msg) {
    RecordCall(id, code, data, msg);
    // Only code 0 is passed on, so a key does not move the focus. The message is merely queued
    // here, and the receive loop delivers it after this procedure has returned.
    if (code == 0) SendSoftMsg(id + 1, 0);
    return 0;
}

TEST_F(MenuMsg, TheReceiveThreadDeliversEveryMessageUntilTheQueueIsRemoved) {
    // The power and the controls are set before the thread starts, because in standby the messages
    // would be swallowed and the waits below would find no calls.
    gCtrlDesktop.power = 1;
    AddControl(0);
    AddControl(70, PassToNext);
    AddControl(71);
    std::thread msg_recv(osd_msg_proc, nullptr);
    SendSoftMsg(70, 0);
    // Delivery happens on the other thread, so the test waits for both calls. Control 70 moved the
    // focus before it queued the message for 71, so the focus is settled once the second call is
    // seen.
    EXPECT_EQ(Calls().WaitFor(2),
              (std::vector<ProcCall>{{70, 0, 2, &gOsdControl[70]}, {71, 0, 2, &gOsdControl[71]}}));
    EXPECT_EQ(OsdFocus_Current(), 71);
    EXPECT_EQ(OsdFocus_Previous(), 70);
    ASSERT_EQ(Kel_Osd_MsgSnd(Key(KEY_DOWN), OSD_MSG_HARD), 0);
    EXPECT_EQ(Calls().WaitFor(1), (std::vector<ProcCall>{{71, KEY_DOWN, 1, &gOsdControl[71]}}));
    // The join is inside the capture, so the thread's last error message is written before the
    // capture ends.
    std::string out = CaptureOutput([&] {
        queue.Remove();
        msg_recv.join();  // a removed queue can bring nothing more: the thread ends
    });
    EXPECT_NE(out.find("OSD recv msg error\n"), std::string::npos) << out;
}

}  // namespace
