// Recorded files for clients: the list byte for byte, a download record by record against the file
// on the disk, the path rule against names that reach elsewhere, and the ends of a transfer (cancel,
// logout, a file cut short) that must give the ring and the live stream back.
#include "net/kel_wcp_boxfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/kel_avenc_cb.h"
#include "mp4_test_util.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_reclive.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests end both a download and a playback with kCancelNoBack, although it sits among the 0x07
// opcodes. It frees the transfer as kCancel and kVodCancel do, but leaves the live consumer
// stopped.
constexpr uint32_t kList = 0x0601003F, kRequest = 0x0602003F, kBegin = 0x0603003F, kCancel = 0x0604003F,
                   kDelete = 0x0605003F, kVodRequest = 0x0701003F, kVodBegin = 0x0702003F,
                   kVodCancel = 0x0703003F, kVodSeek = 0x0704003F, kCancelNoBack = 0x0705003F;

// The bytes repeat after 251, which does not divide the 1428 bytes of a data record (1428 = 5 *
// 251 + 173), so a lost, doubled or swapped record changes the joined content. With seed 7 the
// string starts 7, 38, 69.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 31 + size_t(seed)) % 251);
    return s;
}

// Holds copies of the session's reply buffer, so a reply stays valid after the next command has
// overwritten that buffer.
struct Reply {
    uint32_t status;
    Bytes param;
    Bytes payload;
};

// One record of the ring: type, header length field, payload; and the whole record.
struct RingRecord {
    uint8_t type;
    // Read from bytes 1 to 4 of the record, not measured, so a test can hold it against the
    // payload. Phone packets have another header: for them type, length and payload mean nothing
    // and raw alone is used.
    uint32_t length;
    Bytes payload;
    Bytes raw;
};

