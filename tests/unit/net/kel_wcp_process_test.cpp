// WCP dispatch: the login requirement over the command table, and the command-mask check.
#include "net/kel_wcp_process.h"

#include <cstring>

#include "session_test_support.h"

namespace {
WcpHeader Request(uint32_t opcode, uint8_t mask = 0) {
    WcpHeader h{};
    memcpy(h.magic, "WCP1.0", 7);
    h.opcode = opcode;
    h.mask = mask;
    h.status = 7;
    h.payload_len = 0;
    return h;
}

void LogIn(ClientSession* session, const char* user, uint32_t mask, bool owner = false) {
    snprintf(session->login.user_name, sizeof session->login.user_name, "%s", user);
    session->login.mask = mask;
    session->login.owner_account = owner;
}
}  // namespace

TEST_F(SessionTest, EveryCommandButTheLoginIsRefusedWith219BeforeALogin) {
    // The request opcodes of the command table, class.command.
    const uint32_t table[] = {
        0x0102003F, 0x0201003F, 0x0202003F, 0x0203003F, 0x0204003F, 0x0205003F, 0x0206003F, 0x0301003F,
        0x0302003F, 0x0303003F, 0x0304003F, 0x0305003F, 0x0306003F, 0x0402003F, 0x0403003F, 0x0501003F,
        0x0502003F, 0x0503003F, 0x0504003F, 0x0505003F, 0x0506003F, 0x0508003F, 0x0601003F, 0x0602003F,
        0x0603003F, 0x0604003F, 0x0605003F, 0x0701003F, 0x0702003F, 0x0703003F, 0x0704003F, 0x0705003F,
        0x0801003F, 0x0802003F, 0x0803003F, 0x0804003F, 0x0805003F, 0x0807003F, 0x080A003F, 0x080B003F,
        0x080C003F, 0x080D003F, 0x080E003F, 0x0811003F, 0x0812003F, 0x0A03003F,
    };
    ClientSession* session = WcpSession("127.0.0.2");
    for (uint32_t opcode : table) {
        WcpHeader h = Request(opcode);
        h.param[0] = 0x5A;
        h.payload_len = 12;  // the request's payload is not echoed
        uint8_t payload[12] = {};
        WCP_Handle_Command(opcode, &h, payload, session);
        ASSERT_EQ(session->reply_pending, 1) << std::hex << opcode;
        ASSERT_EQ(session->reply_len, 161u);
        WcpHeader reply;
        WcpHeader_Decode(session->reply, &reply);
        EXPECT_EQ(reply.opcode, opcode);
        EXPECT_EQ(reply.status, 219u);
        EXPECT_EQ(reply.param[0], 0x5A);
        EXPECT_EQ(reply.payload_len, 0u);
        session->reply_pending = 0;
    }
    // The login itself is never refused for want of a login.
    WcpHeader login = Request(0x0101003F);
    WCP_Handle_Command(0x0101003F, &login, nullptr, session);
    EXPECT_TRUE(session->reply_pending == 0 || login.status != 219);
    session->reply_pending = 0;
    // The notices the device sends, commands outside the table and a wrong low byte get no reply.
    for (uint32_t opcode : {0x0509003Fu, 0x0507003Fu, 0x080F003Fu, 0x0A01003Fu, 0x04020000u}) {
        WcpHeader h = Request(opcode);
        WCP_Handle_Command(opcode, &h, nullptr, session);
        EXPECT_EQ(session->reply_pending, 0) << std::hex << opcode;
    }
}

TEST_F(SessionTest, OnlyTheSmallestMaskInUsePassesAndOnlyFromItsOwnSession) {
    ClientSession* a = WcpSession("127.0.0.2");
    ClientSession* b = WcpSession("127.0.0.3");
    ClientSession* anonymous = WcpSession("127.0.0.4");
    anonymous->login.mask = 1;  // without a user its mask does not count
    uint32_t smallest = 99;
    EXPECT_EQ(Kel_Find_Minmask(&smallest), 0);
    EXPECT_EQ(smallest, 0u);

    LogIn(a, "user_0", 3);
    LogIn(b, "user_1", 5);
    WcpHeader three = Request(0x0403003F, 3), five = Request(0x0403003F, 5);
    EXPECT_EQ(Kel_Check_Cmdmask(&three, a), 0);
    EXPECT_EQ(Kel_Check_Cmdmask(&three, b), -1);  // not its own mask
    EXPECT_EQ(Kel_Check_Cmdmask(&five, b), -1);   // its own, but not the smallest
    a->login.user_name[0] = '\0';                 // the first client logs out
    EXPECT_EQ(Kel_Check_Cmdmask(&five, b), 0);

    // Masks are unsigned: a client claiming all bits set cannot lock the others out, and a mask
    // above 255 never passes, since the header carries one byte of it.
    LogIn(a, "user_0", 0xFFFFFFFF);
    EXPECT_EQ(Kel_Check_Cmdmask(&five, b), 0);
    LogIn(b, "user_1", 0x105);
    EXPECT_EQ(Kel_Check_Cmdmask(&five, b), -1);
}

// The owner's commands are refused to the other accounts whatever their name, and their masks have
// no say in the owner's mask check; the commands of every account keep the mask check among all.
TEST_F(SessionTest, TheOwnersCommandsGoWithTheFirstAccountAndItsMaskCheckAmongItsSessions) {
    ClientSession* owner = WcpSession("127.0.0.2");
    ClientSession* guest = WcpSession("127.0.0.3");
    LogIn(owner, "guest", 3, true);  // the owner renamed user_0 to another account's name
    LogIn(guest, "guest", 0);
    auto status = [](ClientSession* s, uint32_t opcode, uint8_t mask) {
        WcpHeader h = Request(opcode, mask);
        s->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(opcode, &h, nullptr, s); });
        WcpHeader reply{};
        if (s->reply_pending) WcpHeader_Decode(s->reply, &reply);
        return reply.status;
    };
    for (uint32_t opcode : {0x0403003Fu, 0x0801003Fu, 0x0501003Fu, 0x0505003Fu, 0x0605003Fu, 0x0205003Fu,
                            0x0306003Fu, 0x080A003Fu, 0x0811003Fu})
        EXPECT_EQ(status(guest, opcode, 0), 219u) << std::hex << opcode;
    WcpHeader three = Request(0x0403003F, 3);
    EXPECT_EQ(Kel_Check_Cmdmask(&three, owner, true), 0);    // the guest's mask 0 does not count
    EXPECT_EQ(Kel_Check_Cmdmask(&three, owner, false), -1);  // it does for the commands of all
    EXPECT_TRUE(Kel_Wcp_IsOwner(owner));
    EXPECT_FALSE(Kel_Wcp_IsOwner(guest));
    owner->login.user_name[0] = '\0';
    EXPECT_FALSE(Kel_Wcp_IsOwner(owner));  // logged out
}
