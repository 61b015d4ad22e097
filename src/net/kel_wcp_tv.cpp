// The TV commands of the control protocol.
//
// Scan notices go to the control socket of the client that started the scan, from the "Tuner"
// thread. So that they never reach a later client that has been given the same descriptor number,
// each accepted start gets a ticket, and the notices of a scan are sent only while its ticket is the
// current one and its session has not ended; the session's end clears it under g_notice_lock, which
// every notice holds while it sends.
#include "net/kel_wcp_tv.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "devices/kel_tuner.h"
#include "media/kel_mppavenc_init.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"

// Logs under the control-protocol module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_wcp_process";

enum TvParamAt {
    TV_FREQ_AT = 0,
    TV_COUNTRY_SET_AT = 0,
    TV_SCAN_KIND_AT = 4,
    TV_COUNTRY_AT = 8,
    TV_TABLE_KIND_AT = 12,
    TV_START_AT = 16,
    TV_END_AT = 20,
    TV_EVENT_AT = 24,
    TV_CHANNEL_AT = 28,
    TV_FOUND_FREQ_AT = 32,
};

static_assert(kTVClientHeaderSize == int(kWcpHeaderSize), "a scan keeps the whole request header");

static std::mutex g_notice_lock;                   // held by each notice while it sends
static ClientSession* g_notice_session = nullptr;  // the client of the current scan; under g_notice_lock
static uint64_t g_notice_ticket = 0;               // the current scan's ticket; under g_notice_lock