// Fixture with a temporary root for the disks, a ring for channel 0 and one logged-in PC session.
// Run hands a command straight to the handler and picks the reply out of the session, while Next
// reads the ring as the sender to the client would. The transfer state, the ring and the live
// consumer are globals, so a test must leave them free for the one after it.
class BoxFile : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The sda1 line is what makes the box count as having a disk; with ram0 alone the list is
        // refused with reason 1 instead of 2.
        root_.write("/proc/partitions", "major minor  #blocks  name\n\n   8     1    1000 sda1\n");
        std::filesystem::create_directories(root_.path("/mnt"));
        // One MiB: the test of a blocked download depends on its 3 MiB file being larger than
        // this.
        ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[0], 1 << 20), 0);
        g_avdata_rb[0].working = 1;
        session_ = VideoSession("127.0.0.2");
    }
    void TearDown() override {
        // Logging out first ends a transfer that a failed test left running, while the files under
        // root_ still exist. A session that its test has already logged out goes through the
        // logout a second time here.
        CaptureOutput([&] {
            for (ClientSession* s : Sessions()) Kel_Logout_Process(s);
        });
        AVEnc_CB_Remove(0, AVENC_CB_LIVE);
        SessionTest::TearDown();
    }

    // A logged-in PC client on channel 0 with its live consumer active, as after its login.
    ClientSession* VideoSession(const char* ip) {
        // A new session has -1 in data_chn and enc_chn; setting both to 0 below ties it to
        // g_avdata_rb[0] and to the consumers of channel 0.
        ClientSession* s = WcpSession(ip);
        snprintf(s->login.user_name, sizeof s->login.user_name, "admin");
        s->login.owner_account = true;  // the first account's
        s->login.client_type = CLIENT_PC;
        s->data_chn = s->enc_chn = 0;
        // A second session shares the consumer that is already there. Setting active again would
        // restart the live stream that a transfer of the first session has stopped, and the tests
        // that add a session in the middle of a transfer check that it stays stopped.
        if (!AVEnc_CB_Get(0, AVENC_CB_LIVE)) AVEnc_CB_Reg(0, AVENC_CB_LIVE, nullptr, 0)->active = 1;
        return s;
    }

    // Needs a registered consumer, since the pointer is used unchecked. After a logout the
    // consumer is gone, so test AVEnc_CB_Get for null there instead.
    static int LiveActive() { return AVEnc_CB_Get(0, AVENC_CB_LIVE)->active.load(); }

    void Recording(int disk, const std::string& name, const std::string& content) {
        root_.write("/mnt/disk_" + std::to_string(disk) + "/record/" + name, content);
    }

    // Builds a command parameter laid out like an entry of the list: the name from byte 0, ended
    // by the zero fill, and the disk number in byte 37.
    static Bytes Entry(const char* name, int disk, size_t name_len = SIZE_MAX) {
        Bytes b(128, 0);
        memcpy(b.data(), name, std::min(strlen(name), name_len));
        b[37] = uint8_t(disk);
        return b;
    }

    // Runs one command without a socket. The handler leaves its answer in s->reply and raises
    // reply_pending, which is cleared beforehand so that an earlier reply cannot pass for this
    // one. A null session means session_.
    Reply Run(uint32_t opcode, const Bytes& param = Bytes(128, 0), ClientSession* s = nullptr) {
        s = s ? s : session_;
        WcpHeader h{};
        // Seven bytes are the six characters and the closing NUL.
        memcpy(h.magic, "WCP1.0", 7);
        h.opcode = opcode;
        memcpy(h.param, param.data(), std::min<size_t>(param.size(), kWcpParamSize));
        s->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(opcode, &h, nullptr, s); });
        EXPECT_EQ(s->reply_pending, 1);
        WcpHeader r;
        WcpHeader_Decode(s->reply, &r);
        // The length in the reply's header must agree with the bytes queued for sending, or a
        // client would lose its place in the stream.
        EXPECT_EQ(r.payload_len + kWcpHeaderSize, s->reply_len);
        return {r.status, Bytes(r.param, r.param + kWcpParamSize),
                Bytes(s->reply + kWcpHeaderSize, s->reply + s->reply_len)};
    }

    // The next record of the ring, waited for; type 0 when none comes.
    static RingRecord Next() {
        // Reused by each call; the returned record holds copies, so it outlives the next read.
        static uint8_t buf[1 << 16];
        uint32_t length = 0;
        // Up to 1000 waits of 10 ms, so a record that never comes costs about ten seconds and then
        // fails the test instead of hanging it.
        for (int tries = 0; tries < 1000; tries++) {
            if (Kel_RingBuf_Read(&g_avdata_rb[0], buf, sizeof buf, &length) > 0)
                return {buf[0], get_le32(buf + 1), Bytes(buf + 20, buf + length), Bytes(buf, buf + length)};
            Kel_RingBuf_WaitData(&g_avdata_rb[0], std::chrono::milliseconds(10));
        }
        // The empty raw is the sure sign that nothing came, and UntilEnd tests for it.
        return {0, 0, {}, {}};
    }

    // Tells whether the sender can still write. A full data record takes 20 + 1428 = 1448 bytes,
    // so a ring that has no room for another may still have some bytes free; waiting for exactly
    // zero could miss the full state.
    static bool ring_is_roomy() {
        uint32_t free_bytes = 0;
        Kel_RingBuf_MaxWSize(&g_avdata_rb[0], &free_bytes);
        return free_bytes > 4096;
    }

    // The thread writes its end record before it goes idle, so a test that has just read that
    // record must still wait, here for about ten seconds at most.
    static bool WaitIdle() {
        for (int i = 0; i < 1000 && g_tranfile_stats.load() != TRAN_IDLE; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return g_tranfile_stats.load() == TRAN_IDLE;
    }

    // Builds the 42-byte payload shared by the begin and end records: the type, a 33-byte name
    // field in bytes 1 to 33, then the file size at 34 and the bytes sent so far at 38, both
    // little-endian.
    static Bytes Info(uint8_t type, const char* name, uint32_t size, uint32_t sent) {
        Bytes b(42, 0);
        b[0] = type;
        memcpy(b.data() + 1, name, strlen(name));
        put_le32(b.data() + 34, size);
        put_le32(b.data() + 38, sent);
        return b;
    }

    TempBoardRoot root_;
    // Not owned by the fixture, which never deletes it. It can still be read after
    // Kel_Logout_Process.
    ClientSession* session_ = nullptr;
};

