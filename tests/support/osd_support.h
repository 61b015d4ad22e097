// Helpers of the screen tests: JPEG fixtures, the list of the menu pictures, and dvsd's screen set
// up on the board's framebuffers over a fresh board root.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <jpeglib.h>  // after stdio: it uses FILE and size_t

#include "board/board.h"
#include "board/board_root.h"
#include "devices/framebuffer.h"
#include "devices/tv_screen.h"
#include "osd/kel_osd.h"
#include "test_support.h"

using Rgb = std::array<uint8_t, 3>;

// Writes a baseline JPEG of `components` (1 grey, 3 RGB) with the pixel fill(x, y) at (x, y).
inline void WriteJpeg(const std::string& file, int width, int height, int components,
                      const std::function<Rgb(int, int)>& fill) {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr) << file;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width * components));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            Rgb p = fill(x, y);
            for (int k = 0; k < components; k++) row[size_t(x * components + k)] = p[size_t(k)];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

// One line of the generated pictures' list: "en/comm/b0.jpg 10 23 8c4c2c".
struct MenuPicture {
    int width = 0, height = 0;
    Rgb colour{};
    // The framebuffer pixel the picture's colour becomes.
    uint16_t pixel(int alpha_flag) const {
        return rgb888_to_rgb1555(colour[0], colour[1], colour[2], alpha_flag);
    }
};

// Keyed by the path below /dvs/bmp ("en/comm/b0.jpg").
inline const std::map<std::string, MenuPicture>& MenuPictures() {
    static const std::map<std::string, MenuPicture> list = [] {
        std::map<std::string, MenuPicture> out;
        std::ifstream f(DVS_PICTURES_LIST);
        std::string path, colour;
        MenuPicture p;
        while (f >> path >> p.width >> p.height >> colour) {
            unsigned long rgb = std::stoul(colour, nullptr, 16);
            p.colour = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
            out[path] = p;
        }
        return out;
    }();
    return list;
}

// dvsd's screen: the menu module's screen part (screen areas, fonts, both layers) started on the
// board's two framebuffers, over a board root that has the menu pictures; English, font
// "15_19_d", both text colours 0. No menu queue, no threads.
class OsdScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(board_root_init(root.dir()), 0);
        tv_screen_attach();
        for (int i = 0; i < 2; i++) tv_screen_framebuffer(i).power_on();
        gOsdLanguage = 0;
        gDvsOsd.display = osd_display;
        Groble_Para_Ini();
        int rc = -1;
        CaptureOutput([&] { rc = Osd_Layers_Init(); });
        ASSERT_EQ(rc, 0);
        b_VIDEO_SetTextColor(0);
        b_VIDEO_SetTextBgColor(0);
    }
    static uint16_t Pixel(const uint8_t* buffer, int x, int y) {
        const uint8_t* p = buffer + (size_t(y) * kOsdWidth + size_t(x)) * 2;
        return uint16_t(p[0] | p[1] << 8);
    }
    uint16_t Screen(int layer, int x, int y) const { return Pixel(gDvsOsd.fb[layer].screen, x, y); }
    uint16_t Back(int layer, int x, int y) const { return Pixel(gDvsOsd.fb[layer].back_buffer.get(), x, y); }
    // The pixel of picture `path` ("/comm/b0.jpg") of the English folder, drawn with alpha flag 1.
    static uint16_t PictureAt(const std::string& path, const std::string& lang = "en") {
        return MenuPictures().at(lang + path).pixel(1);
    }

    TempBoardRoot root;
};
