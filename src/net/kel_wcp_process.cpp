// WCP command dispatch, and the login and logout of clients.
#include "net/kel_wcp_process.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "devices/kel_led.h"
#include "devices/kel_tuner.h"
#include "media/kel_mppavenc_init.h"
#include "media/record.h"
#include "net/kel_avdt_sender.h"
#include "net/kel_encode_live.h"
#include "net/kel_internet_link.h"
#include "net/kel_regist_loop.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_boxfile.h"
#include "net/kel_wcp_boxrec.h"
#include "net/kel_wcp_chn_table.h"
#include "net/kel_wcp_ir.h"
#include "net/kel_wcp_rec_question.h"
#include "net/kel_wcp_setting.h"
#include "net/kel_wcp_source.h"
#include "net/kel_wcp_tv.h"
#include "net/kel_wcp_update.h"
#include "system/kel_debug.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"
#include "system/kel_user_mng.h"

static const char KEL_MODULE[] = "src/app/kel_wcp_process";

// Who may run a command. Accounts besides the owner's (user_0's) "can only log in": they watch, list,
// download and stream, tune their own picture and use the remote's keys, but change nothing the box
// keeps for everyone. So the owner's are the settings, the account, the firmware, the clock, the
// recording schedule, deleting recordings, the TV scans, country and channel-table choice, and the
// learned infrared tables. The account and assistance readers (4.2, 8.18) are every account's, but
// give the passwords to the owner alone.
enum class Access : uint8_t {
    Public,   // no login needed: the login itself
    Account,  // any logged-in account
    Owner,    // the owner's sessions only; others get 219
};

// Every request opcode the device knows, who may run it, and whether it passes the command-mask
// check first (among the sessions that may run it). A null handler is a command whose handler is
// not built yet: it gets the same treatment as an opcode outside the table once it is allowed.
static const struct {
    uint32_t opcode;
    WcpHandler handler;
    Access access;
    bool mask;
} kCommands[] = {
    {WcpOpcode(1, 1), Kel_Wcp_Login, Access::Public, false},
    {WcpOpcode(1, 2), Kel_Wcp_Logout, Access::Account, false},
    {WcpOpcode(2, 1), Kel_Wcp_SetTVChan, Access::Account, false},
    {WcpOpcode(2, 2), Kel_Wcp_StartScanChan, Access::Owner, false},
    {WcpOpcode(2, 3), Kel_Wcp_StopScanChan, Access::Owner, false},
    {WcpOpcode(2, 4), Kel_Wcp_GetFRQTab, Access::Account, false},
    {WcpOpcode(2, 5), Kel_Wcp_SetCountry, Access::Owner, false},
    {WcpOpcode(2, 6), Kel_Wcp_SetChname, Access::Account, false},
    {WcpOpcode(3, 1), Kel_Wcp_IRLearnStart, Access::Owner, false},
    {WcpOpcode(3, 2), Kel_Wcp_IRLearnStop, Access::Owner, false},
    {WcpOpcode(3, 3), Kel_Wcp_IRLearnEnter, Access::Owner, false},
    {WcpOpcode(3, 4), Kel_Wcp_IRNormalEnt, Access::Account, false},
    {WcpOpcode(3, 5), Kel_Wcp_IRGetTab, Access::Account, false},
    {WcpOpcode(3, 6), Kel_Wcp_IRDownTab, Access::Owner, true},
    {WcpOpcode(4, 2), Kel_Wcp_GetUserInfo, Access::Account, false},
    {WcpOpcode(4, 3), Kel_Wcp_ChPwd, Access::Owner, true},
    {WcpOpcode(5, 1), Kel_Wcp_BoxRecMDTime, Access::Owner, false},
    {WcpOpcode(5, 2), Kel_Wcp_BoxRecMDtzone, Access::Owner, false},
    {WcpOpcode(5, 3), Kel_Wcp_BoxRecUpInfo, Access::Account, false},
    {WcpOpcode(5, 4), Kel_Wcp_BoxRecAddTask, Access::Owner, false},
    {WcpOpcode(5, 5), Kel_Wcp_BoxRecDelTask, Access::Owner, false},
    {WcpOpcode(5, 6), Kel_Wcp_BoxRecMDTask, Access::Owner, false},
    {WcpOpcode(5, 8), Kel_Wcp_isCancelRec, Access::Account, false},
    {WcpOpcode(6, 1), Kel_BoxDL_UpdateInfo, Access::Account, false},
    {WcpOpcode(6, 2), Kel_BoxDL_REQ, Access::Account, false},
    {WcpOpcode(6, 3), Kel_BoxDL_Begin, Access::Account, false},
    {WcpOpcode(6, 4), Kel_BoxDL_Cancel, Access::Account, false},
    {WcpOpcode(6, 5), Kel_BoxDL_DelFile, Access::Owner, false},
    {WcpOpcode(7, 1), Kel_RecLive_REQ, Access::Account, false},
    {WcpOpcode(7, 2), Kel_RecLive_Begin, Access::Account, false},
    {WcpOpcode(7, 3), Kel_BoxDL_Cancel, Access::Account, false},
    {WcpOpcode(7, 4), Kel_RecLive_Seek, Access::Account, false},
    {WcpOpcode(7, 5), Kel_BoxDL_CancelNoBack, Access::Account, false},
    {WcpOpcode(8, 1), Kel_Wcp_SetPort, Access::Owner, true},
    {WcpOpcode(8, 2), Kel_Wcp_UpdateServ, Access::Owner, true},
    {WcpOpcode(8, 3), Kel_Wcp_SetSource, Access::Account, false},
    {WcpOpcode(8, 4), Kel_Wcp_SetAVAttr, Access::Account, true},
    {WcpOpcode(8, 5), Kel_Wcp_SetVPparam, Access::Account, true},
    {WcpOpcode(8, 7), Kel_Wcp_GetBoxInfo, Access::Account, false},
    {WcpOpcode(8, 10), Kel_Wcp_SetNetwork, Access::Owner, false},
    {WcpOpcode(8, 11), Kel_Wcp_GetRemoteConfig, Access::Account, false},
    {WcpOpcode(8, 12), Kel_Wcp_SetRemoteConfig, Access::Owner, false},
    {WcpOpcode(8, 13), Kel_Wcp_SelChannelTable, Access::Owner, false},
    {WcpOpcode(8, 14), Kel_Wcp_ReadChannelTableSel, Access::Account, false},
    {WcpOpcode(8, 17), Kel_Wcp_EnableHelp, Access::Owner, false},
    {WcpOpcode(8, 18), Kel_Wcp_GetHelpInfo, Access::Account, false},
    {WcpOpcode(10, 3), Kel_Wcp_GetWifiInfor, Access::Account, false},
};