TEST_F(BoxFile, ListsEveryRecordingOfEachDiskWithTheCountOfTheGroupItBelongsTo) {
    // disk_1 alone would be missed by counting folders from 0. A group is counted in the folder where
    // it starts and goes on over the next disk: disk_3 holds later parts of the recording of disk_1.
    for (int part : {3, 1, 2}) Recording(1, "CV_20120304_1200_00" + std::to_string(part) + ".mp4", "x");
    // The segment is the number in the name and the count is the number of files: this lone part
    // gives segment 10 but count 1.
    Recording(1, "CAM_20120304_0900_010.mp4", "x");
    Recording(1, "notes.mp4", "x");
    // Digits followed by a letter are no part number, so this file stays out of the list, as does
    // notes.mp4, which has no number at all.
    Recording(1, "clip_12a.mp4", "x");
    // Equal to the group's first name over the longer length but 7: one more of its files, though it
    // is counted in none.
    Recording(1, "CV_20120304_1200_0012.mp4", "x");
    // Disk 3 holds two parts of the group that began on disk 1. Both are expected with count 3,
    // the figure from disk 1, not 2 for this folder or 5 for the whole group.
    Recording(3, "CV_20120304_1200_004.mp4", "x");
    Recording(3, "CV_20120304_1200_005.mp4", "x");
    // Another prefix starts a new group, counted on this disk: count 1, and part number 0 is
    // valid.
    Recording(3, "DV_20120304_1200_000.mp4", "x");
    // The folder and the link have names that fit the pattern, so what keeps them out of the list
    // is that neither is a regular file.
    std::filesystem::create_directories(root_.path("/mnt/disk_1/record/DIR_20120304_1200_001.mp4"));
    symlink(root_.path("/dvs").c_str(), root_.path("/mnt/disk_1/record/LNK_20120304_1200_001.mp4").c_str());
    Reply r = Run(kList);
    ASSERT_EQ(r.status, WCP_CMD_OK);
    const struct {
        const char* name;
        uint16_t segment, count;
        uint8_t disk;
    } expected[] = {
        {"CAM_20120304_0900_010.mp4", 10, 1, 1}, {"CV_20120304_1200_001.mp4", 1, 3, 1},
        {"CV_20120304_1200_0012.mp4", 12, 3, 1}, {"CV_20120304_1200_002.mp4", 2, 3, 1},
        {"CV_20120304_1200_003.mp4", 3, 3, 1},   {"CV_20120304_1200_004.mp4", 4, 3, 3},
        {"CV_20120304_1200_005.mp4", 5, 3, 3},   {"DV_20120304_1200_000.mp4", 0, 1, 3},
    };
    // The payload opens with five bytes, the value 11 and the number of entries as a little-endian
    // 32-bit value. Eight entries of 38 bytes follow, 5 + 8 * 38 = 309 bytes in all.
    Bytes want = {11};
    want.resize(5);
    put_le32(want.data() + 1, std::size(expected));
    for (const auto& e : expected) {
        // An entry is 33 bytes of name, two of segment, two of count and one of disk. The order is
        // by name within a disk: "001.mp4" comes before "0012.mp4" because '.' sorts before '2',
        // and both come before "002.mp4".
        Bytes entry(38, 0);
        memcpy(entry.data(), e.name, strlen(e.name));
        put_le16(entry.data() + 33, e.segment);
        put_le16(entry.data() + 35, e.count);
        entry[37] = e.disk;
        want.insert(want.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(r.payload, want);
}

TEST_F(BoxFile, ListRefusalsTellNoDiskFromNoRecording) {
    // Three ways to have a disk without a recording: an empty record folder, no record folder, and
    // one that is a link. All end in reason 2, found in the first word of the reply's parameter.
    std::filesystem::create_directories(root_.path("/mnt/disk_0/record"));
    std::filesystem::create_directories(root_.path("/mnt/disk_1"));
    // A record folder that is a link shows nothing of where it points.
    root_.write("/elsewhere/CV_20120304_1200_000.mp4", "x");
    std::filesystem::create_directories(root_.path("/mnt/disk_2"));
    symlink(root_.path("/elsewhere").c_str(), root_.path("/mnt/disk_2/record").c_str());
    Reply r = Run(kList);
    EXPECT_EQ(r.status, WCP_CMD_FAIL);
    EXPECT_EQ(get_le32(r.param.data()), 2u);
    EXPECT_TRUE(r.payload.empty());
    // The folders under /mnt stay as they are, so the change to reason 1 comes from the partition
    // table alone.
    root_.write("/proc/partitions", "major minor  #blocks  name\n\n   1     0    1000 ram0\n");
    r = Run(kList);
    EXPECT_EQ(r.status, WCP_CMD_FAIL);
    EXPECT_EQ(get_le32(r.param.data()), 1u);
}

TEST_F(BoxFile, AListLongerThanTheReplyBufferIsCutInListOrder) {
    // 430 entries would need 5 + 38 * 430 = 16345 bytes of payload, four entries more than the
    // reply takes.
    for (int i = 0; i < 430; i++) {
        char name[32];
        snprintf(name, sizeof name, "CV_20120304_1200_%03d.mp4", i);
        Recording(0, name, "");
    }
    Reply r = Run(kList);
    ASSERT_EQ(r.status, WCP_CMD_OK);
    ASSERT_EQ(r.payload.size(), 5u + 38 * 426);
    // The count gives the entries in this reply, not the recordings on the disk, so a client that
    // steps through them by the count stays inside the payload.
    EXPECT_EQ(get_le32(r.payload.data() + 1), 426u);
    // The last entry is part 425: the cut drops the end of the sorted list, whatever order the
    // folder is read in, and leaves no partial entry.
    EXPECT_STREQ(reinterpret_cast<const char*>(r.payload.data() + 5 + 38 * 425), "CV_20120304_1200_425.mp4");
}

TEST_F(BoxFile, DownloadSendsTheFileInRecordsOf1428BytesThenGivesTheLiveStreamBack) {
    const char* name = "CV_20120304_1200_003.mp4";
    std::string content = Pattern(3000, 7);
    Recording(1, name, content);
    Reply r = Run(kRequest, Entry(name, 1));
    ASSERT_EQ(r.status, WCP_CMD_OK);
    // The file size follows the 38 bytes of the entry in the reply's parameter.
    EXPECT_EQ(get_le32(r.param.data() + 38), 3000u);
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_REQUESTED);
    // The request, not the begin, stops the live consumer, so no new live frames mix with the
    // records of the file.
    EXPECT_EQ(LiveActive(), 0);
    EXPECT_EQ(session_->flush.load(), 1);
    ASSERT_EQ(Run(kBegin, Entry(name, 1)).status, WCP_CMD_OK);

    RingRecord begin = Next();
    EXPECT_EQ(begin.type, 11);
    EXPECT_EQ(begin.length, 42u);
    EXPECT_EQ(begin.payload, Info(11, name, 3000, 0));
    std::string data;
    // 3000 = 1428 + 1428 + 144: the last record is as short as the rest of the file, without
    // padding.
    for (uint32_t want : {1428u, 1428u, 144u}) {
        RingRecord d = Next();
        EXPECT_EQ(d.type, 13);
        EXPECT_EQ(d.length, want);
        data.append(d.payload.begin(), d.payload.end());
    }
    EXPECT_EQ(data, content);
    RingRecord end = Next();
    EXPECT_EQ(end.type, 14);
    EXPECT_EQ(end.payload, Info(14, name, 3000, 3000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(session_->transfer_owner.load(), 0);
    EXPECT_EQ(LiveActive(), 0);  // until the client asks for it
    // The transfer is idle by now, yet the cancel is accepted: it is also how a client asks for
    // its live stream after a complete download.
    EXPECT_EQ(Run(kCancel).status, WCP_CMD_OK);
    EXPECT_EQ(LiveActive(), 1);
}

TEST_F(BoxFile, AFileCutShortAfterItsRequestEndsWithWhatWasSent) {
    const char* name = "CV_20120304_1200_001.mp4";
    Recording(0, name, Pattern(3000, 1));
    ASSERT_EQ(Run(kRequest, Entry(name, 0)).status, WCP_CMD_OK);
    // The request has already noted 3000 bytes. The end record therefore still names that size,
    // next to the 1000 bytes that were really sent, and a client can tell that the file is
    // incomplete.
    ASSERT_EQ(truncate(root_.path("/mnt/disk_0/record/CV_20120304_1200_001.mp4").c_str(), 1000), 0);
    ASSERT_EQ(Run(kBegin, Entry(name, 0)).status, WCP_CMD_OK);
    EXPECT_EQ(Next().type, 11);
    EXPECT_EQ(Next().length, 1000u);
    EXPECT_EQ(Next().payload, Info(14, name, 3000, 1000));
}

TEST_F(BoxFile, BadNamesAndDisksAreRefusedAndTouchNothing) {
    const std::string good = "CV_20120304_1200_001.mp4";
    Recording(0, good, "keep");
    // The name ends in a valid part number, so the cases that aim at this file test the path and
    // link rules and not the name pattern.
    root_.write("/dvs/secret_001.mp4", "secret");
    symlink(root_.path("/dvs/secret_001.mp4").c_str(),
            root_.path("/mnt/disk_0/record/LNK_20120304_1200_001.mp4").c_str());
    std::filesystem::create_directories(root_.path("/mnt/disk_0/record/DIR_20120304_1200_001.mp4"));
    // A plain open of a FIFO for reading blocks until a writer comes, so code that opened it
    // without care would hang here rather than fail.
    mkfifo(root_.path("/mnt/disk_0/record/FIFO_20120304_1200_001.mp4").c_str(), 0600);
    // A record folder that is a link leads elsewhere as well.
    std::filesystem::create_directories(root_.path("/mnt/disk_2"));
    symlink(root_.path("/dvs").c_str(), root_.path("/mnt/disk_2/record").c_str());
    const struct {
        Bytes param;
        const char* why;
    } cases[] = {
        {Entry("../../../dvs/secret_001.mp4", 0), "dots and slashes"},
        {Entry("/dvs/secret_001.mp4", 0), "absolute path"},
        {Entry("record/CV_20120304_1200_001.mp4", 0), "slash"},
        {Entry("notes.mp4", 0), "no part number"},
        {Entry(good.c_str(), 10), "disk 10"},
        {Entry(good.c_str(), 1), "disk not mounted"},
        {Entry("LNK_20120304_1200_001.mp4", 0), "symbolic link"},
        {Entry("DIR_20120304_1200_001.mp4", 0), "folder"},
        {Entry("FIFO_20120304_1200_001.mp4", 0), "not a regular file"},
        {Entry("secret_001.mp4", 2), "record folder is a link"},
        {[] {
             // 25 letters and the 8-byte ending fill bytes 0 to 32, the whole name field, so no
             // NUL lies inside it. Code that treats the field as a C string would read on past it.
             Bytes b = Entry("", 0);
             memset(b.data(), 'A', 33);
             memcpy(b.data() + 33 - 8, "_001.mp4", 8);
             return b;
         }(),
         "33 bytes without NUL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(kRequest, c.param).status, WCP_CMD_FAIL) << c.why;
        // A refused request must not take the transfer or stop the live stream, or a bad name
        // would lock out the next client.
        EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE) << c.why;
        EXPECT_EQ(LiveActive(), 1) << c.why;
        EXPECT_EQ(Run(kDelete, c.param).status, WCP_CMD_FAIL) << c.why;
    }
    EXPECT_EQ(root_.read("/dvs/secret_001.mp4"), "secret");
    EXPECT_EQ(root_.read("/mnt/disk_0/record/" + good), "keep");
    // is_symlink looks at the link itself, so this also shows that the delete did not remove the
    // link in place of its target.
    EXPECT_TRUE(std::filesystem::is_symlink(root_.path("/mnt/disk_0/record/LNK_20120304_1200_001.mp4")));
    EXPECT_TRUE(std::filesystem::is_directory(root_.path("/mnt/disk_0/record/DIR_20120304_1200_001.mp4")));

    // The same name was refused on disks 10 and 1, so the disk number decided there, and the
    // delete does work for a real recording.
    EXPECT_EQ(Run(kDelete, Entry(good.c_str(), 0)).status, WCP_CMD_OK);
    EXPECT_FALSE(std::filesystem::exists(root_.path("/mnt/disk_0/record/" + good)));
}

TEST_F(BoxFile, OnlyTheOwnersBeginOfTheRequestedFileStartsTheDownload) {
    const char* name = "CV_20120304_1200_001.mp4";
    Recording(0, name, Pattern(100, 3));
    Recording(0, "CV_20120304_1200_002.mp4", Pattern(100, 4));
    EXPECT_EQ(Run(kBegin, Entry(name, 0)).status, WCP_CMD_FAIL);  // nothing requested
    ASSERT_EQ(Run(kRequest, Entry(name, 0)).status, WCP_CMD_OK);
    ClientSession* other = VideoSession("127.0.0.3");
    EXPECT_EQ(Run(kRequest, Entry(name, 0), other).status, WCP_CMD_FAIL);  // one transfer at a time
    EXPECT_EQ(Run(kBegin, Entry(name, 0), other).status, WCP_CMD_FAIL);
    EXPECT_EQ(Run(kCancel, Bytes(128, 0), other).status, WCP_CMD_FAIL);
    // From here the owner itself asks, first for another file and then for the right name on
    // another disk: the begin has to match the request in both.
    EXPECT_EQ(Run(kBegin, Entry("CV_20120304_1200_002.mp4", 0)).status, WCP_CMD_FAIL);
    EXPECT_EQ(Run(kBegin, Entry(name, 1)).status, WCP_CMD_FAIL);
    // None of the five refusals above disturbs the waiting request.
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_REQUESTED);
    // A cancel before the begin frees the transfer without any record.
    EXPECT_EQ(Run(kCancelNoBack).status, WCP_CMD_OK);
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE);
    EXPECT_EQ(LiveActive(), 0);
    // Starts at 1 so that a call that leaves it untouched cannot pass as an empty ring.
    uint32_t used = 1;
    Kel_RingBuf_MaxRSize(&g_avdata_rb[0], &used);
    EXPECT_EQ(used, 0u);
    // The other session, refused above, now gets the transfer, so the cancel has released the
    // ownership as well as the state.
    EXPECT_EQ(Run(kRequest, Entry(name, 0), other).status, WCP_CMD_OK);
}

// A client that does not read fills its ring: the thread waits for room, and a cancel or the
// logout must end that wait, give the ring back to the live stream and free the transfer.
TEST_F(BoxFile, CancelAndLogoutEndADownloadThatWaitsForRoom) {
    const char* name = "CV_20120304_1200_001.mp4";
    Recording(0, name, Pattern(3 << 20, 5));  // three times the ring
    // The cancel goes first because the logout removes the live consumer, which the cancel pass
    // still needs.
    for (bool logout : {false, true}) {
        ASSERT_EQ(Run(kRequest, Entry(name, 0)).status, WCP_CMD_OK) << logout;
        ASSERT_EQ(Run(kBegin, Entry(name, 0)).status, WCP_CMD_OK);
        ASSERT_EQ(Next().type, 11);
        // Nothing reads the ring after the begin record, so it fills up. The loop ends when little
        // room is left, or after about five seconds.
        for (int i = 0; i < 1000 && ring_is_roomy(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(g_tranfile_stats.load(), TRAN_SENDING);
        if (logout) {
            CaptureOutput([&] { Kel_Logout_Process(session_); });
            EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_LIVE), nullptr);
        } else {
            EXPECT_EQ(Run(kCancel).status, WCP_CMD_OK);
            EXPECT_EQ(LiveActive(), 1);
            // Data records left over from this pass must not come ahead of the begin record that
            // the next pass reads first.
            Kel_RingBuf_Clear(&g_avdata_rb[0]);
        }
        // Checked without WaitIdle: the cancel and the logout may return only when the thread has
        // let go of the transfer.
        EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE);
        EXPECT_EQ(session_->transfer_owner.load(), 0);
    }
}

