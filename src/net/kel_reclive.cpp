// Video on demand of recorded files.
#include "net/kel_reclive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/kel_led.h"
#include "net/kel_encode_live.h"
#include "net/kel_session.h"
#include "net/kel_wcp_process.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"

RecLiveManager gRecLiveMng;

static constexpr uint32_t kPcWorkSize = 829440, kPhoneWorkSize = 819200;
static constexpr uint32_t kPhoneVideoHead = 8 + 24, kPhoneAudioHead = 8 + 16,
                          kPhoneInfoHead = 8 + kTransferInfoSize;
static constexpr uint32_t kPcInfoRecord = kAvdtHeaderSize + kTransferInfoSize;

int Kel_RecLive_ReqProc(uint8_t* param, ClientSession* session) {
    RecordFileEntry entry;
    RecordFileEntry_Decode(param + RECLIVE_ENTRY, &entry);
    int fd = Kel_Box_OpenRecording(entry);
    if (fd < 0) {
        Kel_Printf(LOG_INFO, "RecLive req file not exist\n");
        return -1;
    }
    std::string path = Kel_Disk_RecordFolder(entry.disk) + "/" + entry.name;
    Kel_Printf(LOG_INFO, "RecLive get file: %s\n", path.c_str());
    struct stat st;
    fstat(fd, &st);
    // The reader opens the very file checked, not whatever the name may point at by then.
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    MP4FileHandle reader = nullptr;
    MP4_INFORHEADER info{};
    int result = -1;
    if (MP4CreateReader(&reader, opened.c_str()) != 0) {
        Kel_Printf(LOG_INFO, "RecLive Create mp4Handle error --- 001 Dir_Name:%s \n\n", path.c_str());
    } else if (MP4ReadInfo(reader, &info) != 0) {
        Kel_Printf(LOG_INFO, "RecLive Create mp4Handle error -- 002 Dir_Name:%s \n\n", path.c_str());
        MP4DestroyReader(reader);
    } else {
        result = 0;
    }
    close(fd);
    if (result != 0) return -1;
    Kel_RecLive_CloseReader();
    put_le32(param + RECLIVE_SIZE, uint32_t(st.st_size));
    const uint32_t fields[] = {info.picWidth, info.picHeight, info.frameRate, info.duration};
    for (int i = 0; i < 4; i++) put_le32(param + RECLIVE_INFO + 4 * i, fields[i]);
    gRecLiveMng.info = info;
    gRecLiveMng.reader = reader;
    gRecLiveMng.size = uint32_t(st.st_size);
    Kel_Printf(LOG_INFO, "RecLive MP4 wid: %d height: %d\n", int(info.picWidth), int(info.picHeight));
    kel_stoplive_tranfile(session);
    snprintf(gRecLiveMng.path, sizeof gRecLiveMng.path, "%s", path.c_str());
    memcpy(gRecLiveMng.name, entry.name, kRecNameSize);
    return 0;
}

void Kel_RecLive_Accepted() {
    std::scoped_lock l(gRecLiveMng.lock);
    gRecLiveMng.seek_pending = 0;
}

bool Kel_RecLive_IsRequested(const RecordFileEntry& entry) {
    return gRecLiveMng.reader && strncmp(entry.name, gRecLiveMng.name, kRecNameSize) == 0;
}

void Kel_RecLive_CloseReader() {
    if (gRecLiveMng.reader) MP4DestroyReader(gRecLiveMng.reader);
    gRecLiveMng.reader = nullptr;
}

int Kel_RecLive_SeekTo(int32_t ms) {
    if (ms < 0 || uint32_t(ms) > gRecLiveMng.info.duration) return -1;
    {
        std::scoped_lock l(gRecLiveMng.lock);
        gRecLiveMng.seek_target = uint32_t(ms);
        gRecLiveMng.seek_pending = 1;
    }
    Kel_Transfer_Wake();  // a thread waiting at the end of the file goes on at once
    return 0;
}

static bool still_sending() {
    return g_tranfile_stats.load() == TRAN_SENDING;
}

int Wait_Data_Send(RingBuffer* ring, int size) {
    if (Kel_Transfer_RingHasRoom(ring, uint32_t(size))) return 1;
    return still_sending() && Kel_Transfer_WaitRoom(ring, uint32_t(size), still_sending) ? 1 : 0;
}

namespace {
// How one client type frames the stream. `mark` is the phone's seek mark.
class VodFraming {
  public:
    VodFraming(RingBuffer* ring, bool phone)
        : ring_(ring), phone_(phone), work_(phone ? kPhoneWorkSize : kPcWorkSize) {}

    bool Info(uint8_t type) {
        uint8_t* out = work_.data();
        uint32_t length = phone_ ? kPhoneInfoHead : kPcInfoRecord;
        if (Wait_Data_Send(ring_, int(length)) != 1) return false;
        if (phone_) {
            Kel_Phone_PacketStart(out, kPhoneInfoHead, type, 0);
            out += 8;
        } else {
            Kel_Avdt_RecordStart(out, type, kTransferInfoSize);
            out += kAvdtHeaderSize;
        }
        TransferInfo_Encode(type, gRecLiveMng.name, gRecLiveMng.size, 0, out);
        Kel_RingBuf_Write(ring_, work_.data(), length);
        return true;
    }