static bool logged_in(const ClientSession* session) {
    return session->login.user_name[0] != '\0';
}

bool Kel_Wcp_IsOwner(const ClientSession* session) {
    return logged_in(session) && session->login.owner_account;
}

int WCP_Handle_Command(uint32_t opcode, WcpHeader* header, uint8_t* payload, ClientSession* session) {
    for (const auto& command : kCommands) {
        if (command.opcode != opcode) continue;
        bool owners = command.access == Access::Owner;
        bool allowed = command.access == Access::Public ||
                       (logged_in(session) && (!owners || Kel_Wcp_IsOwner(session)) &&
                        (!command.mask || Kel_Check_Cmdmask(header, session, owners) == 0));
        if (!allowed) {
            header->status = WCP_RESTRICTED;
            Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        } else if (command.handler) {
            command.handler(header, payload, session);
        }
        break;
    }
    return 0;
}

int Kel_Find_Minmask(uint32_t* mask, bool owners_only) {
    bool found = false;
    *mask = 0;
    for (const ClientSession* session : Kel_Sessions()) {
        if (!logged_in(session) || (owners_only && !session->login.owner_account)) continue;
        // Unsigned: a client claiming 0xFFFFFFFF must not become the smallest and lock out the others.
        if (!found || session->login.mask < *mask) *mask = session->login.mask;
        found = true;
    }
    return 0;
}

int Kel_Check_Cmdmask(const WcpHeader* header, const ClientSession* session, bool owners_only) {
    uint32_t smallest = 0;
    Kel_Find_Minmask(&smallest, owners_only);
    // The header has one byte for the mask, so a recorded mask above 255 never passes.
    return header->mask == session->login.mask && session->login.mask == smallest ? 0 : -1;
}

// ---- Login ----

static constexpr int kUserLimit = 2;
static constexpr int kEasySetupHeartbeatS = 600, kHeartbeatS = 45;
// Password guessing: after this many failed logins in a row from one address, that address's
// further logins are dropped unanswered for a while. The answers themselves stay 201 and 202.
static constexpr int kLoginFailLimit = 5;
static constexpr time_t kLoginLockoutS = 30;

