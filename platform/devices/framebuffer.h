// One framebuffer of the board's TV output (/dev/fb/N): a layer of screen memory that the video
// output lays over the live picture. The program sets it up through the calls of fb_ioctl.h and
// maps its memory for its whole life; the layer shows from the moment it is mapped. The screen
// composer (tv_screen.h) reads the memory and the settings.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "board/board_dev.h"
#include "devices/fb_ioctl.h"

// The mode the driver was loaded with; the board's is 720 x 576, 16-bit 1-5-5-5 pixels.
struct FbMode {
    uint32_t width = 720;
    uint32_t height = 576;
    uint32_t bits_per_pixel = 16;
};

class FramebufferDevice : public BoardDevice {
  public:
    explicit FramebufferDevice(FbMode mode = {});
    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override;
    void* mmap(BoardFile&, size_t length, off_t offset) override;

    // What the screen shows of this layer. `pixels` is null while the layer is hidden.
    struct State {
        const uint8_t* pixels;
        uint32_t width, height, bits_per_pixel, line_length;
        FbColorKey key;
        FbAlpha alpha;
    };
    State state() const;

    // Back to the state after loading the driver: hidden, memory cleared, no key, no alpha.
    void power_on();

  private:
    const FbMode m_mode;
    mutable std::mutex m_lock;  // guards the settings below; the memory is the program's to write
    fb_var_screeninfo m_var{};
    FbColorKey m_key{};
    FbAlpha m_alpha{};
    bool m_shown = false;
    std::vector<uint8_t> m_memory;  // sized once, never moves: the program keeps its mapping
};
