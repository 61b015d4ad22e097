// On-screen display, screen part: the TV output's two overlay framebuffers (layer 0 the menu,
// layer 1 the recorder's questions), each mapped for the program's life with an off-screen back
// buffer of the same size; the menu pictures, chosen by the menu language, decoded into a back
// buffer and copied to the screen; rectangles cleared and refreshed; the fixed screen areas.
//
// Any thread may draw. A picture decode holds its layer's decode lock from its first line to its
// last; the screens and back buffers carry no lock, so two threads drawing over the same place can
// mix their pixels. Every draw stays inside the 720 x 576 screen: what would fall outside is cut.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "devices/fb_ioctl.h"

// Every layer is 720 x 576 pixels of 16-bit 1-5-5-5 (bit 15 alpha flag), low byte first.
constexpr int kOsdWidth = 720;
constexpr int kOsdHeight = 576;
constexpr int kOsdLineBytes = kOsdWidth * 2;
constexpr size_t kOsdBufferBytes = size_t(kOsdLineBytes) * kOsdHeight;
// Shown as transparent; a byte-wise fill with 0x7F writes it.
constexpr uint16_t kOsdKeyColour = 0x7F7F;

// A screen rectangle on a layer (0 or 1), in pixels.
struct OsdArea {
    int layer;
    int x, y;
    int width, height;
};

struct OsdFrameBuffer {
    int index = 0;
    int fd = -1;                         // /dev/fb/<index>
    uint8_t* screen = nullptr;           // the visible memory, fix.smem_len bytes
    fb_var_screeninfo var{};             // as read, with the virtual width set to 720
    fb_fix_screeninfo fix{};
    FbColorKey colour_key{};
    FbAlpha alpha{};
    std::unique_ptr<uint8_t[]> line_buffer;  // one decoded RGB line, 720 x 3 bytes
    std::unique_ptr<uint8_t[]> back_buffer;  // kOsdBufferBytes, the off-screen copy of the layer
    std::mutex decode_lock;                  // lends line_buffer to one decode at a time
};

using OsdInitOp = int (*)();
using OsdDisplayOp = int (*)(const char* path, int layer, int x, int y, int width, int height, int alpha_flag,
                             int show);

// The menu module's record. The layers are set up by `init` at start-up and then only drawn on.
struct DvsOsd {
    OsdFrameBuffer fb[2];
    OsdInitOp init = nullptr;        // osd_init, installed by Kel_Osd_Init
    OsdDisplayOp display = nullptr;  // osd_display, installed by Kel_Osd_Init
};
extern DvsOsd gDvsOsd;

// The selected item of the menu's language list: 0 English ("/dvs/bmp/en"), 1 traditional
// Chinese ("/dvs/bmp/ct"), any other value "/dvs/bmp/cs". Written by the menu thread, read by
// every drawing thread at each draw.
extern std::atomic<int> gOsdLanguage;

// Screen areas, filled once by Groble_Para_Ini.
extern OsdArea gPosMain, gPosRecList, gPosPlayBackList, gPosCaution, gPosVoice, gPosMute, gPosChn, gPosRecord,
    gPosPlayBack, gPosPlaybackTime, gPosition1, gPosition2, gDefLanPosition, gPosHiLightPre, gPosHiLightNow;

// Fills the screen areas and registers the fonts.
void Groble_Para_Ini();

// Sets up layer 0, then layer 1; 0, or -1 at the first failure (logged).
int osd_init();

// Draws the picture `path` ("/comm/..." or "/diff/..." in the menu language's folder) with its
// top-left corner at (x, y) of the layer's back buffer, every pixel with `alpha_flag`, and when
// `show` is not 0 copies it to the screen. width and height are not used: the picture's own size
// counts. 0, or -1 (logged) for a null, too long, missing or broken picture; the screen is then
// unchanged.
int Kel_Osd_Display(const char* path, int layer, int x, int y, int width, int height, int alpha_flag, int show);
int osd_display(const char* path, int layer, int x, int y, int width, int height, int alpha_flag, int show);

// The full board path of a menu picture in the current language's folder, into `full` (`size`
// bytes, at most 128 used). 0, or -1 (logged) when it would be longer than 127 characters.
int Osd_Picture_Path(const char* path, char* full, size_t size);

// Copies the area from the back buffer to the screen. 0, or -1 for no area or a layer not set up.
int Flush_Osd_Area(const OsdArea* area);
int osd_flush_reagion(int layer, int x, int y, int width, int height);

// Makes the area transparent on the screen, then in the back buffer. 0, or -1 as Flush_Osd_Area.
int Clear_Osd_Area(const OsdArea* area);

// Fills a rectangle of a 720 x 576 buffer of 16-bit pixels (`line_length` bytes a row) with
// `colour`, pausing 1 us every 80 rows so a large fill does not hold up the other threads.
void DrawBox(int x, int y, int width, int height, int line_length, uint8_t* buffer, uint16_t colour);

// Cuts the rectangle to the screen. false when nothing of it is on the screen.
bool Osd_Clip(int& x, int& y, int& width, int& height);
