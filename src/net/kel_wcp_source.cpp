// The stream commands of the control protocol: source, stream attributes and picture values.
#include "net/kel_wcp_source.h"

#include <cstdio>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "media/kel_avenc_cb.h"
#include "media/kel_mppavenc_init.h"
#include "media/record.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_encode_live.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"

// Logs under the control-protocol module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_wcp_process";

// The session's picture values, in the order the session keeps them.
enum { PIC_BRIGHT = 0, PIC_HUE = 1, PIC_SAT = 2, PIC_CONTRAST = 3 };

static uint32_t param(const WcpHeader* header, int at) {
    return get_le32(header->param + at);
}

static int encoder_channel(ClientSession* session) {
    std::scoped_lock l(session->chn_lock);
    return session->enc_chn;
}

static void queue(WcpHeader* header, ClientSession* session, uint32_t status) {
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

// Brightness, contrast, hue and saturation to an input, each as its low byte: the chip's scale.
static void picture_on(int input, int bright, int contrast, int hue, int sat) {
    Kel_Driver_SetBright(input, bright & 0xFF);
    Kel_Driver_SetContrast(input, contrast & 0xFF);
    Kel_Driver_SetHue(input, hue & 0xFF);
    Kel_Driver_SetSat(input, sat & 0xFF);
}

static void session_picture_on(const ClientSession* session, int input) {
    const int* p = session->picture;
    picture_on(input, p[PIC_BRIGHT], p[PIC_CONTRAST], p[PIC_HUE], p[PIC_SAT]);
}

void Kel_Wcp_MenuPictureOn(int input) {
    // Not between a change on the picture page and its setting on the chip.
    auto hold = Osd_Para_PictureHold();
    picture_on(input, Osd_Para_GetBRIGHT(), Osd_Para_GetCONTRAST(), Osd_Para_GetHUE(),
               Osd_Para_GetSATURATION());
}

void Kel_Wcp_PictureFromMenu(ClientSession* session) {
    session->picture[PIC_BRIGHT] = Osd_Para_GetBRIGHT();
    session->picture[PIC_HUE] = Osd_Para_GetHUE();
    session->picture[PIC_SAT] = Osd_Para_GetSATURATION();
    session->picture[PIC_CONTRAST] = Osd_Para_GetCONTRAST();
}

// ---- 8.3

static int wanted_channel(uint8_t letter) {
    if (letter == 0x43) return 0;
    if (letter == 0x44) return 1;
    return -1;
}

static bool reserved_recording_runs() {
    int reserved = 0;
    int status = Kel_is_recording(&reserved, nullptr);
    return status == RECORD_WAITING || (status != RECORD_IDLE && reserved == 1);
}

// Moves the client from `old` to `wanted`, which is free. Returns the new input's signal, or -1 when
// no consumer can be registered there (nothing has changed then).
static int switch_channel(ClientSession* session, int old, int wanted) {
    bool phone = session->login.client_type == CLIENT_PHONE;
    int slot = phone ? AVENC_CB_LIVEPHONE : AVENC_CB_LIVE;
    AVEncCallback* consumer = phone ? AVEnc_CB_Reg_LivePhone(wanted) : AVEnc_CB_Reg_Live(wanted);
    if (!consumer) return -1;
    if (AVEncCallback* previous = AVEnc_CB_Get(old, slot)) previous->active = 0;
    AVEnc_CB_Remove(old, slot);
    AvChannel& from = gAllChnConf.chn[old];
    if (from.size_code == 3 || from.size_code == 8) {
        gAllChnConf.chn[wanted].custom_width = from.custom_width;
        gAllChnConf.chn[wanted].custom_height = from.custom_height;
    }
    printf("#change source video size %d in AVchn %d#\n", from.size_code, wanted);
    Kel_AVChn_Reset(wanted, from.size_code % 5, 37);
    g_avdata_rb[wanted].working = 1;
    consumer->active = 1;
    ChnAvInfo& to = g_dvs_server.chn_av[wanted];
    const ChnAvInfo& before = g_dvs_server.chn_av[old];
    to.auto_bitrate = before.auto_bitrate.load();
    to.cur_bitrate = before.cur_bitrate.load();
    Kel_VENC_SetSingleAttr(wanted, VENC_SINGAL_BITRATE, to.cur_bitrate);
    Kel_Wcp_MenuPictureOn(old + 1);
    session_picture_on(session, wanted + 1);
    {
        std::scoped_lock l(session->chn_lock);
        session->enc_chn = session->data_chn = wanted;
        // Nothing writes the old ring any more and its reader has moved on: what is left in it
        // belongs to no one, and the next client of that channel must not get it.
        Kel_RingBuf_WriteStop(&g_avdata_rb[old]);
        Kel_RingBuf_Clear(&g_avdata_rb[old]);
    }
    return Kel_Driver_GetIsHaveSignal(wanted + 1);
}

void Kel_Wcp_SetSource(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint8_t letter = header->param[SOURCE_LETTER];
    printf("Client want source: %c\n", letter);
    int wanted = wanted_channel(letter);
    int old = encoder_channel(session);
    header->status = WCP_CMD_FAIL;
    // A transfer of a recorded file writes the client's ring with its live consumer paused: a move
    // would give the new ring a live writer and clear the old one under the transfer's writes.
    bool transferring = session->transfer_owner.load() == 1 && g_tranfile_stats.load() != TRAN_IDLE;
    if (wanted >= 0 && old >= 0 && !transferring) {
        if (param(header, SOURCE_STOP_RECORD) == 1 && reserved_recording_runs()) {
            Reserve_record_stop();
            board_sleep(1);
        }
        // The channel the client is on counts as taken even when its consumer is away (a transfer
        // may hold it): registering there again would replace the consumer that the switch removes.
        // The choice and the move are one step: no login or recording takes `wanted` in between.
        auto hold = Kel_AvChn_Hold();
        if (wanted == old || AVEnc_Schu_GetUnUseChn(wanted) != wanted) {
            KEL_ERROR("Can't get want chn\n");
            put_le32(header->param + SOURCE_STOP_RECORD, AVEnc_Schu_GetChnInfo(wanted) == 1 ? 1 : 2);
        } else if (int signal = switch_channel(session, old, wanted); signal >= 0) {
            put_le32(header->param + SOURCE_SIGNAL, uint32_t(signal));
            header->status = WCP_CMD_OK;
        }
    }
    // Behind a reply still waiting when both fit; otherwise in its place.
    if (Kel_Wcp_AppendReply(session, *header, nullptr, 0) != 0)
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

// ---- 8.4

int Kel_Wcp_ChResolution(WcpHeader* header, int channel) {
    uint32_t code = param(header, AVATTR_SIZE_CODE);
    printf("want to change:%d\n", int(code));
    return Kel_AVChn_Reset(channel, int(code % 5), 37);
}

int Kel_Wcp_SetBitRate(WcpHeader* header, ClientSession*, int channel) {
    printf("bitrate:%d\n", int(param(header, AVATTR_PRINTED)));
    return Kel_VENC_SetSingleAttr(channel, VENC_SINGAL_BITRATE, int(param(header, AVATTR_BITRATE)));
}

int Kel_Wcp_SetFrameRate(WcpHeader* header, ClientSession*, int channel) {
    return Kel_VENC_SetSingleAttr(channel, VENC_SINGAL_FRAMERATE, int(param(header, AVATTR_FRAMERATE)));
}

int Kel_Wcp_VideoAuto(WcpHeader*, ClientSession*, int channel) {
    g_dvs_server.chn_av[channel].auto_bitrate = 1;
    return 0;
}

// Mode 1's values are checked before anything changes, so a refusal leaves the stream as it was.
static bool fixed_rates_in_range(const WcpHeader* header) {
    uint32_t kbps = param(header, AVATTR_BITRATE), fps = param(header, AVATTR_FRAMERATE);
    if (kbps < kWcpMinBitrate || kbps > kWcpMaxBitrate) {
        KEL_ERROR("%s\n", Wcp_Get_Status_Str(WCP_BITRATE_RANGE));
        return false;
    }
    if (fps < kWcpMinFramerate || fps > kWcpMaxFramerate) {
        KEL_ERROR("%s\n", Wcp_Get_Status_Str(WCP_FRAMERATE_RANGE));
        return false;
    }
    return true;
}

static uint32_t fixed_rates(WcpHeader* header, ClientSession* session, int ch) {
    g_dvs_server.chn_av[ch].auto_bitrate = 0;
    if (Kel_Wcp_SetBitRate(header, session, ch) != 0) {
        KEL_ERROR("%s\n", Wcp_Get_Status_Str(WCP_SET_BITRATE));
        return WCP_CMD_FAIL;
    }
    if (Kel_Wcp_SetFrameRate(header, session, ch) != 0) {
        KEL_ERROR("%s\n", Wcp_Get_Status_Str(WCP_SET_FRAMERATE));
        return WCP_CMD_FAIL;
    }
    return WCP_CMD_OK;
}

static uint32_t automatic_rate(WcpHeader* header, ClientSession* session, int ch) {
    int standard = 0;  // the driver leaves it as it is when the input cannot be read
    Kel_Driver_GetMode(ch + 1, &standard);
    Kel_VENC_SetSingleAttr(ch, VENC_SINGAL_FRAMERATE, standard == 1 ? 30 : 25);
    Kel_Wcp_VideoAuto(header, session, ch);
    return WCP_CMD_OK;
}

void Kel_Wcp_SetAVAttr(WcpHeader* header, uint8_t*, ClientSession* session) {
    int ch = encoder_channel(session);
    uint32_t mode = param(header, AVATTR_MODE);
    if (ch < 0 || (mode == 1 && !fixed_rates_in_range(header))) return queue(header, session, WCP_CMD_FAIL);
    if (param(header, AVATTR_RESIZE) == 1) {
        if (Kel_Wcp_ChResolution(header, ch) != 0) return queue(header, session, WCP_CMD_FAIL);
        header->status = WCP_CMD_OK;
        session_picture_on(session, ch + 1);
    }
    if (mode == 0) header->status = automatic_rate(header, session, ch);
    if (mode == 1) header->status = fixed_rates(header, session, ch);
    queue(header, session, header->status);
}

// ---- 8.5

void Kel_Wcp_SetVPparam(WcpHeader* header, uint8_t*, ClientSession* session) {
    int ch = encoder_channel(session);
    if (ch < 0) return queue(header, session, WCP_CMD_FAIL);
    int bright = int(param(header, 0)), hue = int(param(header, 4)), sat = int(param(header, 8)),
        contrast = int(param(header, 12));
    printf("bri:%d hue:%d  sat:%d con:%d\n", bright, hue, sat, contrast);
    Kel_Driver_SetBright(ch + 1, bright & 0xFF);
    Kel_Driver_SetHue(ch + 1, hue & 0xFF);
    Kel_Driver_SetSat(ch + 1, sat & 0xFF);
    Kel_Driver_SetContrast(ch + 1, contrast & 0xFF);
    session->picture[PIC_BRIGHT] = bright;
    session->picture[PIC_HUE] = hue;
    session->picture[PIC_SAT] = sat;
    session->picture[PIC_CONTRAST] = contrast;
    queue(header, session, WCP_CMD_OK);
}
