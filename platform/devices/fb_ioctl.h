// The board's framebuffer driver as a program sees it (/dev/fb/0 and /dev/fb/1): the screen
// information calls, the colour-key and alpha commands with their records, and mmap of the screen
// memory. Only the fields the menu uses are declared. Records are little-endian, as the board is.
#pragma once

#include <cstdint>

struct fb_var_screeninfo {
    uint32_t xres, yres;                  // visible resolution
    uint32_t xres_virtual, yres_virtual;  // resolution of the memory behind it
    uint32_t bits_per_pixel;
};

struct fb_fix_screeninfo {
    uint32_t smem_len;     // bytes of screen memory
    uint32_t line_length;  // bytes a row
};

// Pixels whose 15 colour bits equal `key` are not shown. The masks are kept by the driver.
struct FbColorKey {
    uint32_t key_enable;
    uint32_t mask_enable;
    uint32_t key;
    uint8_t red_mask, green_mask, blue_mask;
    uint8_t reserved;
};
static_assert(sizeof(FbColorKey) == 16);

// With alpha_channel set, a pixel with bit 15 clear shows with alpha0, one with it set with alpha1;
// without it, every pixel shows with global_alpha. 255 is opaque.
struct FbAlpha {
    uint32_t alpha_enable;
    uint32_t alpha_channel;
    uint8_t alpha0, alpha1, global_alpha;
    uint8_t reserved;
};
static_assert(sizeof(FbAlpha) == 12);

// Commands. The screen information numbers are the simulated driver's own.
constexpr unsigned long FBIOGET_VSCREENINFO = 1;        // fb_var_screeninfo out
constexpr unsigned long FBIOPUT_VSCREENINFO = 2;        // fb_var_screeninfo in
constexpr unsigned long FBIOGET_FSCREENINFO = 3;        // fb_fix_screeninfo out
constexpr unsigned long FBIOPUT_COLORKEY = 0x4010465B;  // FbColorKey in: write, type 'F', number 0x5B
constexpr unsigned long FBIOPUT_ALPHA = 0x400C465D;     // FbAlpha in: write, type 'F', number 0x5D