// ---- Video on demand

// A 4-second recording of 64 x 48 pictures, GOP 1 s, and what the reader gives of it.
class Vod : public BoxFile {
  protected:
    // The encoded samples are made once for the suite and only read by the tests. The recording
    // itself is written anew in SetUp, because every test has its own root_.
    static void SetUpTestSuite() {
        VideoSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.frames = 100;
        video_ = new std::vector<Bytes>(EncodeH264(spec));
        audio_ = new std::vector<Bytes>(EncodeAacAdts(125));
    }
    static void TearDownTestSuite() {
        delete video_;
        delete audio_;
    }
    void SetUp() override {
        BoxFile::SetUp();
        std::filesystem::create_directories(root_.path("/mnt/disk_0/record"));
        RecordPart(root_.path(std::string("/mnt/disk_0/record/") + kName), Interleave(*video_, *audio_, 25),
                   64, 48);
    }
    void TearDown() override {
        BoxFile::TearDown();
        // Comes after the base TearDown, whose logout ends any transfer still open.
        EXPECT_EQ(gRecLiveMng.reader, nullptr);  // every end closes the reader
    }

    // The target is a little-endian value at byte 70, right behind the duration that the request's
    // reply has at 66. A negative time travels as its two's complement: -1 is sent as 0xFFFFFFFF.
    Reply Seek(int32_t ms) {
        Bytes param(128, 0);
        put_le32(param.data() + 70, uint32_t(ms));
        return Run(kVodSeek, param);
    }

