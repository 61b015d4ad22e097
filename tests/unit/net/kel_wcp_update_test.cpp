// Firmware upload: the packet reader over a real connection, the size file's line rules, and the
// line reader they use.
#include "net/kel_wcp_update.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "system/kel_le_codec.h"
#include "test_support.h"

namespace {

std::string Packet(uint16_t type, const std::string& data, int claimed = -1) {
    std::string p(4, '\0');
    put_le16(reinterpret_cast<uint8_t*>(p.data()), type);
    put_le16(reinterpret_cast<uint8_t*>(p.data()) + 2, uint16_t(claimed < 0 ? data.size() : size_t(claimed)));
    return p + data;
}

// What do_file_recv makes of `sent` when `expected` bytes are announced; the client closes after
// sending.
struct Received {
    int rc;
    long count;
    std::string file;
};

Received Receive(const std::string& sent, long expected) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread client([&] {
        EXPECT_EQ(write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
        close(fds[1]);
    });
    FILE* out = tmpfile();
    Received r{};
    CaptureOutput([&] { r.rc = do_file_recv(fds[0], out, expected, &r.count); });
    client.join();
    close(fds[0]);
    rewind(out);
    char buf[8192];
    size_t n = fread(buf, 1, sizeof buf, out);
    fclose(out);
    r.file.assign(buf, n);
    return r;
}

TEST(UpdateReceive, PacketsOfFourteenThirtySixBytesAndTheRest) {
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    std::string good =
        Packet(9, data.substr(0, 1436)) + Packet(9, data.substr(1436, 1436)) + Packet(9, data.substr(2872));
    const struct {
        std::string sent;
        long expected;
        int rc;
        long count;
    } cases[] = {
        {good, 3000, 0, 3000},
        // Another type is dropped and the next packet read with the same size.
        {Packet(3, std::string(1436, 'x')) + good, 3000, 0, 3000},
        // The client went inside the second packet: its head claims more than came, so it is not kept.
        {good.substr(0, 1440 + 1004), 3000, -1, 1436},
        {good.substr(0, 1440), 3000, -1, 1436},
        {Packet(9, data.substr(0, 100), 1437) + std::string(1336, 'p'), 3000, -1, 0},  // n beyond the packet
        {Packet(9, data.substr(0, 100), 101), 100, -1, 0},  // n beyond what is expected
        {std::string(2, '\0'), 3000, -1, 0},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& c = cases[i];
        Received r = Receive(c.sent, c.expected);
        EXPECT_EQ(r.rc, c.rc) << i;
        EXPECT_EQ(r.count, c.count) << i;
        EXPECT_TRUE(r.file == data.substr(0, size_t(c.count))) << i << ": " << r.file.size() << " bytes";
    }
    // Packets that bring nothing cannot hold the loop for ever.
    std::string idle;
    for (int i = 0; i < 40; i++)
        idle += Packet(i % 2 ? 9 : 1, std::string(i % 2 ? 0 : 96, 'i')) + std::string(i % 2 ? 96 : 0, 'i');
    EXPECT_EQ(Receive(idle + Packet(9, data.substr(0, 96)), 96).rc, -1);
}

// A client that sends a byte now and then never trips the socket's time-out: the upload's deadline,
// 5 s and 100 bytes at the floor rate, ends it long before its 104 bytes would have come.
TEST(UpdateReceive, ADrippingUploadEndsAtItsDeadline) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string sent = Packet(9, std::string(100, 'd'));
    std::atomic<bool> ended{false};
    std::thread client([&] {
        for (size_t i = 0; i < sent.size() && !ended; i++) {
            if (write(fds[1], sent.data() + i, 1) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        close(fds[1]);
    });
    FILE* out = tmpfile();
    long count = -1;
    int rc = 0;
    auto start = std::chrono::steady_clock::now();
    std::string printed = CaptureOutput([&] { rc = do_file_recv(fds[0], out, 100, &count); });
    auto took = std::chrono::steady_clock::now() - start;
    ended = true;
    client.join();
    close(fds[0]);
    fclose(out);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(printed.find(">Error    : Update too slow: 0 bytes arrived\n"), std::string::npos) << printed;
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(20));  // the client would have taken 21 s
}

TEST(UpdateSizeFile, TheUpdateLineReplacesTheFirstOfItsKeyOrIsAppended) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "update=3000\n"},
        {"# comment\n\nupdate=12\nother=1\nupdate=13\n", "# comment\n\nupdate=3000\nother=1\nupdate=13\n"},
        {"update = 7\r\nother=2\n", "update=3000\nother=2\n"},
        {"#update=1\nother=2\x04updates=4\n", "#update=1\nother=2\nupdates=4\nupdate=3000\n"},
        {"other=1\nupdate=5", "other=1\nupdate=3000\n"},  // a last line without its end is dropped
    };
    for (const auto& c : cases) {
        FILE* in = tmpfile();
        fwrite(c.before.data(), 1, c.before.size(), in);
        rewind(in);
        FILE* out = tmpfile();
        CaptureOutput([&] { EXPECT_EQ(Kel_Update_SizeText(in, "update", "3000", out), 0); });
        rewind(out);
        char buf[512] = {};
        fread(buf, 1, sizeof buf - 1, out);
        EXPECT_EQ(std::string(buf), c.after) << c.before;
        fclose(in);
        fclose(out);
    }
}

TEST(UpdateSizeFile, LinesEndAtLineFeedCarriageReturnLineFeedOrEndOfTransmission) {
    std::string text =
        "a\r\nb\r\x04"
        "c\x04"
        "d\re\n" +
        std::string(300, 'x') + "\nlast";
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    char line[256];
    std::vector<std::pair<int, std::string>> got;
    for (int rc; (rc = get_line(f, line, sizeof line)) != -1;) {
        got.emplace_back(rc, line);
        if (rc == 0) break;
    }
    fclose(f);
    std::vector<std::pair<int, std::string>> expected = {
        {1, "a"}, {1, "b"}, {1, "c"}, {1, "d\re"}, {1, std::string(255, 'x')}, {0, "last"}};
    EXPECT_EQ(got, expected);
}

}  // namespace