    void Sample(bool video, const MP4_Frame& f, uint16_t mark) {
        uint32_t head = phone_ ? (video ? kPhoneVideoHead : kPhoneAudioHead) : kAvdtHeaderSize;
        if (f.len > work_.size() - head || Wait_Data_Send(ring_, int(head + f.len)) != 1) return;
        uint8_t* out = work_.data();
        if (phone_) {
            Kel_Phone_PacketStart(out, head, video ? VOD_PHONE_VIDEO : VOD_PHONE_AUDIO, f.len);
            uint8_t* sub = out + 8;
            if (video) {
                sub[0] = VOD_VIDEO;
                put_le32(sub + 8, 1);
                put_le32(sub + 12, f.pts);
                put_le16(sub + 16, mark);
                put_le32(sub + 20, f.len);
            } else {
                sub[0] = VOD_AUDIO;
                put_le32(sub + 4, f.pts);
                put_le16(sub + 8, mark);
                put_le32(sub + 12, f.len);
            }
        } else {
            Kel_Avdt_RecordStart(out, video ? VOD_VIDEO : VOD_AUDIO, f.len);
            put_le32(out + 13, f.pts);
            if (video) out[19] = 1;
        }
        memcpy(out + head, f.pdata, f.len);
        Kel_RingBuf_Write(ring_, out, head + f.len);
    }

  private:
    RingBuffer* ring_;
    bool phone_;
    std::vector<uint8_t> work_;
};

// At the end of a track: the end record, when the ring takes it, and the state 3 that waits for a
// seek. False when the end record could not go (the transfer is ending).
bool end_of_file(VodFraming& framing, bool phone, bool video) {
    Kel_Printf(LOG_INFO, phone && video ? "[VOD]Vod-File RecLive Read EOF at Phone\n" : "RecLive Read EOF\n");
    if (!framing.Info(VOD_END)) return false;
    int sending = TRAN_SENDING;
    g_tranfile_stats.compare_exchange_strong(sending, TRAN_FINISHED);
    return true;
}

// One pass: a pending seek, then one video sample and the audio samples up to its time.
void one_pass(ClientSession* session, VodFraming& framing, bool phone) {
    MP4FileHandle reader = gRecLiveMng.reader;
    uint16_t mark = 0;
    {
        std::scoped_lock l(gRecLiveMng.lock);
        if (gRecLiveMng.seek_pending) {
            gRecLiveMng.seek_pending = 0;
            unsigned target = gRecLiveMng.seek_target;
            MP4SeekFrame(reader, &target);
            mark = 1;
            int finished = TRAN_FINISHED;
            if (g_tranfile_stats.compare_exchange_strong(finished, TRAN_SENDING)) session->flush = 1;
        }
    }
    if (g_tranfile_stats.load() == TRAN_FINISHED) {
        Kel_Transfer_Nap();
        return;
    }
    MP4_Frame video{};
    if (MP4ReadVideoFrame(reader, &video) != 0) {
        if (end_of_file(framing, phone, true)) return;
    } else {
        framing.Sample(true, video, mark);
    }
    MP4_Frame audio{};
    do {
        if (MP4ReadAudioFrame(reader, &audio) != 0) {
            end_of_file(framing, phone, false);
            return;
        }
        framing.Sample(false, audio, mark);
    } while (audio.pts < video.pts && still_sending());
}

void run(ClientSession* session, bool phone) {
    // A cancel before this step leaves nothing to send.
    int requested = TRAN_REQUESTED;
    if (!g_tranfile_stats.compare_exchange_strong(requested, TRAN_SENDING)) return;
    gRecLiveMng.active = 1;
    RingBuffer* ring;
    {
        std::scoped_lock l(session->chn_lock);
        ring = &g_avdata_rb[session->data_chn];
    }
    VodFraming framing(ring, phone);
    if (phone) {
        printf("\n[VOD]Send VOD-File total file lenth:%d Phone :%d lenth:%d And Begin-File-Flg\n",
               int(gRecLiveMng.size), int(kPhoneInfoHead), int(kPhoneInfoHead));
    } else {
        printf("total file lenth:%d\n", int(gRecLiveMng.size));
    }
    framing.Info(VOD_BEGIN);
    Kel_Driver_SetLed_Flash(LED_ACTIVITY);
    for (int state; !Kel_Transfer_Stopping() &&
                    ((state = g_tranfile_stats.load()) == TRAN_SENDING || state == TRAN_FINISHED);)
        one_pass(session, framing, phone);
    Kel_Driver_SetLed_FlashOff(LED_ACTIVITY);
    Kel_Driver_SetLed_Light(LED_ACTIVITY);
}

void* stream(ClientSession* session, bool phone) {
    run(session, phone);
    // The reader goes before the state is idle: at most one reader is open in the program.
    Kel_RecLive_CloseReader();
    gRecLiveMng.active = 0;
    Kel_Transfer_ThreadEnd(session);
    return nullptr;
}
}  // namespace

void* Kel_RecLive_Transfer(void* session) {
    return stream(static_cast<ClientSession*>(session), false);
}

void* Kel_RecLive_TransferForPhone(void* session) {
    return stream(static_cast<ClientSession*>(session), true);
}

int Kel_RecLive_Start(ClientSession* session) {
    bool phone = session->login.client_type == CLIENT_PHONE;
    if (Kel_Transfer_StartThread("Kel_RecLive_Start",
                                 phone ? Kel_RecLive_TransferForPhone : Kel_RecLive_Transfer, session) != 0)
        return -1;
    Kel_Printf(LOG_INFO, phone ? "RecLive create transfer thread for Phone\n"
                               : "RecLive create transfer thread for AP\n");
    return 0;
}