static void put_param32(WcpHeader* header, int at, uint32_t value) {
    put_le32(header->param + at, value);
}

static void copy_text(char* out, const uint8_t* field) {
    memcpy(out, field, kUserFieldSize);
    out[kUserFieldSize - 1] = '\0';
}

void Kel_LoginBlock_Decode(const uint8_t* p, WcpLoginInfo* block) {
    *block = {};
    copy_text(block->user_name, p + kLoginNameAt);
    copy_text(block->password, p + kLoginPasswordAt);
    block->auto_bitrate = p[LOGIN_AUTO_BITRATE];
    block->source = p[LOGIN_SOURCE];
    block->client_type = p[LOGIN_CLIENT_TYPE];
    block->size_code = p[LOGIN_SIZE_CODE];
    block->tv_country = get_le32(p + LOGIN_TV_COUNTRY);
    block->tv_channel = get_le32(p + LOGIN_TV_CHANNEL);
    block->frequency = get_le32(p + LOGIN_FREQUENCY);
    block->rand_port = p[LOGIN_RAND_PORT];
    block->stop_record = p[LOGIN_STOP_RECORD];
    block->enable_upnp = get_le32(p + LOGIN_ENABLE_UPNP);
    block->mask = get_le32(p + LOGIN_MASK);
    block->width = get_le32(p + LOGIN_WIDTH);
    block->height = get_le32(p + LOGIN_HEIGHT);
    block->recording = get_le32(p + LOGIN_RECORDING);
    block->have_signal = get_le32(p + LOGIN_SIGNAL);
}

// The reply fields go back into the request's own block; every other byte stays as the client sent it.
static void put_reply_fields(const WcpLoginInfo& block, WcpHeader* header) {
    header->param[LOGIN_SOURCE] = block.source;
    header->param[LOGIN_SIZE_CODE] = block.size_code;
    put_param32(header, LOGIN_TV_COUNTRY, block.tv_country);
    put_param32(header, LOGIN_TV_CHANNEL, block.tv_channel);
    header->param[LOGIN_RAND_PORT] = block.rand_port;
    put_param32(header, LOGIN_ENABLE_UPNP, block.enable_upnp);
    put_param32(header, LOGIN_WIDTH, block.width);
    put_param32(header, LOGIN_HEIGHT, block.height);
    put_param32(header, LOGIN_RECORDING, block.recording);
    put_param32(header, LOGIN_SIGNAL, block.have_signal);
}

static void no_channels(ClientSession* session) {
    std::scoped_lock l(session->chn_lock);
    session->data_chn = -1;
    session->enc_chn = -1;
}

static bool is_easy_setup(int type) {
    return type == CLIENT_EASY_SETUP || type == CLIENT_EASY_SETUP2;
}

// One value for the whole server: the long time-out while any easy-setup client is logged in.
static void update_heartbeat_timeout() {
    bool easy = false;
    for (const ClientSession* s : Kel_Sessions()) easy |= logged_in(s) && is_easy_setup(s->login.client_type);
    g_dvs_server.heartbeat_timeout = easy ? kEasySetupHeartbeatS : kHeartbeatS;
}

int LoginCheckUserType() {
    int users = 0;
    for (const ClientSession* s : Kel_Sessions()) users += logged_in(s);
    return users >= 3 ? -4 : 0;
}

int LoginCheckRecord(WcpLoginInfo* block) {
    int wanted = block->stop_record == 1 ? 1 : 0;
    int status = 0, reserved = 0;
    if (wanted) {
        status = Kel_is_recording(&reserved, nullptr);
        if (status != RECORD_IDLE && reserved == 1) {
            Reserve_record_stop();
            board_sleep(1);
        }
    }
    printf("Record check: %d %d %d\n", wanted, status, reserved);
    return 0;
}

// A refused login leaves the session as it found it: a session without a user holds no channel,
// and one whose user is logged in keeps its channel for the "AVDT" thread that streams from it and
// for the logout that releases it.
static void refuse_channels(ClientSession* session) {
    if (!logged_in(session)) no_channels(session);
}

static void refuse(WcpHeader* header, ClientSession* session, uint32_t status, bool log) {
    header->status = status;
    refuse_channels(session);
    if (log) Kel_Printf(LOG_INFO, "%s\n", Wcp_Get_Status_Str(int(status)));
}

