// Recorded-file commands.
#include "net/kel_wcp_boxfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "media/kel_mp4_play.h"
#include "media/record.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_reclive.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_le_codec.h"

// Logs under the control-protocol module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_wcp_process";

static void reply(WcpHeader* header, ClientSession* session, uint32_t status) {
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

static bool holds_channel(ClientSession* session) {
    std::scoped_lock l(session->chn_lock);
    return session->data_chn != -1;
}

bool Kel_Transfer_MayStart(WcpHeader* header, ClientSession* session, int answer_at) {
    uint32_t answer = get_le32(header->param + answer_at);
    printf("record live requst: %d\n", int(answer));
    header->status = WCP_CMD_FAIL;
    if (!holds_channel(session) || gMP4IsPlaying.load() != 0 || g_tranfile_stats.load() != TRAN_IDLE)
        return false;
    int reserved = 0;
    int state = Kel_is_recording(&reserved, nullptr);
    if (state == RECORD_IDLE) return true;
    printf("record live requst2: %d %d\n", state, reserved);
    put_le32(header->param + answer_at, 0);
    if (reserved != 1) return false;
    if (answer == 0) {
        put_le32(header->param + answer_at, 1);  // the client asks its user and tries again with 2
        return false;
    }
    if (answer != 2) return false;
    Reserve_record_stop();
    board_sleep(1);
    return true;
}

void Kel_BoxDL_UpdateInfo(WcpHeader* header, uint8_t*, ClientSession* session) {
    header->status = WCP_CMD_FAIL;
    if (kel_check_storage_exist() != 1) {
        put_le32(header->param, BOXFILE_NO_DISK);
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        return;
    }
    auto* list = reinterpret_cast<uint8_t*>(Kel_Box_GetFileName());
    if (!list) {
        put_le32(header->param, BOXFILE_NO_RECORDING);
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        return;
    }
    // A longer list is cut to what the reply buffer holds, in list order.
    uint32_t count = std::min(get_le32(list + 1), kBoxFileListMax);
    put_le32(list + 1, count);
    header->status = WCP_CMD_OK;
    Kel_Wcp_QueueReply(session, *header, list, Kel_Box_ListSize(count));
    free(list);
}

void Kel_BoxDL_REQ(WcpHeader* header, uint8_t*, ClientSession* session) {
    if (!Kel_Transfer_MayStart(header, session, BOXFILE_ANSWER)) {
        Kel_Wcp_QueueReply(session, *header, nullptr, 0);
        return;
    }
    RecordFileEntry entry;
    RecordFileEntry_Decode(header->param + BOXFILE_ENTRY, &entry);
    int size = kel_tranfile_recv_requ(&entry, session);
    if (size < 0 || Kel_FileTran_Accept(session, TRANSFER_DOWNLOAD) != 0) {
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    put_le32(header->param + BOXFILE_SIZE, uint32_t(size));
    reply(header, session, WCP_CMD_OK);
}

void Kel_BoxDL_Begin(WcpHeader* header, uint8_t*, ClientSession* session) {
    // The file is the one checked at this session's own request, never another.
    RecordFileEntry entry;
    RecordFileEntry_Decode(header->param + BOXFILE_ENTRY, &entry);
    bool ok = Kel_FileTran_IsRequested(session, entry) && Kel_FileTran_Begin(session) == 0;
    reply(header, session, ok ? WCP_CMD_OK : WCP_CMD_FAIL);
}

static void end_transfer(ClientSession* session, bool resume_live) {
    Kel_FileTran_End(session, resume_live);
    Kel_RecLive_CloseReader();  // a video on demand requested and never begun
}

// Another client's transfer is not this one's to end; the owner's own cancel after its thread has
// ended (state idle) still brings its live stream back.
static void cancel(WcpHeader* header, ClientSession* session, bool resume_live) {
    if (g_tranfile_stats.load() != TRAN_IDLE && session->transfer_owner.load() != 1) {
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    end_transfer(session, resume_live);
    reply(header, session, WCP_CMD_OK);
}

void Kel_BoxDL_Cancel(WcpHeader* header, uint8_t*, ClientSession* session) {
    cancel(header, session, true);
}

void Kel_BoxDL_CancelNoBack(WcpHeader* header, uint8_t*, ClientSession* session) {
    cancel(header, session, false);
}

void Kel_BoxDL_DelFile(WcpHeader* header, uint8_t*, ClientSession* session) {
    RecordFileEntry entry;
    RecordFileEntry_Decode(header->param + BOXFILE_ENTRY, &entry);
    printf("filename:%.33s\n", entry.name);
    // A file being sent goes on from its open descriptor; the delete takes only the name.
    reply(header, session, Kel_Box_FileDel(&entry) == 0 ? WCP_CMD_OK : WCP_CMD_FAIL);
}

void Kel_BoxDL_SessionEnd(ClientSession* session) {
    if (session->transfer_owner.load() == 1 && g_tranfile_stats.load() != TRAN_IDLE)
        end_transfer(session, true);
}

void Kel_RecLive_REQ(WcpHeader* header, uint8_t*, ClientSession* session) {
    if (!Kel_Transfer_MayStart(header, session, RECLIVE_ANSWER) ||
        Kel_RecLive_ReqProc(header->param, session) != 0) {
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    if (Kel_FileTran_Accept(session, TRANSFER_VOD) != 0) {
        Kel_RecLive_CloseReader();
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    Kel_Printf(LOG_INFO, "RecLive accept a request\n");
    Kel_RecLive_Accepted();
    reply(header, session, WCP_CMD_OK);
}

void Kel_RecLive_Begin(WcpHeader* header, uint8_t*, ClientSession* session) {
    if (!Kel_Transfer_IsRequested(session, TRANSFER_VOD)) {
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    RecordFileEntry entry;
    RecordFileEntry_Decode(header->param + RECLIVE_ENTRY, &entry);
    if (!Kel_RecLive_IsRequested(entry)) {
        KEL_ERROR("RecLive want to transfer not request\n");
        reply(header, session, WCP_CMD_FAIL);
        return;
    }
    // A thread that cannot start is not told: the client's cancel ends the transfer.
    Kel_RecLive_Start(session);
    reply(header, session, WCP_CMD_OK);
}

void Kel_RecLive_Seek(WcpHeader* header, uint8_t*, ClientSession* session) {
    // Only the owner moves a stream; with no transfer a seek waits for the owner's next stream.
    bool allowed = g_tranfile_stats.load() == TRAN_IDLE || session->transfer_owner.load() == 1;
    bool ok = allowed && Kel_RecLive_SeekTo(int32_t(get_le32(header->param + RECLIVE_SEEK))) == 0;
    reply(header, session, ok ? WCP_CMD_OK : WCP_CMD_FAIL);
}
