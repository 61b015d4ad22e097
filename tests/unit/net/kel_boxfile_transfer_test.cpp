// Exact-count reads and writes on a connection.
#include "net/kel_boxfile_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "test_support.h"

// A local socket pair plays the connection. One thread writes 1440 bytes as fourteen pieces of 100
// and one of 40 while a single call reads them back; the closing steps pin the results for a
// stream that ends early, one already at its end, and a closed descriptor.
TEST(VsLoop, ReadsTheWholeCountOrWhatCameBeforeTheEnd) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string data(1440, 'x');
    // Sent in pieces, so the loop has to read more than once.
    std::thread writer([&] {
        for (size_t at = 0; at < data.size(); at += 100) {
            EXPECT_GT(
                vs_write_loop(pair[1], data.data() + at, unsigned(std::min<size_t>(100, data.size() - at))),
                0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    char buf[1440];
    EXPECT_EQ(vs_read_loop(pair[0], buf, sizeof buf), 1440);
    writer.join();
    EXPECT_EQ(std::string(buf, sizeof buf), data);

    EXPECT_EQ(vs_write_loop(pair[1], data.data(), 100), 100);
    close(pair[1]);
    EXPECT_EQ(vs_read_loop(pair[0], buf, sizeof buf), 100);  // closed after 100 of 1440
    EXPECT_EQ(vs_read_loop(pair[0], buf, sizeof buf), 0);
    close(pair[0]);
    // The descriptor itself is closed now, so both directions give -1, unlike the 0 for a peer
    // that hung up.
    EXPECT_EQ(vs_read_loop(pair[0], buf, sizeof buf), -1);
    EXPECT_EQ(vs_write_loop(pair[0], data.data(), 10), -1);
}