int Kel_Login_CheckIn(WcpLoginInfo* block, ClientSession* session, WcpHeader* header) {
    int users = logged_in(session) ? 0 : 1;
    for (const ClientSession* s : Kel_Sessions()) users += logged_in(s);
    if (users >= 3) {
        block->width = kUserLimit;
        block->height = 0;
        block->recording = 0;
        refuse(header, session, WCP_LOGIN_USER_FULL, true);
        return -1;
    }
    if (session->av_state != AV_ATTACHED) {
        refuse(header, session, WCP_AVDT_NOT_READY, false);
        return -1;
    }
    // The user list reads the name and password from the request's own bytes.
    uint8_t raw[LOGIN_BLOCK_SIZE] = {};
    memcpy(raw + kLoginNameAt, block->user_name, kUserFieldSize);
    memcpy(raw + kLoginPasswordAt, block->password, kUserFieldSize);
    std::string account;
    int found = kel_um_checkuser(raw, &account);
    if (found != 0) {
        refuse(header, session, found == -1 ? WCP_LOGIN_NO_USER : WCP_LOGIN_BAD_PASSWORD, true);
        return -1;
    }
    // The owner's rights go with the account, not with its name, which the owner may change.
    block->owner_account = account == kOwnerSection;
    Kel_Printf(LOG_INFO, "Login password correct\n");
    LoginCheckRecord(block);
    return 0;
}

static int video_setup(WcpLoginInfo* block, ClientSession* session, WcpHeader* header) {
    // From the choice to the registration no other thread may choose or rebuild a channel.
    auto hold = Kel_AvChn_Hold();
    int ch = AVEnc_Schu_GetUnUseChn(AVEnc_GetChn_FromSource(block->source));
    if (ch < 0) {
        KEL_ERROR("Login no Chn for assignment\n");
        int live = 0, recording = 0, local = 0;
        AVEnc_Schu_GetInfo(&live, &recording, &local);
        block->width = uint32_t(live);
        block->recording = uint32_t(recording);
        block->height = uint32_t(local);
        refuse(header, session, WCP_LOGIN_USER_FULL, false);
        return -1;
    }
    ChnAvInfo& info = g_dvs_server.chn_av[ch];
    if (block->frequency != 0) {  // 0 leaves the tuner alone
        if (block->frequency < kTVBandLow || block->frequency > kTVBandHigh) {
            // Not tuned, as a tuning that failed: the channel keeps its TV channel, the login goes on.
            Kel_Printf(LOG_INFO, "Login frequency %u outside the tuner's band\n", block->frequency);
        } else if (Kel_Driver_SetFreq(ch, int(block->frequency)) == 0) {
            info.tv_channel = int32_t(block->tv_channel);
        }
    }
    if ((block->size_code == 3 || block->size_code == 8) && block->width != 0 && block->height != 0) {
        gAllChnConf.chn[ch].custom_width = block->width;
        gAllChnConf.chn[ch].custom_height = block->height;
    }
    printf("#########user want video size %d in AVchn %d##########\n", block->size_code, ch);
    Kel_AVChn_Reset(ch, block->size_code % 5, 37);
    bool phone = block->client_type == CLIENT_PHONE;
    AVEncCallback* consumer = phone ? AVEnc_CB_Reg_LivePhone(ch) : AVEnc_CB_Reg_Live(ch);
    if (!consumer) {
        // Without its consumer the client would get an AV connection that never carries anything.
        refuse(header, session, WCP_LOGIN_USER_FULL, false);
        return -1;
    }
    {
        std::scoped_lock l(session->chn_lock);
        session->data_chn = ch;
        session->enc_chn = ch;
    }
    g_avdata_rb[ch].working = 1;
    consumer->active = 1;
    if (block->auto_bitrate != 0) {
        info.auto_bitrate = 1;
    } else {
        info.auto_bitrate = 0;
        Kel_VENC_SetSingleAttr(ch, VENC_SINGAL_BITRATE, 2000);
    }
    block->size_code = uint8_t(info.size_code);
    block->tv_country = uint32_t(info.tv_country);
    block->tv_channel = uint32_t(info.tv_channel);
    block->source = uint8_t(info.source);
    hold.unlock();  // the channel's saved values, read whole
    block->have_signal = uint32_t(Kel_Driver_GetIsHaveSignal(ch + 1));
    printf("is have signal: %d\n", int(block->have_signal));
    Kel_Wcp_PictureFromMenu(session);
    g_dvs_server.link_state = LINK_VIDEO_LOGIN;
    session->av_state = AV_LOGGED_IN;
    return 0;
}

