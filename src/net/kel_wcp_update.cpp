// Firmware upload. Nothing is staged until the whole package has arrived and passed the package
// reader: the bytes go to a temporary file in /update, which only then replaces update.zip, and the
// size file is rewritten through a temporary file too. A cut, stalled, damaged or foreign upload
// leaves /update as it was and the device running.
#include "net/kel_wcp_update.h"
#include "system/kel_dvs_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/board_disk.h"
#include "net/kel_upload.h"
#include "net/kel_wcp_process.h"
#include "net/kel_wcp_setting.h"
#include "system/kel_debug.h"
#include "system/kel_fw_package.h"
#include "system/kel_le_codec.h"

static const char KEL_MODULE[] = "src/app/kel_wcp_update";

static constexpr int kNameField = 124;  // the package's file name in the parameter block, from byte 4
// Packets that bring no data (another type, or an empty data packet) in a row before the transfer
// counts as failed: they would otherwise hold the network loop for as long as the client likes.
static constexpr int kIdlePacketLimit = 16;

int do_file_recv(int socket, FILE* out, long expected, long* received) {
    uint8_t packet[4096];
    *received = 0;
    int idle = 0;
    const KelDeadline deadline = Kel_Upload_Deadline(uint64_t(std::max(expected, 0L)));
    while (expected > 0) {
        int want = int(std::min<long>(expected + 4, kUpdatePacketMax));
        int n = Kel_Upload_Read(socket, packet, unsigned(want), deadline);
        if (n == kUploadLate) KEL_ERROR("Update too slow: %ld bytes arrived\n", *received);
        if (n < 4) return -1;  // an error, the stall limit, the deadline, or the client gone mid-head
        uint16_t type = get_le16(packet), length = get_le16(packet + 2);
        if (type == kUpdatePacketData && (length > n - 4 || length > expected)) return -1;
        if (type != kUpdatePacketData || length == 0) {
            if (++idle > kIdlePacketLimit) return -1;
        } else {
            idle = 0;
            if (fwrite(packet + 4, 1, length, out) != length) return -1;
            *received += length;
            expected -= length;
        }
        if (n < want) break;  // the client closed the connection
    }
    if (expected != 0) return -1;
    Kel_Printf(LOG_INFO, "Transferred: %ld\n", *received);
    return 0;
}

int get_line(FILE* f, char* line, int size) {
    int n = 0;
    int c = fgetc(f);
    if (c == EOF) {
        line[0] = '\0';
        return -1;
    }
    for (; c != EOF; c = fgetc(f)) {
        if (c == '\n' || c == 0x04) {
            line[n] = '\0';
            return 1;
        }
        if (c == '\r') {
            int next = fgetc(f);
            if (next == '\n' || next == 0x04) {
                line[n] = '\0';
                return 1;
            }
            if (next != EOF) ungetc(next, f);
        }
        if (n < size - 1) line[n++] = char(c);
    }
    line[n] = '\0';
    return 0;
}

static void put_line(FILE* out, const char* line) {
    fprintf(out, "%s\n", line);
}

// The key of "key=value", the text before the first "=" without blanks around it (the menu's copy
// writes "update = N"); false for a line without "=".
static bool getitem(const char* line, std::string* key) {
    const char* eq = strchr(line, '=');
    if (!eq) return false;
    *key = std::string(line, size_t(eq - line));
    key->erase(0, key->find_first_not_of(" \t"));
    key->erase(key->find_last_not_of(" \t") + 1);
    return true;
}

static void add_item(FILE* out, const char* key, const char* value) {
    fprintf(out, "%s=%s\n", key, value);
}

int Kel_Update_SizeText(FILE* in, const char* key, const char* value, FILE* out) {
    bool replaced = false;
    char line[256];
    for (int got; in && (got = get_line(in, line, sizeof line)) == 1;) {
        std::string item;
        if (!replaced && line[0] != '#' && getitem(line, &item) && item == key) {
            Kel_Printf(LOG_INFO, "Changing size for item: %s = %s\n", key, value);
            add_item(out, key, value);
            replaced = true;
        } else {
            put_line(out, line);
        }
    }
    if (!replaced) {
        Kel_Printf(LOG_INFO, "Adding item %s\n", key);
        add_item(out, key, value);
    }
    return ferror(out) ? -1 : 0;
}

// Makes an empty temporary file beside `path` (a host path); the file, or null.
static FILE* temp_beside(const std::string& path, std::string* temp) {
    int fd = Kel_FwPackage_TempBeside(path, temp);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(temp->c_str());
    }
    return f;
}

static bool finish(FILE* f) {
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    return fclose(f) == 0 && ok;
}

// Puts the checked package in place and announces its length in the size file, whose other lines
// stay; 0, or -1 with /update unchanged.
static int stage(const std::string& package, long length, std::string* why) {
    char* text = nullptr;
    size_t text_size = 0;
    FILE* out = open_memstream(&text, &text_size);
    if (!out) return *why = "cannot write the size file", -1;
    FILE* in = fopen(board_path("/update/size.txt").c_str(), "rb");
    int rc = Kel_Update_SizeText(in, "update", std::to_string(length).c_str(), out);
    if (in) fclose(in);
    fclose(out);
    std::string size_text(text, text_size);
    free(text);
    if (rc != 0) return *why = "cannot write the size file", -1;
    return Kel_FwPackage_Stage(board_path("/update"), package, size_text, why);
}

static void answer(WcpHeader* header, ClientSession* session, uint32_t status) {
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

void Kel_Wcp_UpdateServ(WcpHeader* header, uint8_t*, ClientSession* session) {
    int32_t length = int32_t(get_le32(header->param));
    char name[kNameField + 1] = {};
    memcpy(name, header->param + 4, kNameField);
    Kel_Printf(LOG_INFO, "UPDATE:filename:%s  len:%d----\n", name, length);
    uint64_t room = 0;
    if (length <= 0 || board_free_space("/update", &room) != 0 || uint64_t(length) > room) {
        KEL_ERROR("Update of %d bytes does not fit in /update\n", length);
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    std::string temp;
    FILE* out = temp_beside(board_path("/update/update.zip"), &temp);
    if (!out) {
        KEL_ERROR("Could not open temp file.\n");
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    Kel_Wcp_SendStatus(session, header, WCP_CMD_OK);

    long received = 0;
    int rc = do_file_recv(session->wcp_sock, out, length, &received);
    Kel_Printf(LOG_INFO, "update transferred: %ld\n", received);
    bool written = finish(out);
    std::string why = "transfer ended after " + std::to_string(received) + " bytes";
    if (rc == 0 && written && received == length && Kel_FwPackage_Check(temp, &why) == 0 &&
        stage(temp, length, &why) == 0) {
        sync();
        board_sleep(10);
        Kel_Dvs_Exit(0);  // the board's start-up installs the package
    }
    unlink(temp.c_str());
    KEL_ERROR("update not staged: %s\n", why.c_str());
}
