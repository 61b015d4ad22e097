// TV screen: video layer and two framebuffers composed into one picture; the "screenshot" verb.
#include "devices/tv_screen.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/board_control.h"
#include "devices/framebuffer.h"

// Builds the TV picture bottom up in a packed RGB buffer: the stored video or background first,
// then framebuffer 0, then framebuffer 1 blended over the result. The video output's calls change
// the stored picture, row count and background under g_video_lock, and composing reads them under
// the same lock. The screenshot verb composes into its own buffer, writes that as a PNG and
// replies with the settings of both layers.
static constexpr size_t kRowBytes = size_t(kTvWidth) * 3;

static std::mutex g_video_lock;       // guards the three below; written by the video output
static std::vector<uint8_t> g_video;  // kTvHeight rows of kRowBytes, valid for g_video_rows rows
static int g_video_rows = 0;          // 0: no picture
static uint32_t g_background = 0;     // 0xRRGGBB

// The two devices are created on the first call and live until the program ends, so the pointers
// registered for the nodes stay valid. An index other than 1 gives layer 0.
FramebufferDevice& tv_screen_framebuffer(int index) {
    static FramebufferDevice layers[2];
    return layers[index == 1 ? 1 : 0];
}

int tv_screen_set_video(const uint8_t* rgb, int width, int height, int stride) {
    if (!rgb || width != kTvWidth || (height != 576 && height != 480) || stride < int(kRowBytes)) return -1;
    std::scoped_lock l(g_video_lock);
    // Sized for the full screen whatever the height, so switching between 480 and 576 rows leaves
    // the size alone; g_video_rows tells how much of it counts.
    g_video.resize(kRowBytes * kTvHeight);
    for (int y = 0; y < height; y++)
        std::memcpy(&g_video[size_t(y) * kRowBytes], rgb + size_t(y) * size_t(stride), kRowBytes);
    g_video_rows = height;
    return 0;
}

void tv_screen_clear_video() {
    std::scoped_lock l(g_video_lock);
    g_video_rows = 0;
}

void tv_screen_set_background(uint32_t rgb) {
    std::scoped_lock l(g_video_lock);
    g_background = rgb & 0xFFFFFF;
}

// Writes every pixel of out, which the layers need because they blend with what is already there.
static void compose_video(uint8_t* out) {
    std::scoped_lock l(g_video_lock);
    if (g_video_rows > 0) std::memcpy(out, g_video.data(), kRowBytes * size_t(g_video_rows));
    const uint8_t bg[3] = {uint8_t(g_background >> 16), uint8_t(g_background >> 8), uint8_t(g_background)};
    // Starts right below the picture: after 480 rows at byte 480 * 2160 = 1036800, after 576 rows
    // not at all, and with no picture at byte 0, filling the whole screen.
    for (size_t i = kRowBytes * size_t(g_video_rows); i < kRowBytes * kTvHeight; i += 3)
        std::memcpy(out + i, bg, 3);
}

// Repeating the top bits at the bottom makes the range reach both ends: 0 stays 0, 16 becomes 132
// and 31 becomes 255, where a plain shift would stop at 248.
static uint8_t widen5(unsigned c) {
    return uint8_t((c << 3) | (c >> 2));
}

// The pixel's top bit picks between alpha0 and alpha1 only when alpha_enable and alpha_channel are
// both set; otherwise the whole layer has one alpha, opaque if alpha is disabled.
static uint8_t pixel_alpha(const FbAlpha& a, uint16_t pixel) {
    if (!a.alpha_enable) return 255;
    if (!a.alpha_channel) return a.global_alpha;
    return (pixel & 0x8000) ? a.alpha1 : a.alpha0;
}