int Kel_Login_Process(WcpLoginInfo* block, ClientSession* session, WcpHeader* header) {
    block->enable_upnp = uint32_t(iniparser_getint(NET_WAY_INI, "netconfig:enable_upnp", 1));
    block->rand_port = uint8_t(iniparser_getint(NET_WAY_INI, "netconfig:rand_port", 1));
    switch (block->client_type) {
        case CLIENT_PC:
        case CLIENT_PHONE:
        case CLIENT_PC2:
            return video_setup(block, session, header);
        case CLIENT_EASY_SETUP:
        case CLIENT_EASY_SETUP2:
            g_dvs_server.heartbeat_timeout = kEasySetupHeartbeatS;
            header->status = WCP_OK;
            refuse_channels(session);
            Kel_Printf(LOG_INFO, "Easysetup login success\n");
            return -1;
        case CLIENT_OTHER_MODEL:
            KEL_ERROR("Kel DV07 not support web client\n");
            break;
        default:
            KEL_ERROR("User type error\n");
            break;
    }
    // A refused type must not carry whatever status the request held: 200 would log it in.
    header->status = WCP_LOGIN_CONFLICT_TYPE;
    refuse_channels(session);
    return -1;
}

int Kel_LoginStat_UserNum() {
    int users = 0, video = 0;
    for (const ClientSession* s : Kel_Sessions()) {
        if (!logged_in(s)) continue;
        users++;
        video += s->login.client_type == CLIENT_PC || s->login.client_type == CLIENT_PHONE;
    }
    g_dvs_server.user_count = uint8_t(users);
    g_dvs_server.video_user_count = uint8_t(video);
    // The internet LED shows users once the registration reports the device reachable from outside;
    // until then the local-network LED does.
    int led = g_Greenlight.load() == 1 ? LED_INTERNET : LED_LAN;
    if (users > 0) {
        Kel_Driver_SetLed_Flash(led);
    } else {
        Kel_Driver_SetLed_FlashOff(led);
        Kel_Driver_SetLed_Light(led);
    }
    return 0;
}

namespace {
struct LoginFailures {
    int count;    // failed logins in a row
    time_t last;  // board time of the last one
};
}  // namespace
static std::map<std::string, LoginFailures> g_login_failures;  // by peer address; "INTRANET" only

// The failures of an address count while its last one is less than the lock-out time ago; a clock
// set back before it ends them too.
static bool current(const LoginFailures& f, time_t now) {
    return now >= f.last && now - f.last < kLoginLockoutS;
}

static bool login_locked_out(const char* ip) {
    auto it = g_login_failures.find(ip);
    return it != g_login_failures.end() && it->second.count >= kLoginFailLimit &&
           current(it->second, board_time());
}

static void note_login_result(const char* ip, uint32_t status) {
    if (status == WCP_OK) {
        g_login_failures.erase(ip);
        return;
    }
    if (status != WCP_LOGIN_NO_USER && status != WCP_LOGIN_BAD_PASSWORD) return;
    // Forget what no longer counts, so guessing from many addresses cannot grow this beyond the
    // addresses of the last lock-out time.
    time_t now = board_time();
    std::erase_if(g_login_failures, [now](const auto& entry) { return !current(entry.second, now); });
    LoginFailures& f = g_login_failures[ip];
    f.count++;
    f.last = now;
}

void Kel_Wcp_Login(WcpHeader* header, uint8_t*, ClientSession* session) {
    if (login_locked_out(session->peer_ip)) {
        Kel_Printf(LOG_INFO, "Login from %s dropped: too many failed logins\n", session->peer_ip);
        Kel_Logout_Process(session);  // the loop closes the session at the end of its turn
        return;
    }
    WcpLoginInfo block;
    Kel_LoginBlock_Decode(header->param, &block);
    if (Kel_Login_CheckIn(&block, session, header) == 0 && Kel_Login_Process(&block, session, header) == 0) {
        Kel_Dvs_AVDT_Create(session);
        header->status = WCP_OK;
        Kel_Printf(LOG_INFO, "user %s login %s\n", block.user_name, "OK");
    }
    put_reply_fields(block, header);
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
    note_login_result(session->peer_ip, header->status);
    if (header->status == WCP_OK) {
        {
            // The force-logout search of the registration thread reads it under this lock.
            std::scoped_lock l(g_dvs_server.session_lock);
            session->login = block;
        }
        Kel_LoginStat_UserNum();
        update_heartbeat_timeout();
    }
}

// ---- Logout ----