static void answer(WcpHeader* header, ClientSession* session, uint32_t status) {
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

// The session's AV channel, which is also its tuner; -1 when it holds none.
static int session_tuner(ClientSession* session) {
    std::scoped_lock l(session->chn_lock);
    return session->enc_chn;
}

static bool valid_country(uint32_t country) {
    return country < uint32_t(kTVCountries);
}

void Kel_Wcp_SetTVChan(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint32_t freq = get_le32(header->param + TV_FREQ_AT);
    Kel_Printf(LOG_INFO, "The frequency recved is:%#04X\n", freq);
    int ch = session_tuner(session);
    // Outside the band the tuner would switch off rather than tune: refused as a failed tuning.
    bool tuned =
        ch >= 0 && freq >= kTVBandLow && freq <= kTVBandHigh && Kel_Driver_SetFreq(ch, int(freq)) == 0;
    if (tuned) {
        g_dvs_server.chn_av[ch].tv_channel = int32_t(get_le32(header->param + TV_CHANNEL_AT));
        HI_MPI_VENC_RequestIDR(gAllChnConf.chn[ch].venc_chn);
    }
    header->status = tuned ? WCP_CMD_OK : WCP_CMD_FAIL;
    Kel_Wcp_AppendReply(session, *header, nullptr, 0);
}

static void scan_answer(WcpHeader* header, uint32_t status, uint32_t event) {
    header->status = status;
    put_le32(header->param + TV_EVENT_AT, event);
}

void Kel_Wcp_StartScanChan(WcpHeader* header, uint8_t*, ClientSession* session) {
    const uint8_t* p = header->param;
    uint32_t country = get_le32(p + TV_COUNTRY_AT);
    int ch = session_tuner(session);
    if (!valid_country(country) || ch < 0) {
        scan_answer(header, WCP_CMD_FAIL, TV_SCAN_REFUSED);
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        return;
    }
    uint32_t start = get_le32(p + TV_START_AT), end = get_le32(p + TV_END_AT);
    if (start == 0) start = Frequency[country];
    if (end == 0) end = kTVSweepEnd;
    TVScanClient client{};
    WcpHeader_Encode(*header, client.sc_header);
    client.sc_sock = session->wcp_sock;
    // Under the lock no notice of the new scan goes out before its start has been answered.
    std::scoped_lock l(g_notice_lock);
    client.sc_ticket = g_notice_ticket + 1;
    if (Kel_TVScan_Start(ch, int(country), p[TV_SCAN_KIND_AT], p[TV_TABLE_KIND_AT], start, end, &client,
                         Kel_ScanTv_NoticeAp) != 0) {
        scan_answer(header, WCP_CMD_FAIL, TV_SCAN_REFUSED);
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        return;
    }
    g_notice_ticket = client.sc_ticket;
    g_notice_session = session;
    scan_answer(header, WCP_CMD_OK, TV_SCAN_STARTED);
    header->payload_len = 0;
    uint8_t bytes[kWcpHeaderSize];
    WcpHeader_Encode(*header, bytes);
    Kel_Wcp_SendLocked(session->wcp_sock, bytes, int(kWcpHeaderSize));
    Kel_Printf(LOG_INFO, "create thread for TVScan successful!\n");
}

void Kel_ScanTv_NoticeAp(const TVScanClient* client, int event, uint32_t a, uint32_t b) {
    WcpHeader notice;
    WcpHeader_Decode(client->sc_header, &notice);
    notice.status = WCP_CMD_OK;
    notice.payload_len = 0;  // a notice is the header alone, whatever the request carried
    put_le32(notice.param + TV_EVENT_AT, uint32_t(event));
    if (event == TV_SCAN_CHN_FOUND) {
        put_le32(notice.param + TV_CHANNEL_AT, a);
        put_le32(notice.param + TV_FOUND_FREQ_AT, b);
    }
    uint8_t bytes[kWcpHeaderSize];
    WcpHeader_Encode(notice, bytes);
    std::scoped_lock l(g_notice_lock);
    if (!g_notice_session || client->sc_ticket != g_notice_ticket) return;
    Kel_Wcp_SendLocked(client->sc_sock, bytes, int(kWcpHeaderSize));
}

void Kel_Wcp_TVSessionEnd(ClientSession* session) {
    std::scoped_lock l(g_notice_lock);
    if (g_notice_session == session) g_notice_session = nullptr;
}

void Kel_Wcp_StopScanChan(WcpHeader* header, uint8_t*, ClientSession* session) {
    Kel_TVScan_Stop();
    answer(header, session, WCP_CMD_OK);
}

void Kel_Wcp_GetFRQTab(WcpHeader* header, uint8_t*, ClientSession* session) {
    Kel_TVTb_Set(0);
    TVChnRecord records[kTVChnReadMax];
    uint32_t count = 0;
    char name[kTVChnNameSize] = {};
    bool read = Kel_Read_Tvtab(records, &count, name) == 0;
    if (!read) {
        KEL_ERROR("Get tv table error\n");
        count = 0;
    }
    uint8_t table[kTVChnTableHeaderSize + kTVChnRecordSize * kTVChnReadMax] = {};
    put_le32(table, count);
    memcpy(table + 4, name, kTVChnNameSize);
    for (uint32_t k = 0; k < count; k++) {
        uint8_t* r = table + kTVChnTableHeaderSize + kTVChnRecordSize * k;
        put_le32(r, records[k].chn_no);
        put_le32(r + 4, records[k].freq);
        memcpy(r + 8, records[k].name, kTVChnNameSize);
    }
    header->status = read ? WCP_CMD_OK : WCP_CMD_FAIL;
    Kel_Wcp_QueueReply(session, *header, table, kTVChnTableHeaderSize + kTVChnRecordSize * count);
}

void Kel_Wcp_SetCountry(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint32_t country = get_le32(header->param + TV_COUNTRY_SET_AT);
    int ch = session_tuner(session);
    // Unreadable counts as PAL: the standard stays 0 when the chip does not answer.
    int standard = 0;
    if (ch < 0 || !valid_country(country) || Kel_TVScan_SetCountry(ch, int(country), &standard) != 0) {
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    put_le32(header->param + 4, 1);
    put_le32(header->param + 8, standard == 0 ? 1 : 2);
    answer(header, session, WCP_CMD_OK);
}