    // Records up to the next end record (type 30 for PC clients, or a phone packet of code 30):
    // (is video, time in ms, seek mark, sample) of each sample.
    struct Sample {
        bool video;
        uint32_t ms;
        // Phone packets carry it; samples from PC records get 0 here.
        uint16_t mark;
        Bytes data;
    };
    // Collects samples until the end record, which it consumes but does not return, so the next
    // call starts with whatever follows a seek. It also checks the header fields of each sample on
    // the way.
    std::vector<Sample> UntilEnd(bool phone) {
        std::vector<Sample> out;
        for (;;) {
            RingRecord r = Next();
            if (r.raw.empty()) {
                ADD_FAILURE() << "no end record";
                return out;
            }
            if (!phone) {
                if (r.type == 30) return out;
                EXPECT_TRUE(r.type == 31 || r.type == 26) << int(r.type);
                EXPECT_EQ(r.raw[19], r.type == 31 ? 1 : 0);
                out.push_back({r.type == 31, get_le32(r.raw.data() + 13), 0, r.payload});
                continue;
            }
            uint32_t code = get_le32(r.raw.data() + 4);
            // The length is big-endian and leaves out its own four bytes, while the code behind it
            // is little-endian.
            uint32_t length = uint32_t(r.raw[0]) << 24 | r.raw[1] << 16 | r.raw[2] << 8 | r.raw[3];
            EXPECT_EQ(length + 4, r.raw.size());
            if (code == 30) return out;
            const uint8_t* sub = r.raw.data() + 8;
            // A video packet has 24 bytes of sub-header after the first eight, so its sample
            // starts at 32. An audio packet has 16, so its sample starts at 24, with the time,
            // mark and length at other offsets.
            if (code == 220) {
                EXPECT_EQ(sub[0], 31);
                EXPECT_EQ(get_le32(sub + 8), 1u);
                out.push_back(
                    {true, get_le32(sub + 12), get_le16(sub + 16), Bytes(r.raw.begin() + 32, r.raw.end())});
                EXPECT_EQ(get_le32(sub + 20), out.back().data.size());
            } else {
                EXPECT_EQ(code, 221u);
                EXPECT_EQ(sub[0], 26);
                out.push_back(
                    {false, get_le32(sub + 4), get_le16(sub + 8), Bytes(r.raw.begin() + 24, r.raw.end())});
                EXPECT_EQ(get_le32(sub + 12), out.back().data.size());
            }
        }
    }

