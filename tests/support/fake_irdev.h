// A stand-in for rcbeam's node /dev/misc/irdev: reads deliver queued records (an empty queue answers
// as the driver's wait running out), writes and ioctl commands are recorded.
#pragma once

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_dev.h"
#include "rcbeam/rcbeam_ioctl.h"

class FakeIrdev : public BoardDevice {
  public:
    using Record = std::vector<uint8_t>;

    // Stands in for the node while it lives, then puts back what was there.
    FakeIrdev() : previous_(board_device(kNode)) { board_register_device(kNode, this); }
    ~FakeIrdev() override {
        if (previous_)
            board_register_device(kNode, previous_);
        else
            board_unregister_device(kNode);
    }

    void push(Record r) {
        std::scoped_lock l(lock_);
        reads_.push_back(std::move(r));
    }
    // Writes fail with -EINVAL, as the driver refuses a record it will not transmit.
    void refuse_writes(bool refuse) {
        std::scoped_lock l(lock_);
        refuse_ = refuse;
    }
    // The ioctl commands so far, as "0 1 2".
    std::string commands() {
        std::scoped_lock l(lock_);
        return commands_;
    }
    std::vector<Record> writes() {
        std::scoped_lock l(lock_);
        return writes_;
    }

    long ioctl(BoardFile&, unsigned long cmd, unsigned long) override {
        std::scoped_lock l(lock_);
        commands_ += (commands_.empty() ? "" : " ") + std::to_string(cmd);
        return cmd <= IRDEV_IOCTL_LEARN_OFF ? 0 : -EINVAL;
    }
    ssize_t read(BoardFile&, void* buf, size_t n) override {
        std::scoped_lock l(lock_);
        if (n < IR_STREAM_SIZE) return -EINVAL;
        if (reads_.empty()) return -ETIMEDOUT;
        memcpy(buf, reads_.front().data(), IR_STREAM_SIZE);
        reads_.pop_front();
        return 0;  // the driver's answer for a record
    }
    ssize_t write(BoardFile&, const void* buf, size_t n) override {
        std::scoped_lock l(lock_);
        if (refuse_ || n < IR_KEY_RECORD_SIZE) return -EINVAL;
        auto* bytes = static_cast<const uint8_t*>(buf);
        writes_.emplace_back(bytes, bytes + IR_KEY_RECORD_SIZE);
        return IR_KEY_RECORD_SIZE;
    }

  private:
    static constexpr const char* kNode = "/dev/misc/irdev";
    BoardDevice* previous_;
    std::mutex lock_;
    std::deque<Record> reads_;
    bool refuse_ = false;
    std::string commands_;
    std::vector<Record> writes_;
};
