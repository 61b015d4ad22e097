// Upload deadlines: the time an upload gets for its length, and the read that ends at the deadline
// however the client paces its bytes, at the end of the stream, or when the client stops.
#include "net/kel_upload.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono;

TEST(Upload, TheDeadlineIsTheGraceAndTheLengthAtTheFloorRate) {
    for (uint64_t length : {uint64_t(0), uint64_t(102400), uint64_t(16) << 20}) {
        auto before = steady_clock::now();
        KelDeadline deadline = Kel_Upload_Deadline(length);
        auto expected = seconds(5) + milliseconds(length * 1000 / 16384);
        EXPECT_GE(deadline - before, expected) << length;
        EXPECT_LE(deadline - before, expected + seconds(1)) << length;
    }
}

class UploadRead : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    void TearDown() override {
        if (dripper_.joinable()) dripper_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    int fds_[2] = {-1, -1};
    std::thread dripper_;
};

TEST_F(UploadRead, AWholeUploadAndOneCutShort) {
    uint8_t buf[8] = {};
    Send("abcdefgh");
    EXPECT_EQ(Kel_Upload_Read(fds_[0], buf, 8, steady_clock::now() + seconds(60)), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "abcdefgh");
    Send("xyz");
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_EQ(Kel_Upload_Read(fds_[0], buf, 8, steady_clock::now() + seconds(60)), 3);
}

// A byte now and then keeps the socket's own time-out from ever firing: only the deadline ends it.
TEST_F(UploadRead, ADrippingClientEndsAtTheDeadline) {
    timeval limit{2, 0};
    ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    int out = fds_[1];
    dripper_ = std::thread([out] {
        for (int i = 0; i < 100 && write(out, "x", 1) == 1; i++)
            std::this_thread::sleep_for(milliseconds(10));
    });
    uint8_t buf[64];
    auto start = steady_clock::now();
    EXPECT_EQ(Kel_Upload_Read(fds_[0], buf, sizeof buf, start + milliseconds(500)), kUploadLate);
    EXPECT_GE(steady_clock::now() - start, milliseconds(500));
}

// A client that stops altogether is ended by the socket's time-out, long before a far deadline.
TEST_F(UploadRead, AStoppedClientEndsAtTheSocketsTimeOut) {
    timeval limit{0, 200000};
    ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    Send("ab");
    uint8_t buf[8];
    auto start = steady_clock::now();
    EXPECT_EQ(Kel_Upload_Read(fds_[0], buf, sizeof buf, start + seconds(60)), -1);
    EXPECT_LT(steady_clock::now() - start, seconds(30));
    // A deadline already past ends the read before it looks at the socket.
    EXPECT_EQ(Kel_Upload_Read(fds_[0], buf, sizeof buf, steady_clock::now() - seconds(1)), kUploadLate);
}

}  // namespace