    // The samples the reader gives from `from_ms`, in the stream's order.
    std::vector<Sample> Expected(unsigned from_ms) {
        // Reads the same file directly with the MP4 reader, in passes of one video sample and then
        // audio until its time reaches that of the video. Playback must keep this interleaving,
        // since ExpectSame compares by position.
        MP4FileHandle h = nullptr;
        std::vector<Sample> out;
        EXPECT_EQ(MP4CreateReader(&h, root_.path(std::string("/mnt/disk_0/record/") + kName).c_str()), 0);
        MP4_INFORHEADER info;
        MP4ReadInfo(h, &info);
        // Zero skips the seek, so the reading starts at the very first sample.
        if (from_ms) MP4SeekFrame(h, &from_ms);
        for (;;) {
            MP4_Frame v{}, a{};
            bool more_video = MP4ReadVideoFrame(h, &v) == 0;
            if (more_video) out.push_back({true, v.pts, 0, Bytes(v.pdata, v.pdata + v.len)});
            do {
                if (MP4ReadAudioFrame(h, &a) != 0) {
                    // The end of the audio ends the stream even when video samples remain. When
                    // the video ends first, the audio loop still runs once before the break below.
                    MP4DestroyReader(h);
                    return out;
                }
                out.push_back({false, a.pts, 0, Bytes(a.pdata, a.pdata + a.len)});
            } while (a.pts < v.pts);
            if (!more_video) break;
        }
        MP4DestroyReader(h);
        return out;
    }

