// WCP command dispatch.
#include "kel_wcp_process.h"

#include "kel_rtsp_server.h"

// Every request opcode the device knows. A null handler is a command whose handler is not built
// yet: it gets the same treatment as an opcode outside the table once the client has logged in.
static const struct {
    uint32_t opcode;
    WcpHandler handler;
} kCommands[] = {
    {WcpOpcode(1, 1), nullptr},   // Kel_Wcp_Login
    {WcpOpcode(1, 2), nullptr},   // Kel_Wcp_Logout
    {WcpOpcode(2, 1), nullptr},   // Kel_Wcp_SetTVChan
    {WcpOpcode(2, 2), nullptr},   // Kel_Wcp_StartScanChan
    {WcpOpcode(2, 3), nullptr},   // Kel_Wcp_StopScanChan
    {WcpOpcode(2, 4), nullptr},   // Kel_Wcp_GetFRQTab
    {WcpOpcode(2, 5), nullptr},   // Kel_Wcp_SetCountry
    {WcpOpcode(2, 6), nullptr},   // Kel_Wcp_SetChname
    {WcpOpcode(3, 1), nullptr},   // Kel_Wcp_IRLearnStart
    {WcpOpcode(3, 2), nullptr},   // Kel_Wcp_IRLearnStop
    {WcpOpcode(3, 3), nullptr},   // Kel_Wcp_IRLearnEnter
    {WcpOpcode(3, 4), nullptr},   // Kel_Wcp_IRNormalEnt
    {WcpOpcode(3, 5), nullptr},   // Kel_Wcp_IRGetTab
    {WcpOpcode(3, 6), nullptr},   // Kel_Wcp_IRDownTab (mask)
    {WcpOpcode(4, 2), nullptr},   // Kel_Wcp_GetUserInfo
    {WcpOpcode(4, 3), nullptr},   // Kel_Wcp_ChPwd (mask)
    {WcpOpcode(5, 1), nullptr},   // Kel_Wcp_BoxRecMDTime
    {WcpOpcode(5, 2), nullptr},   // Kel_Wcp_BoxRecMDtzone
    {WcpOpcode(5, 3), nullptr},   // Kel_Wcp_BoxRecUpInfo
    {WcpOpcode(5, 4), nullptr},   // Kel_Wcp_BoxRecAddTask
    {WcpOpcode(5, 5), nullptr},   // Kel_Wcp_BoxRecDelTask
    {WcpOpcode(5, 6), nullptr},   // Kel_Wcp_BoxRecMDTask
    {WcpOpcode(5, 8), nullptr},   // Kel_Wcp_isCancelRec
    {WcpOpcode(6, 1), nullptr},   // Kel_BoxDL_UpdateInfo
    {WcpOpcode(6, 2), nullptr},   // Kel_BoxDL_REQ
    {WcpOpcode(6, 3), nullptr},   // Kel_BoxDL_Begin
    {WcpOpcode(6, 4), nullptr},   // Kel_BoxDL_Cancel
    {WcpOpcode(6, 5), nullptr},   // Kel_BoxDL_DelFile
    {WcpOpcode(7, 1), nullptr},   // Kel_RecLive_REQ
    {WcpOpcode(7, 2), nullptr},   // Kel_RecLive_Begin
    {WcpOpcode(7, 3), nullptr},   // Kel_BoxDL_Cancel
    {WcpOpcode(7, 4), nullptr},   // Kel_RecLive_Seek
    {WcpOpcode(7, 5), nullptr},   // Kel_BoxDL_CancelNoBack
    {WcpOpcode(8, 1), nullptr},   // Kel_Wcp_SetPort (mask)
    {WcpOpcode(8, 2), nullptr},   // Kel_Wcp_UpdateServ (mask)
    {WcpOpcode(8, 3), nullptr},   // Kel_Wcp_SetSource
    {WcpOpcode(8, 4), nullptr},   // Kel_Wcp_SetAVAttr (mask)
    {WcpOpcode(8, 5), nullptr},   // Kel_Wcp_SetVPparam (mask)
    {WcpOpcode(8, 7), nullptr},   // Kel_Wcp_GetBoxInfo
    {WcpOpcode(8, 10), nullptr},  // Kel_Wcp_SetNetwork
    {WcpOpcode(8, 11), nullptr},  // Kel_Wcp_GetRemoteConfig
    {WcpOpcode(8, 12), nullptr},  // Kel_Wcp_SetRemoteConfig
    {WcpOpcode(8, 13), nullptr},  // Kel_Wcp_SelChannelTable
    {WcpOpcode(8, 14), nullptr},  // Kel_Wcp_ReadChannelTableSel
    {WcpOpcode(8, 17), nullptr},  // Kel_Wcp_EnableHelp
    {WcpOpcode(8, 18), nullptr},  // Kel_Wcp_GetHelpInfo
    {WcpOpcode(10, 3), nullptr},  // Kel_Wcp_GetWifiInfor
};

static bool logged_in(const ClientSession* session) {
    return session->login.user_name[0] != '\0';
}

int WCP_Handle_Command(uint32_t opcode, WcpHeader* header, uint8_t* payload, ClientSession* session) {
    for (const auto& command : kCommands) {
        if (command.opcode != opcode) continue;
        if (opcode != WcpOpcode(1, 1) && !logged_in(session)) {
            header->status = WCP_RESTRICTED;
            Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        } else if (command.handler) {
            command.handler(header, payload, session);
        }
        break;
    }
    return 0;
}

int Kel_Find_Minmask(uint32_t* mask) {
    bool found = false;
    *mask = 0;
    for (const ClientSession* session : Kel_Sessions()) {
        if (!logged_in(session)) continue;
        // Unsigned: a client claiming 0xFFFFFFFF must not become the smallest and lock out the others.
        if (!found || session->login.mask < *mask) *mask = session->login.mask;
        found = true;
    }
    return 0;
}

int Kel_Check_Cmdmask(const WcpHeader* header, const ClientSession* session) {
    uint32_t smallest = 0;
    Kel_Find_Minmask(&smallest);
    // The header has one byte for the mask, so a recorded mask above 255 never passes.
    return header->mask == session->login.mask && session->login.mask == smallest ? 0 : -1;
}
