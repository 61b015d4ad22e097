// The TV screen of the simulated board, as the board's video output composes it: the video layer
// (the live picture or playback, with the picture-in-picture window already placed in it) at the
// bottom, the menu framebuffer /dev/fb/0 above it and the question framebuffer /dev/fb/1 on top.
// A framebuffer pixel whose 15 colour bits equal the layer's colour key is not shown; any other
// pixel is blended with the layer's alpha for its alpha bit. Colours widen from 5 to 8 bits as
// (c << 3) | (c >> 2).
//
// The media platform's video output hands its pictures in through tv_screen_set_video; until it
// does, the screen shows the background colour. People and tests look at the screen with the
// control verb "screenshot FILE.png". Every call may come from any thread.
#pragma once

#include <cstdint>
#include <string>

class FramebufferDevice;

constexpr int kTvWidth = 720;
constexpr int kTvHeight = 576;

// Makes the board's two framebuffers the nodes /dev/fb/0 and /dev/fb/1 and registers the
// "screenshot" verb (once; later calls do nothing).
void tv_screen_attach();

// The board's framebuffer `index` (0 or 1), the one behind /dev/fb/<index>.
FramebufferDevice& tv_screen_framebuffer(int index);

// The video layer: packed 8-bit RGB, `stride` bytes a row, 720 pixels wide and 576 (PAL) or 480
// (NTSC) rows high; an NTSC picture fills the top of the screen and the background colour the 96
// rows below it. The picture is copied. 0, or -1 for another size or a null picture.
int tv_screen_set_video(const uint8_t* rgb, int width, int height, int stride);
// No picture any more: the video layer shows the background colour.
void tv_screen_clear_video();
// The video output's background colour, 0xRRGGBB; black until it is set.
void tv_screen_set_background(uint32_t rgb);

// The composed screen as packed 8-bit RGB, kTvWidth x kTvHeight, into `rgb`
// (kTvWidth * kTvHeight * 3 bytes).
void tv_screen_compose(uint8_t* rgb);

// Saves the composed screen as an 8-bit RGB PNG. 0, or -1 with the reason in `error`.
int tv_screen_save_png(const std::string& path, std::string& error);
