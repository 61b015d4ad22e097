// A stand-in for the decoder chip's device node /dev/misc/avchipdev: answers the standard read
// (command 0) with a code per chip input and the status read (command 8) with the input's signal,
// records every other command the program sends and keeps each input's picture settings.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "board/board_dev.h"

class FakeAvchip : public BoardDevice {
  public:
    static constexpr uint8_t kPal = 0xC0, kNtsc = 0x80, kNone = 0x00;

    // Stands in for the node while it lives, then puts back what was there (the real module's node).
    FakeAvchip() : previous_(board_device(kNode)) { board_register_device(kNode, this); }
    ~FakeAvchip() override {
        if (previous_)
            board_register_device(kNode, previous_);
        else
            board_unregister_device(kNode);
    }

    // The code command 0 answers for chip input 1..4.
    void set_code(int input, uint8_t code) {
        std::scoped_lock l(lock_);
        codes_[input & 3] = code;
    }

    // Whether chip input 1..4 has a signal (the status register's bit 7 clear); all have at first.
    void set_signal(int input, bool on) {
        std::scoped_lock l(lock_);
        signal_[input & 3] = on;
    }

    // Commands other than the two reads, as "7 3 192" (command, bytes of the record).
    std::vector<std::string> commands() {
        std::scoped_lock l(lock_);
        return commands_;
    }
    void clear() {
        std::scoped_lock l(lock_);
        commands_.clear();
    }

    // The value the last picture command `cmd` (3 brightness to 6 saturation) set on chip input
    // 1..4; -1 before any.
    int picture(unsigned long cmd, int input) {
        std::scoped_lock l(lock_);
        return picture_[cmd - kFirstPicture][input & 3];
    }

    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override {
        auto* record = reinterpret_cast<uint8_t*>(arg);
        std::scoped_lock l(lock_);
        std::string line = std::to_string(cmd);
        switch (cmd) {
            case 0:
                record[1] = codes_[record[0] & 3];
                return 0;
            case 8:
                record[1] = signal_[record[0] & 3] ? 0x00 : 0x80;
                return 0;
            case 15:  // the volume
                line += " " + std::to_string(record[1]);
                break;
            case 7:
                line += " " + std::to_string(record[0]) + " " + std::to_string(record[1]);
                break;
            case 20:
                line += " " + std::to_string(record[0]);
                break;
            default:
                if (cmd >= kFirstPicture && cmd < kFirstPicture + 4)
                    picture_[cmd - kFirstPicture][record[0] & 3] = record[1];
                break;
        }
        commands_.push_back(line);
        return 0;
    }

  private:
    static constexpr const char* kNode = "/dev/misc/avchipdev";
    static constexpr unsigned long kFirstPicture = 3;
    BoardDevice* previous_;
    std::mutex lock_;
    uint8_t codes_[4] = {kPal, kPal, kPal, kPal};  // indexed by input & 3: 4 is at 0
    bool signal_[4] = {true, true, true, true};
    std::vector<std::string> commands_;
    int picture_[4][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
};