static void compose_layer(const FramebufferDevice::State& s, uint8_t* out) {
    if (!s.pixels || s.bits_per_pixel != 16) return;
    // Compares as unsigned before casting, so a huge height cannot turn negative. A larger layer
    // is cropped, a smaller one covers the top left part.
    int rows = s.height < uint32_t(kTvHeight) ? int(s.height) : kTvHeight;
    int cols = s.width < uint32_t(kTvWidth) ? int(s.width) : kTvWidth;
    for (int y = 0; y < rows; y++) {
        const uint8_t* src = s.pixels + size_t(y) * s.line_length;
        uint8_t* dst = out + size_t(y) * kRowBytes;
        for (int x = 0; x < cols; x++, src += 2, dst += 3) {
            uint16_t p = uint16_t(src[0] | src[1] << 8);  // little-endian, as the board's memory
            // Bit 15 is masked off on both sides, so a key colour is transparent with either alpha
            // bit; skipping leaves the lower layers' pixel in dst.
            if (s.key.key_enable && (p & 0x7FFF) == (s.key.key & 0x7FFF)) continue;
            unsigned a = pixel_alpha(s.alpha, p);
            const uint8_t c[3] = {widen5((p >> 10) & 31), widen5((p >> 5) & 31), widen5(p & 31)};
            // Alpha 255 gives the layer's colour exactly and 0 keeps dst. Colour 200 over 100 with
            // alpha 128 gives (25600 + 12700) / 255 = 150.
            for (int k = 0; k < 3; k++) dst[k] = uint8_t((c[k] * a + dst[k] * (255 - a)) / 255);
        }
    }
}

void tv_screen_compose(uint8_t* rgb) {
    compose_video(rgb);
    compose_layer(tv_screen_framebuffer(0).state(), rgb);
    compose_layer(tv_screen_framebuffer(1).state(), rgb);
}

// libpng reports errors by longjmp: nothing here may need a destructor between setjmp and the end.
static int write_png(FILE* f, const uint8_t* rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null if either create call failed; the destroy call accepts a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    // An error in any libpng call below comes back here with a nonzero value; the file is left
    // open for the caller to close.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kTvWidth, kTvHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screenshots are taken often by tests, which read them while waiting for a picture that shows
    // for seconds only: rows without a filter cost their reader nothing to undo. Size matters little.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < kTvHeight; y++) png_write_row(png, rgb + size_t(y) * kRowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int tv_screen_save_png(const std::string& path, std::string& error) {
    // The pixel vector lives in this function, outside the frame that longjmp may cut short, so it
    // is freed normally after a PNG error.
    std::vector<uint8_t> rgb(kRowBytes * kTvHeight);
    tv_screen_compose(rgb.data());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return error = path + ": " + strerror(errno), -1;
    int rc = write_png(f, rgb.data());
    // fclose stands first so that the file is closed even when writing failed; its own result
    // catches data that could not be flushed.
    if (fclose(f) != 0 || rc != 0) return error = path + ": cannot write the picture", -1;
    return 0;
}

static std::string describe_layer(int index) {
    FramebufferDevice::State s = tv_screen_framebuffer(index).state();
    char line[160];
    if (!s.pixels) {
        snprintf(line, sizeof line, "fb%d: hidden\n", index);
        return line;
    }
    char alpha[32] = "opaque";
    // With per-pixel alpha both values are shown as alpha0/alpha1, with a global alpha just the
    // one.
    if (s.alpha.alpha_enable && s.alpha.alpha_channel)
        snprintf(alpha, sizeof alpha, "%u/%u", s.alpha.alpha0, s.alpha.alpha1);
    else if (s.alpha.alpha_enable)
        snprintf(alpha, sizeof alpha, "%u", s.alpha.global_alpha);
    char key[24] = "off";
    if (s.key.key_enable) snprintf(key, sizeof key, "0x%04X", s.key.key & 0xFFFF);
    snprintf(line, sizeof line, "fb%d: shown %ux%u %u-bit, colour key %s, alpha %s\n", index, s.width,
             s.height, s.bits_per_pixel, key, alpha);
    return line;
}

void tv_screen_attach() {
    static std::once_flag attached;
    std::call_once(attached, [] {
        board_register_device("/dev/fb/0", &tv_screen_framebuffer(0));
        board_register_device("/dev/fb/1", &tv_screen_framebuffer(1));
        board_control_register("screenshot", "screenshot FILE.png   (the TV screen as a PNG)",
                               [](const std::vector<std::string>& args, std::string& reply) {
                                   // The comma sets the reply and then returns 1 as the verb's
                                   // result.
                                   if (args.size() != 1) return reply = "usage: screenshot FILE.png\n", 1;
                                   std::string error;
                                   if (tv_screen_save_png(args[0], error) != 0)
                                       return reply = error + "\n", 1;
                                   reply = args[0] + ": " + std::to_string(kTvWidth) + "x" +
                                           std::to_string(kTvHeight) + "\n" + describe_layer(0) +
                                           describe_layer(1);
                                   return 0;
                               });
    });
}