    static void ExpectSame(const std::vector<Sample>& got, const std::vector<Sample>& want) {
        // Stops here when the sizes differ, so the loop cannot index past the shorter vector.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].video, want[i].video) << i;
            EXPECT_EQ(got[i].ms, want[i].ms) << i;
            EXPECT_EQ(got[i].data, want[i].data) << i;
        }
    }

    static constexpr const char* kName = "CAM-20261217-163000_000.mp4";
    static std::vector<Bytes>* video_;
    static std::vector<Bytes>* audio_;
};
std::vector<Bytes>* Vod::video_ = nullptr;
std::vector<Bytes>* Vod::audio_ = nullptr;

TEST_F(Vod, APcClientGetsTheFileSampleBySampleAndSeeksAfterTheEnd) {
    Reply r = Run(kVodRequest, Entry(kName, 0));
    ASSERT_EQ(r.status, WCP_CMD_OK);
    const uint32_t size =
        uint32_t(std::filesystem::file_size(root_.path(std::string("/mnt/disk_0/record/") + kName)));
    EXPECT_EQ(get_le32(r.param.data() + 38), size);
    // Picture width, height, frame rate and duration in ms follow at 54, 58, 62 and 66.
    EXPECT_EQ(get_le32(r.param.data() + 54), 64u);
    EXPECT_EQ(get_le32(r.param.data() + 58), 48u);
    EXPECT_EQ(get_le32(r.param.data() + 62), 25u);
    const uint32_t duration = get_le32(r.param.data() + 66);
    // 100 frames at 25 per second make 4000 ms; the margin leaves room for how the file rounds its
    // tracks.
    EXPECT_NEAR(duration, 4000, 100);
    EXPECT_EQ(LiveActive(), 0);
    ASSERT_EQ(Seek(2000).status, WCP_CMD_OK);  // before the begin: the stream starts there
    EXPECT_EQ(Run(kBegin, Entry(kName, 0)).status, WCP_CMD_FAIL);  // a download's begin
    EXPECT_EQ(Run(kVodBegin, Entry("CAM-20261217-163000_001.mp4", 0)).status, WCP_CMD_FAIL);
    ASSERT_EQ(Run(kVodBegin, Entry(kName, 0)).status, WCP_CMD_OK);

    RingRecord begin = Next();
    EXPECT_EQ(begin.raw.size(), 62u);
    EXPECT_EQ(begin.type, 27);
    EXPECT_EQ(begin.length, 42u);
    EXPECT_EQ(begin.payload, Info(27, kName, size, 0));
    std::vector<Sample> got = UntilEnd(false);
    ASSERT_FALSE(got.empty());
    // The reader starts one sample before the key frame at or after the target (two seconds: the
    // third group of pictures).
    std::vector<const Sample*> videos;
    for (const Sample& x : got)
        if (x.video) videos.push_back(&x);
    ASSERT_GT(videos.size(), 2u);
    // The target of 2000 ms is frame 50, a key frame, since a group has 25 frames. The stream
    // therefore opens with frame 49, which has no SPS, and frame 50 follows with one.
    EXPECT_FALSE(StartsWithSps(videos[0]->data));
    EXPECT_TRUE(StartsWithSps(videos[1]->data));
    EXPECT_EQ(videos.size(), 50u);  // frames 49 to 98: the last sample of a track is never read
    ExpectSame(got, Expected(2000));
    // The end record can be read before the thread has changed its state, so allow it up to a
    // second.
    for (int i = 0; i < 100 && g_tranfile_stats.load() != TRAN_FINISHED; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_FINISHED);  // waiting at the end for a seek

    EXPECT_EQ(Seek(-1).status, WCP_CMD_FAIL);
    EXPECT_EQ(Seek(int32_t(duration) + 1).status, WCP_CMD_FAIL);
    // The duration itself is still a valid target, one millisecond more is not. It leaves no
    // sample to send, but the client still gets its end record.
    ASSERT_EQ(Seek(int32_t(duration)).status, WCP_CMD_OK);
    EXPECT_TRUE(UntilEnd(false).empty());  // the end record at once
    ASSERT_EQ(Seek(0).status, WCP_CMD_OK);
    ExpectSame(UntilEnd(false), Expected(0));

    // A cancel while the thread waits at the end must not wait for a seek that never comes.
    EXPECT_EQ(Run(kVodCancel).status, WCP_CMD_OK);
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE);
    EXPECT_EQ(LiveActive(), 1);
}

