// Exact-count reads and writes on a connection; recorded files for clients and their download.
#include "net/kel_boxfile_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "devices/kel_led.h"
#include "media/kel_avenc_cb.h"
#include "net/kel_encode_live.h"
#include "net/kel_session.h"
#include "net/kel_wcp_process.h"
#include "system/kel_board_tick.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_le_codec.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_ring_buf.h"

std::atomic<int> g_tranfile_stats{0};

int vs_read(int socket, void* buffer, int size) {
    ssize_t n;
    do {
        n = recv(socket, buffer, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

int vs_write(int fd, const void* data, int length) {
    ssize_t n;
    do {
        n = write(fd, data, size_t(length));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

template <typename Buffer, typename Io>
static int exact_loop(Io io, int fd, Buffer* buffer, unsigned size) {
    unsigned done = 0;
    while (done < size) {
        int n = io(fd, buffer + done, int(size - done));
        if (n < 0) return -1;
        if (n == 0) return int(done);
        if (unsigned(n) > size - done) {
            Kel_Printf(LOG_INFO, "Retval too big in vsf_sysutil_read_loop");
            return -1;
        }
        done += unsigned(n);
    }
    return int(size);
}

int vs_read_loop(int socket, char* buffer, unsigned size) {
    return exact_loop(vs_read, socket, buffer, size);
}

int vs_write_loop(int fd, const char* data, unsigned length) {
    return exact_loop(vs_write, fd, data, length);
}

// ---- Recorded files

namespace {
const char KEL_MODULE[] = "src/app/kel_boxfile_transfer";

constexpr int kMaxDiskNo = 9;          // the path carries the disk number as one digit
constexpr uint32_t kDataBytes = 1428;  // file bytes per data record
constexpr uint32_t kDataRecord = kAvdtHeaderSize + kDataBytes;
constexpr uint32_t kBlockRecords = 90;  // records per read of the file: one read for many records
constexpr uint32_t kFileListType = 11;  // byte 0 of the list
constexpr uint32_t kRecordSuffix = 7;   // three digits and ".mp4"

// A recording's parts share their names but for the last 7 characters (the number and ".mp4"): the
// name without them is the recording's prefix.
std::string_view prefix_of(std::string_view name) {
    return name.substr(0, name.size() - kRecordSuffix);
}

// The recording files of a disk's record folder (regular files that pass the name check) in byte
// order, from one read of the folder; false when it cannot be opened (none there, or a link).
bool recording_names(int disk, std::vector<std::string>* names) {
    int dir = Kel_Disk_OpenRecordFolder(disk);
    if (dir < 0) {
        printf("can't open directory:%s\n", Kel_Disk_RecordFolder(disk).c_str());
        return false;
    }
    Kel_Disk_ReadFolder(dir, [names](const char* name, unsigned char type) {
        if (type == DT_REG && check_recfilename(name) == 0) names->emplace_back(name);
    });
    std::sort(names->begin(), names->end());  // std::string compares as unsigned bytes
    return true;
}

// How many recording files of one folder carry each prefix, from the runs of equal prefixes.
class PrefixCounts {
  public:
    explicit PrefixCounts(const std::vector<std::string>& names) {
        prefixes_.reserve(names.size());
        for (const std::string& name : names) prefixes_.push_back(prefix_of(name));
        std::sort(prefixes_.begin(), prefixes_.end());
    }
    uint16_t of(std::string_view prefix) const {
        auto run = std::equal_range(prefixes_.begin(), prefixes_.end(), prefix);
        return uint16_t(run.second - run.first);
    }

  private:
    std::vector<std::string_view> prefixes_;  // into the names
};

// Whether `name` belongs to the group that `start` began: equal over the longer name's length but 7,
// as C's strncmp sees it (a shorter name ends there and differs).
bool same_group(const std::string& name, const std::string& start) {
    return strncmp(name.c_str(), start.c_str(), std::max(name.size(), start.size()) - kRecordSuffix) == 0;
}
}  // namespace

void RecordFileEntry_Encode(const RecordFileEntry& entry, uint8_t* out) {
    memset(out, 0, kRecEntrySize);
    memcpy(out, entry.name, strnlen(entry.name, kRecNameSize - 1));
    put_le16(out + 33, entry.segment);
    put_le16(out + 35, entry.count);
    out[37] = entry.disk;
}

void RecordFileEntry_Decode(const uint8_t* in, RecordFileEntry* entry) {
    memcpy(entry->name, in, kRecNameSize);
    entry->segment = get_le16(in + 33);
    entry->count = get_le16(in + 35);
    entry->disk = in[37];
}

void TransferInfo_Encode(uint8_t type, const char* name, uint32_t size, uint32_t sent, uint8_t* out) {
    memset(out, 0, kTransferInfoSize);
    out[0] = type;
    memcpy(out + 1, name, strnlen(name, kRecNameSize - 1));
    put_le32(out + 34, size);
    put_le32(out + 38, sent);
}

int check_recfilename(const char* name) {
    size_t n = strlen(name);
    if (n < 8 || n > 32 || strcmp(name + n - 4, ".mp4") != 0) return -1;
    for (size_t i = n - kRecordSuffix; i < n - 4; i++)
        if (!isdigit(uint8_t(name[i]))) return -1;
    return 0;
}

char* Kel_Box_GetFileName() {
    // Every disk mounted, whatever its number: a lone disk_1 is listed too.
    std::vector<int> disks;
    if (Kel_Disks_Mounted(&disks) != 0) {
        KEL_ERROR("Get num of folder failure~\n");
        return nullptr;
    }
    std::vector<std::vector<std::string>> names(disks.size());
    uint32_t total = 0;
    for (size_t i = 0; i < disks.size(); i++) {
        recording_names(disks[i], &names[i]);
        total += uint32_t(names[i].size());
    }
    if (total == 0) {
        Kel_Printf(LOG_INFO, "There is no record file\n");
        return nullptr;
    }
    auto* list = static_cast<uint8_t*>(calloc(1, Kel_Box_ListSize(total)));
    if (!list) {
        Kel_PrintSysError("malloc error");
        return nullptr;
    }
    list[0] = kFileListType;
    put_le32(list + 1, total);
    // A group is the files of one recording, counted in the folder where it starts; a recording that
    // goes on at the top of the next disk stays the same group, with that count.
    const std::string* group = nullptr;
    uint16_t group_count = 0;
    uint32_t at = 0;
    for (size_t i = 0; i < disks.size(); i++) {
        PrefixCounts counts(names[i]);
        for (const std::string& name : names[i]) {
            if (!group || !same_group(name, *group)) {
                group = &name;
                group_count = counts.of(prefix_of(name));
            }
            RecordFileEntry entry{};
            memcpy(entry.name, name.c_str(), name.size());
            entry.segment = uint16_t(atoi(name.c_str() + name.size() - kRecordSuffix));
            entry.count = group_count;
            entry.disk = uint8_t(disks[i]);
            RecordFileEntry_Encode(entry, list + Kel_Box_ListSize(at++));
        }
    }
    return reinterpret_cast<char*>(list);
}

// The path rule of a requested file: a disk 0..9 and a recording name, NUL within its field, no "/".
static bool valid_request(const RecordFileEntry& e) {
    return e.disk <= kMaxDiskNo && strnlen(e.name, kRecNameSize) < kRecNameSize && !strchr(e.name, '/') &&
           check_recfilename(e.name) == 0;
}

// The record folder of the entry's disk, opened without following a link; -1 when none.
static int open_record_folder(const RecordFileEntry& e) {
    return valid_request(e) ? Kel_Disk_OpenRecordFolder(e.disk) : -1;
}

int Kel_Box_FileDel(RecordFileEntry* entry) {
    int dir = open_record_folder(*entry);
    if (dir < 0) return -1;
    struct stat st;
    int result = -1;
    if (fstatat(dir, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Kel_PrintSysError("delete record file");
    } else if (!S_ISREG(st.st_mode)) {
        printf("delete record file: %s is not a recording\n", entry->name);
    } else if (unlinkat(dir, entry->name, 0) != 0) {
        Kel_PrintSysError("delete record file");
    } else {
        result = 0;
    }
    close(dir);
    return result;
}

// ---- The transfer

bool Kel_Transfer_RingHasRoom(RingBuffer* ring, uint32_t length) {
    return Kel_RingBuf_WaitRoom(ring, length, std::chrono::milliseconds(0)) == 1;
}

namespace {
// The one transfer of the device. The request opens the file; the thread takes it over. Its detached
// thread may still be ending while the program exits, so the record is never destroyed.
struct Transfer {
    std::mutex lock;
    std::condition_variable changed;  // a stop request, or the thread's end
    std::atomic<bool> stop = false;   // written under lock: the thread is to end at its next step
    bool running = false;             // under lock: a thread was started and has not ended
    int fd = -1;                      // "INTRANET": the requested file until a thread takes it
    uint32_t size = 0;                // "INTRANET": its size at the request
    RecordFileEntry entry{};          // "INTRANET": the entry checked at the request
    int kind = 0;                     // "INTRANET": TransferKind of the accepted request
};
Transfer& g_transfer = *new Transfer;

// What the download thread works on; it owns the file and this record.
struct DownloadJob {
    ClientSession* session;
    int fd;
    uint32_t size;
    RecordFileEntry entry;
};

// A begin or end record: header and TransferInfo, 62 bytes.
void write_info_record(RingBuffer* ring, uint8_t type, const DownloadJob& job, uint32_t sent) {
    uint8_t record[kAvdtHeaderSize + kTransferInfoSize];
    Kel_Avdt_RecordStart(record, type, kTransferInfoSize);
    TransferInfo_Encode(type, job.entry.name, job.size, sent, record + kAvdtHeaderSize);
    Kel_RingBuf_Write(ring, record, sizeof record);
}

void send_file(const DownloadJob& job) {
    RingBuffer* ring;
    {
        std::scoped_lock l(job.session->chn_lock);
        ring = &g_avdata_rb[job.session->data_chn];
    }
    if (Kel_Transfer_WaitRoom(ring, kAvdtHeaderSize + kTransferInfoSize))
        write_info_record(ring, AVDT_DOWNLOAD_BEGIN, job, 0);
    printf("total file lenth:%d\n", int(job.size));
    Kel_Driver_SetLed_Flash(LED_ACTIVITY);
    // The file is read a block at a time straight into the data of the block's records.
    std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockRecords * kDataRecord]);
    iovec slots[kBlockRecords];
    for (uint32_t k = 0; k < kBlockRecords; k++)
        slots[k] = {block.get() + k * kDataRecord + kAvdtHeaderSize, kDataBytes};
    uint32_t sent = 0, read = 0, taken = 0;  // of the block: file bytes read into it, and sent from it
    while (g_tranfile_stats.load() == TRAN_SENDING) {
        if (taken == read) {
            // Never more than the size announced at the request: a file that grows is cut there.
            uint32_t want = std::min(kBlockRecords * kDataBytes, job.size - sent);
            uint32_t k = (want + kDataBytes - 1) / kDataBytes;
            if (k > 0) slots[k - 1].iov_len = want - (k - 1) * kDataBytes;
            ssize_t n = want ? preadv(job.fd, slots, int(k), off_t(sent)) : 0;
            if (k > 0) slots[k - 1].iov_len = kDataBytes;
            if (n <= 0) {
                // Ended early (or a read failed, as when the disk is pulled): the end record tells how much
                // went.
                if (n < 0) Kel_PrintSysError("read record file");
                g_tranfile_stats = TRAN_FINISHED;
                break;
            }
            read = uint32_t(n);
            taken = 0;
        }
        uint32_t n = std::min(kDataBytes, read - taken);
        uint8_t* record = block.get() + taken / kDataBytes * kDataRecord;
        // A full ring is waited for until it takes the rest of the block: the client's thread then
        // wakes this one once a block, not once a record.
        uint32_t rest = (read - taken + kDataBytes - 1) / kDataBytes * (kDataRecord + 4) - 4;
        if (!Kel_Transfer_RingHasRoom(ring, kAvdtHeaderSize + n) &&
            !Kel_Transfer_WaitRoom(ring, std::min(rest, ring->size / 2)))
            break;
        Kel_Avdt_RecordStart(record, AVDT_DOWNLOAD_DATA, n);
        Kel_RingBuf_Write(ring, record, kAvdtHeaderSize + n);
        taken += n;
        sent += n;
        if (sent == job.size) {
            printf("one file send over,send lenth:%d\n", int(sent));
            g_tranfile_stats = TRAN_FINISHED;
        }
    }
    Kel_Driver_SetLed_FlashOff(LED_ACTIVITY);
    Kel_Driver_SetLed_Light(LED_ACTIVITY);
    // After a cancel the end record goes only when the ring has room: nobody may be reading any more.
    uint32_t end_length = kAvdtHeaderSize + kTransferInfoSize;
    if (Kel_Transfer_Stopping() ? Kel_Transfer_RingHasRoom(ring, end_length)
                                : Kel_Transfer_WaitRoom(ring, end_length))
        write_info_record(ring, AVDT_DOWNLOAD_END, job, sent);
}

void* Kel_BoxFile_Transfer(void* arg) {
    std::unique_ptr<DownloadJob> job(static_cast<DownloadJob*>(arg));
    // A cancel before this step leaves nothing to send.
    int requested = TRAN_REQUESTED;
    if (g_tranfile_stats.compare_exchange_strong(requested, TRAN_SENDING)) send_file(*job);
    close(job->fd);
    Kel_Transfer_ThreadEnd(job->session);
    return nullptr;
}

}  // namespace

// The client's "AVDT" thread drains the ring at the client's pace and wakes the wait as it takes
// records; a stop is seen within a tick.
bool Kel_Transfer_WaitRoom(RingBuffer* ring, uint32_t length, bool (*go_on)()) {
    for (;;) {
        if (Kel_Transfer_Stopping() || (go_on && !go_on())) return false;
        if (int fits = Kel_RingBuf_WaitRoom(ring, length, kBoardTick); fits != 0) return fits == 1;
    }
}

bool Kel_Transfer_Nap() {
    std::unique_lock l(g_transfer.lock);
    if (!g_transfer.stop) g_transfer.changed.wait_for(l, kBoardTick);
    return !g_transfer.stop;
}

void Kel_Transfer_Wake() {
    std::scoped_lock l(g_transfer.lock);
    g_transfer.changed.notify_all();
}

bool Kel_Transfer_Stopping() {
    return g_transfer.stop.load();  // once per record: no lock
}

void Kel_Transfer_ThreadEnd(ClientSession* session) {
    session->transfer_owner = 0;
    std::scoped_lock l(g_transfer.lock);
    g_transfer.running = false;
    g_tranfile_stats = TRAN_IDLE;  // under the lock: an accepted request finds no thread running
    g_transfer.changed.notify_all();
}

int Kel_Transfer_StartThread(const char* name, void* (*entry)(void*), void* arg) {
    {
        std::scoped_lock l(g_transfer.lock);
        g_transfer.stop = false;
        g_transfer.running = true;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached: the end waits for the thread through `running`, never by joining it.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int created = Kel_PthreadMng_Create(name, &tid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    if (created == 0) return 0;
    std::scoped_lock l(g_transfer.lock);
    g_transfer.running = false;
    return -1;
}

namespace {
int live_slot(const ClientSession* session) {
    return session->login.client_type == CLIENT_PHONE ? AVENC_CB_LIVEPHONE : AVENC_CB_LIVE;
}

int set_live(ClientSession* session, int32_t from, int32_t to) {
    int channel;
    {
        std::scoped_lock l(session->chn_lock);
        channel = session->enc_chn;
    }
    if (AVEnc_CB_SetActive(channel, live_slot(session), from, to) != 0)
        Kel_Printf(LOG_INFO, "call back list is NULL\n");
    return 0;
}

void close_requested_file() {
    if (g_transfer.fd >= 0) close(g_transfer.fd);
    g_transfer.fd = -1;
}
}  // namespace

int kel_stoplive_tranfile(ClientSession* session) {
    return set_live(session, 1, 0);
}

int Kel_Live_Resume(ClientSession* session) {
    return set_live(session, 0, 1);
}

int Kel_Box_OpenRecording(const RecordFileEntry& entry) {
    int dir = open_record_folder(entry);
    if (dir < 0) return -1;
    printf("%s/%s\n", Kel_Disk_RecordFolder(entry.disk).c_str(), entry.name);
    // No link is followed, and opening a FIFO named like a recording must not block the loop.
    int fd = openat(dir, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dir);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        Kel_PrintSysError("get requist file");
        if (fd >= 0) close(fd);
        return -1;
    }
    // The size fields are 32-bit.
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > INT32_MAX) {
        printf("get requist file: %s is not a recording that can be sent\n", entry.name);
        close(fd);
        return -1;
    }
    return fd;
}

int kel_tranfile_recv_requ(RecordFileEntry* entry, ClientSession* session) {
    int fd = Kel_Box_OpenRecording(*entry);
    if (fd < 0) return -1;
    struct stat st;
    fstat(fd, &st);
    puts("requist file successful,stop avenc!");
    close_requested_file();
    g_transfer.fd = fd;
    g_transfer.size = uint32_t(st.st_size);
    g_transfer.entry = *entry;
    kel_stoplive_tranfile(session);
    return int(st.st_size);
}

int Kel_FileTran_Accept(ClientSession* session, int kind) {
    int idle = TRAN_IDLE;
    if (!g_tranfile_stats.compare_exchange_strong(idle, TRAN_REQUESTED)) {
        close_requested_file();
        Kel_Live_Resume(session);
        return -1;
    }
    Kel_Printf(LOG_INFO, "Have a file transfer requist\n");
    session->transfer_owner = 1;
    session->flush = 1;
    g_transfer.kind = kind;
    return 0;
}

bool Kel_Transfer_IsRequested(const ClientSession* session, int kind) {
    return g_tranfile_stats.load() == TRAN_REQUESTED && session->transfer_owner.load() == 1 &&
           g_transfer.kind == kind;
}

bool Kel_FileTran_IsRequested(const ClientSession* session, const RecordFileEntry& entry) {
    return Kel_Transfer_IsRequested(session, TRANSFER_DOWNLOAD) && g_transfer.fd >= 0 &&
           entry.disk == g_transfer.entry.disk &&
           strncmp(entry.name, g_transfer.entry.name, kRecNameSize) == 0;
}

int Kel_FileTran_Begin(ClientSession* session) {
    auto* job = new DownloadJob{session, g_transfer.fd, g_transfer.size, g_transfer.entry};
    if (Kel_Transfer_StartThread("Kel_BoxFile_Transfer", Kel_BoxFile_Transfer, job) != 0) {
        KEL_ERROR("create pthread for boxfile transfer failure\n");
        delete job;
        return -1;
    }
    g_transfer.fd = -1;  // the thread's now
    Kel_Printf(LOG_INFO, "create pthread for boxfile transfer---------\n");
    return 0;
}

int Kel_FileTran_End(ClientSession* session, bool resume_live) {
    session->flush = 0;
    session->transfer_owner = 0;
    // Idle already: the owner's thread has ended by itself, and only the live stream is to come back.
    bool active = g_tranfile_stats.load() != TRAN_IDLE;
    if (active) g_tranfile_stats = TRAN_FINISHED;
    Kel_Printf(LOG_INFO, "user cancel back play!\n");
    {
        std::unique_lock l(g_transfer.lock);
        g_transfer.stop = true;
        g_transfer.changed.notify_all();
        g_transfer.changed.wait(l, [] { return !g_transfer.running; });
        g_transfer.stop = false;
    }
    close_requested_file();
    g_transfer.kind = 0;
    // Only now: the ring has had one writer until the thread ended.
    if (resume_live) Kel_Live_Resume(session);
    if (active) g_tranfile_stats = TRAN_IDLE;
    return 0;
}
