// The infrared commands of the control protocol.
#include "net/kel_wcp_ir.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/kel_ir_recv.h"
#include "devices/kel_ir_table.h"
#include "net/kel_server_state.h"
#include "net/kel_upload.h"
#include "net/kel_wcp_process.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"

// Logs under the control-protocol module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_wcp_process";

static constexpr int kNameAt = 4;  // the table name field, 68 bytes
static constexpr int kFormLengthAt = 68;
static constexpr std::chrono::seconds kLearnWait{18};
static constexpr uint32_t kRecvPiece = 1440;

// The session that switched learn mode on, until learning stops or that session ends. "INTRANET" only.
static ClientSession* g_learn_session = nullptr;

static void answer(WcpHeader* header, ClientSession* session, uint32_t status) {
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

// A client may fill all 68 bytes: the name ends at the last one whatever they hold.
static void table_name(const WcpHeader* header, char (&name)[kIrTableNameSize]) {
    memcpy(name, header->param + kNameAt, kIrTableNameSize);
    name[kIrTableNameSize - 1] = '\0';
}

// The driver's mode and its owner change together, null meaning off. A second session that
// switches the mode on becomes the owner, and the first one's end then leaves it on.
static void learn_mode(ClientSession* owner) {
    Kel_Driver_IRSetLearnMode(owner != nullptr);
    g_learn_session = owner;
}

void Kel_Wcp_IRLearnStart(WcpHeader* header, uint8_t*, ClientSession* session) {
    char name[kIrTableNameSize];
    table_name(header, name);
    answer(header, session, table_operate(name) == 0 ? WCP_CMD_OK : WCP_CMD_FAIL);
    // Learn mode goes on even when the table was refused with 204, so this session owns it either
    // way.
    learn_mode(session);
}

void Kel_Wcp_IRLearnStop(WcpHeader* header, uint8_t*, ClientSession* session) {
    answer(header, session, WCP_CMD_OK);
    learn_mode(nullptr);
}

void Kel_Wcp_IRLearnEnter(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint32_t key = get_le32(header->param);
    char name[kIrTableNameSize];
    table_name(header, name);
    printf("KEY: %u\n", key);
    Kel_Printf(LOG_INFO, "key: %u table name: %s\n", key, name);
    Kel_Driver_IRLearnReset();
    Kel_Driver_IRLearnArm(key, name);
    learn_mode(session);
    uint32_t status = WCP_CMD_FAIL;
    // Only 1 turns the prepared 204 into 203; an error and a time-out both keep it. Learn mode
    // stays on after any result, until 3.2 or the end of the owning session.
    switch (Kel_Driver_IRLearnWait(kLearnWait)) {
        case 1:
            printf("learn ir successful!!!!!\n");
            Kel_Driver_IRLearnReset();
            status = WCP_CMD_OK;
            break;
        case -1:
            printf("learn ir error!!!!!\n");
            break;
        default:
            printf("wait ir learn time out!!!!!\n");
    }
    // Disarmed on every outcome and before the answer, so that a request that timed out does not
    // stay armed once the client has its 204.
    IRLearnCmdInfo.armed.store(0, std::memory_order_release);
    answer(header, session, status);
}

void Kel_Wcp_IRNormalEnt(WcpHeader* header, uint8_t*, ClientSession* session) {
    int key = int(get_le32(header->param));
    char name[kIrTableNameSize];
    table_name(header, name);
    printf("key: %d\n", key);
    bool sent = ir_send_stream(key, name) == 0;
    if (sent) {
        // The channel is copied under its lock because other threads use it too. It is -1 for a
        // session without a channel, which must not index chn_av.
        int ch;
        {
            std::scoped_lock l(session->chn_lock);
            ch = session->enc_chn;
        }
        if (ch >= 0) g_dvs_server.chn_av[ch].tv_channel++;
    }
    answer(header, session, sent ? WCP_CMD_OK : WCP_CMD_FAIL);
    // Withdraws the answer queued just above, so this has to come after it.
    if (session->login.client_type == CLIENT_PC2) session->reply_pending = 0;
}

void Kel_Wcp_IRGetTab(WcpHeader* header, uint8_t*, ClientSession* session) {
    // The header goes in front of the form, so that both leave in one message.
    auto message = std::make_unique<uint8_t[]>(kWcpHeaderSize + kIrFormMax);
    uint8_t* form = message.get() + kWcpHeaderSize;
    size_t len = 0;
    if (read_file_to_buffer(form, kIrFormMax, &len) != 0) {
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    Kel_Printf(LOG_INFO, "print buffer!\n");
    printf_buf(form, len);
    Kel_Printf(LOG_INFO, "byte to send %zu\n", len);
    header->status = WCP_CMD_OK;
    // Clears parameters 0 to 67 and puts the form's length at 68; bytes after the length go back
    // as the client sent them. Length and status must be set before the header is encoded.
    memset(header->param, 0, kFormLengthAt);
    put_le32(header->param + kFormLengthAt, uint32_t(len));
    header->payload_len = uint32_t(len);
    WcpHeader_Encode(*header, message.get());
    Kel_Wcp_SendCmd(session->wcp_sock, message.get(), int(kWcpHeaderSize + len));
}

long do_recv_ir_table(int* result, int socket, uint8_t* buffer, uint32_t length) {
    uint32_t got = 0;
    *result = 0;
    const KelDeadline deadline = Kel_Upload_Deadline(length);
    while (got < length) {
        // A length of 3000 is read as 1440, 1440 and 120 bytes. The one deadline covers them all
        // and does not start again with each piece.
        uint32_t piece = std::min(kRecvPiece, length - got);
        int n = Kel_Upload_Read(socket, buffer + got, piece, deadline);
        printf("recv retval: %d\n", n);
        if (n == kUploadLate) KEL_ERROR("IR table upload of %u bytes too slow: %u arrived\n", length, got);
        // The late code is negative as well, so it ends here like any other error. The count
        // returned still holds the pieces that arrived before.
        if (n < 0) {
            *result = -1;
            break;
        }
        got += uint32_t(n);
        // *result stays 0 here, so a caller must also compare the returned count with the length
        // to notice a form cut short.
        if (uint32_t(n) < piece) break;  // the client closed the connection
    }
    return long(got);
}

void Kel_Wcp_IRDownTab(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint32_t length = get_le32(header->param + kFormLengthAt);
    printf("pakage: %u\n", length);
    // A length the buffer cannot take is refused before any byte is read.
    if (length == 0 || length > kIrFormMax) {
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    // Sent directly instead of queued, because the client's form is awaited right here on the same
    // thread. No second answer follows, so the client is not told whether the tables were
    // replaced.
    Kel_Wcp_SendStatus(session, header, WCP_CMD_OK);
    auto form = std::make_unique<uint8_t[]>(kIrFormMax);
    int result = 0;
    long got = do_recv_ir_table(&result, session->wcp_sock, form.get(), length);
    printf("transferred: %ld\n", got);
    printf("before update!\n");
    printf_buf(form.get(), size_t(got));
    // A form cut short leaves the tables as they were.
    if (result == 0 && got == long(length)) update_ir_table(form.get(), length);
    printf("after update!\n");
}

// Kel_Logout_Process calls this for every session it ends, and the owner is matched by address
// alone. It must therefore run before the session object is used for another client.
void Kel_Wcp_IRSessionEnd(ClientSession* session) {
    if (session == g_learn_session) learn_mode(nullptr);
}