TEST_F(Vod, APhoneClientGetsPacketsWithTheSeekMarkOfTheFirstPassAfterASeek) {
    session_->login.client_type = CLIENT_PHONE;
    // The fixture registered the PC consumer before the client type was changed, so it is swapped
    // for the one a phone uses.
    AVEnc_CB_Remove(0, AVENC_CB_LIVE);
    AVEnc_CB_Reg(0, AVENC_CB_LIVEPHONE, nullptr, 0)->active = 1;
    ASSERT_EQ(Run(kVodRequest, Entry(kName, 0)).status, WCP_CMD_OK);
    EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_LIVEPHONE)->active.load(), 0);
    ASSERT_EQ(Run(kVodBegin, Entry(kName, 0)).status, WCP_CMD_OK);
    RingRecord begin = Next();
    ASSERT_EQ(begin.raw.size(), 50u);
    // 46 is the packet of 50 bytes without its length field, and 27 is the code of the begin.
    EXPECT_EQ(Bytes(begin.raw.begin(), begin.raw.begin() + 8), (Bytes{0, 0, 0, 46, 27, 0, 0, 0}));
    const uint32_t size =
        uint32_t(std::filesystem::file_size(root_.path(std::string("/mnt/disk_0/record/") + kName)));
    EXPECT_EQ(Bytes(begin.raw.begin() + 8, begin.raw.end()), Info(27, kName, size, 0));
    std::vector<Sample> got = UntilEnd(true);
    ExpectSame(got, Expected(0));
    for (const Sample& s : got) EXPECT_EQ(s.mark, 0);

    ASSERT_EQ(Seek(3000).status, WCP_CMD_OK);
    got = UntilEnd(true);
    ExpectSame(got, Expected(3000));
    ASSERT_GT(got.size(), 2u);
    // The first pass: one video sample and the audio up to its time.
    size_t first_pass = 1;
    while (first_pass < got.size() && !got[first_pass].video) first_pass++;
    // The samples before the second video carry mark 1 and the later ones 0, so a phone can tell
    // where the stream resumes after the seek.
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].mark, i < first_pass ? 1 : 0) << i;
    EXPECT_EQ(Run(kCancelNoBack).status, WCP_CMD_OK);
    EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_LIVEPHONE)->active.load(), 0);
    // The fixture's TearDown removes AVENC_CB_LIVE only, so this consumer would stay registered
    // for the next test.
    AVEnc_CB_Remove(0, AVENC_CB_LIVEPHONE);
}

TEST_F(Vod, ALogoutOrACancelBeforeTheBeginFreesTheTransferAndTheReader) {
    ASSERT_EQ(Run(kVodRequest, Entry(kName, 0)).status, WCP_CMD_OK);
    // The request already opens the reader, so a transfer that ends before its begin has a file to
    // close too.
    EXPECT_NE(gRecLiveMng.reader, nullptr);
    ClientSession* other = VideoSession("127.0.0.3");
    EXPECT_EQ(Run(kVodRequest, Entry(kName, 0), other).status, WCP_CMD_FAIL);
    // All zeros ask for time 0, a valid target, so the refusal comes from the ownership alone.
    Bytes seek(128, 0);
    EXPECT_EQ(Run(kVodSeek, seek, other).status, WCP_CMD_FAIL);  // not the owner's
    EXPECT_EQ(Run(kVodCancel, seek, other).status, WCP_CMD_FAIL);
    EXPECT_EQ(Run(kVodCancel).status, WCP_CMD_OK);
    EXPECT_EQ(gRecLiveMng.reader, nullptr);
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE);

    ASSERT_EQ(Run(kVodRequest, Entry(kName, 0), other).status, WCP_CMD_OK);
    ASSERT_EQ(Run(kVodBegin, Entry(kName, 0), other).status, WCP_CMD_OK);
    // The logout follows the begin at once and nothing reads the ring, so it may meet the thread
    // at any stage of its start. The thread must be gone and the reader closed when the call
    // returns.
    CaptureOutput([&] { Kel_Logout_Process(other); });
    EXPECT_EQ(g_tranfile_stats.load(), TRAN_IDLE);
    EXPECT_EQ(gRecLiveMng.reader, nullptr);
    EXPECT_EQ(gRecLiveMng.active.load(), 0u);
}

}  // namespace
