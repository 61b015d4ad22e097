// The channel-table commands of the control protocol.
#include "net/kel_wcp_chn_table.h"

#include "devices/kel_set_tv.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_chn_area.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_le_codec.h"

// Applies a client's choice of channel table and reports the current one. Both handlers fill in
// the request's own header and queue it back as the answer, without a payload.
static constexpr int kAreaAt = 0, kOperatorAt = 4;
static constexpr int kChannelTableSettings = 2;  // the settings bridge's id of the choice

static void answer(WcpHeader* header, ClientSession* session) {
    header->status = WCP_CMD_OK;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

void Kel_Wcp_SelChannelTable(WcpHeader* header, uint8_t*, ClientSession* session) {
    Chn_Area_Choose(header->param[kAreaAt], header->param[kOperatorAt]);
    Osd_Para_Save(kChannelTableSettings);
    Kel_TVChnSet_AsNo(0, gCtrlDesktop.tv_channel);
    answer(header, session);
}

void Kel_Wcp_ReadChannelTableSel(WcpHeader* header, uint8_t*, ClientSession* session) {
    Osd_Para_Read(kChannelTableSettings);
    // The clamp works on these copies, so a stored pair outside the area lists is reported as a
    // valid one while gAreaOpra keeps what was read.
    uint8_t area = gAreaOpra.area, operator_ = gAreaOpra.operator_;
    Chn_Area_Clamp(&area, &operator_);
    put_le32(header->param + kAreaAt, area);
    put_le32(header->param + kOperatorAt, operator_);
    answer(header, session);
}

void Kel_Wcp_SetChname(WcpHeader*, uint8_t*, ClientSession*) {}