void Kel_Wcp_Logout(WcpHeader*, uint8_t*, ClientSession* session) {
    if (Kel_Logout_Process(session) != 0) KEL_ERROR("Logout Process error\n");
}

int Kel_Logout_Process(ClientSession* session) {
    int type = logged_in(session) ? int(session->login.client_type) : int(CLIENT_OTHER_MODEL);
    AVDT_Stop(session);
    // The transfer thread writes the ring that is cleared below, and uses the session.
    Kel_BoxDL_SessionEnd(session);
    if (type == CLIENT_OTHER_MODEL || type == CLIENT_PC || type == CLIENT_PHONE || type == CLIENT_PC2) {
        int data, enc;
        {
            std::scoped_lock l(session->chn_lock);
            data = session->data_chn;
            enc = session->enc_chn;
        }
        if (data == -1 || enc == -1) {
            Kel_Printf(LOG_INFO, "Don't need release resource\n");
        } else {
            int slot = type == CLIENT_PC || type == CLIENT_PC2 ? int(AVENC_CB_LIVE) : int(AVENC_CB_LIVEPHONE);
            if (AVEncCallback* consumer = AVEnc_CB_Get(enc, slot)) consumer->active = 0;
            AVEnc_CB_Remove(enc, slot);
            g_avdata_rb[data].working = 0;
            Kel_RingBuf_Clear(&g_avdata_rb[data]);
            no_channels(session);
            // The client may have changed its input's picture; the menu's values hold again.
            Kel_Wcp_MenuPictureOn(enc + 1);
        }
    }
    bool had_user = logged_in(session);
    {
        std::scoped_lock l(g_dvs_server.session_lock);  // as at the login
        session->login.user_name[0] = '\0';
    }
    Kel_Wcp_IRSessionEnd(session);
    Kel_Wcp_TVSessionEnd(session);
    update_heartbeat_timeout();
    Kel_LoginStat_UserNum();
    // The servers learn that the device is free again, once the departing client no longer counts. A
    // session that never logged in changed nothing they know.
    if (had_user && (type <= CLIENT_PC2 || type == CLIENT_EASY_SETUP2)) RegistforLogout();
    printf("+++++#######%d++++++######\n", type);
    if (g_dvs_server.user_count.load() == 0 && g_dvs_server.link_state.load() != LINK_NOT_LISTENING)
        g_dvs_server.link_state = LINK_NOBODY;
    return 0;
}

// ---- Force logout ----

int Clear_OnlineSelfUser(const char* id) {
    if (!id) {
        printf("[Error]the point of sn is NULL");
        return 0;
    }
    if (g_dvs_server.user_count.load() == 0) {
        printf("[OK] no user on line,clear successful");
        return 0;
    }
    if (strlen(id) != 10) {
        printf("[Error] the len of the id that you want to clear isn't 10");
        return -1;
    }
    std::scoped_lock l(g_dvs_server.session_lock);
    for (ClientSession* s : Kel_Sessions()) {
        if (!logged_in(s) || strncmp(s->login.password, id, 10) != 0) continue;
        printf("find the same sn ,logout it ");
        if (s->ctl_state != CTL_FORCED_OUT) {
            s->force_logout = 1;
            Kel_NetLink_Wake();
        }
        break;
    }
    return 0;
}

void Kel_EndOwnerSessions(const ClientSession* except) {
    std::scoped_lock l(g_dvs_server.session_lock);
    for (ClientSession* s : Kel_Sessions()) {
        if (s == except || !Kel_Wcp_IsOwner(s) || s->ctl_state == CTL_FORCED_OUT) continue;
        s->force_logout = 1;
        Kel_NetLink_Wake();
    }
}

int Kel_Wcp_Notice_ForceLogout(ClientSession* session) {
    WcpHeader notice{};
    memcpy(notice.magic, "WCP1.0", 7);
    notice.opcode = WcpOpcode(8, 15);
    if (session->wcp_sock >= 1) {
        uint8_t bytes[kWcpHeaderSize];
        WcpHeader_Encode(notice, bytes);
        int sent = Kel_Wcp_SendLocked(session->wcp_sock, bytes, int(kWcpHeaderSize));
        if (sent != int(kWcpHeaderSize)) {
            KEL_ERROR("WCP want to send %d length data, but only send %d\n", int(kWcpHeaderSize), sent);
            return -1;
        }
        session->ctl_state = CTL_FORCED_OUT;
    }
    printf("ssssssssssssssssssssssssssssssssssssssssssend ForceLogout WCP ok");
    return 0;
}
