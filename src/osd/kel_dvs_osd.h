// On-screen display, screen part: the TV output's two overlay framebuffers (layer 0 the menu,
// layer 1 the recorder's questions), each mapped for the program's life with an off-screen back
// buffer of the same size; the menu pictures, chosen by the menu language, decoded into a back
// buffer and copied to the screen; rectangles cleared and refreshed; the fixed screen areas.
//
// Any thread may draw. A picture decode holds its layer's decode lock from its first line to its
// last; the screens and back buffers carry no lock, so two threads drawing over the same place can
// mix their pixels. Every draw stays inside the 720 x 576 screen: what would fall outside is cut.
//
// Menu part: the one System V message queue of the menu (private to dvsd, owner only), into which
// the infrared receive thread posts keys and any thread posts soft messages; the "MSG RECV" thread,
// the queue's only reader, which hands each message to the key procedure of the control that has
// the focus; and the focus itself. Senders never block.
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
    int fd = -1;                // /dev/fb/<index>
    uint8_t* screen = nullptr;  // the visible memory, fix.smem_len bytes
    fb_var_screeninfo var{};    // as read, with the virtual width set to 720
    fb_fix_screeninfo fix{};
    FbColorKey colour_key{};
    FbAlpha alpha{};
    std::unique_ptr<uint8_t[]> line_buffer;  // one decoded RGB line, 720 x 3 bytes
    std::unique_ptr<uint8_t[]> back_buffer;  // kOsdBufferBytes, the off-screen copy of the layer
    std::mutex decode_lock;                  // lends line_buffer to one decode at a time
};

// The keys of the box's own remote control: the command byte each button sends. Soft messages
// use the same codes to act as if the key had been pressed.
enum RemoteKey {
    KEY_1 = 1,
    KEY_2,
    KEY_3,
    KEY_4,
    KEY_5,
    KEY_6,
    KEY_7,
    KEY_8,
    KEY_9,
    KEY_0 = 10,
    KEY_INFO = 12,
    KEY_PLAY_PAUSE = 14,
    KEY_SOURCE = 15,
    KEY_OK = 16,
    KEY_POWER = 18,
    KEY_BACKSPACE = 19,
    KEY_PIP_SWAP = 20,
    KEY_MENU = 21,
    KEY_MUTE = 23,
    KEY_RECORD = 24,
    KEY_RECORD_LIST = 25,
    KEY_RIGHT = 26,
    KEY_UP = 27,
    KEY_DELETE = 28,
    KEY_NEXT = 29,
    KEY_LEFT = 30,
    KEY_DOWN = 31,
    KEY_PIP = 64,
    KEY_PIP_POSITION = 66,
};

// A soft message with this code gives its control the focus: it draws itself focused and takes the keys.
constexpr int kOsdFocusCode = 0;

// Hard messages are keys from the infrared receive thread, soft ones come from program code. The
// kind is also the message's System V type.
enum OsdMsgKind { OSD_MSG_HARD = 1, OSD_MSG_SOFT = 2 };

// One menu message. In the queue it is kOsdMsgSize bytes: kind and code as 32-bit little-endian
// words, then zeros.
struct OsdMsg {
    int32_t kind;
    int32_t code;
};
constexpr size_t kOsdMsgSize = 128;

// A key procedure gets its control's id, the message's code, the control's data and the message.
// Its result is not looked at.
using OsdCtlProc = int (*)(int id, int code, void* data, const OsdMsg* msg);

// One control of the menu: an entry of gOsdControl, linked into the registered controls once at start.
struct OsdControl {
    OsdControl* next = nullptr;  // links of the registered controls, newest first
    OsdControl* prev = nullptr;
    int kind = 0;  // CtlKind: a tag, never consulted by the dispatch
    int id = 0;
    OsdCtlProc proc = nullptr;
    void* data = nullptr;  // the kind's record, or the page's
};

using OsdInitOp = int (*)();
using OsdDisplayOp = int (*)(const char* path, int layer, int x, int y, int width, int height, int alpha_flag,
                             int show);
using OsdSendOp = int (*)(OsdMsg msg, int type);
using OsdRecvOp = int (*)(OsdMsg* msg, int* type);

// The menu module's record. The layers are set up by `init` at start-up and then only drawn on;
// the operations are installed by Kel_Osd_Init before any other thread of the menu runs.
struct DvsOsd {
    DvsOsd() { ctl_list.next = ctl_list.prev = &ctl_list; }
    OsdFrameBuffer fb[2];
    std::atomic<int> msgqid{-1};  // the menu queue, made once by osd_init
    OsdControl ctl_list;          // sentinel of the registered controls' ring; linked under dispatch_lock
    int cur_ctl = 0;              // under focus_lock: the control that takes the keys
    int prev_ctl = 0;             // under focus_lock: the one that had them before the last change
    std::mutex focus_lock;        // held only to read or change the two ids
    // Held while one message is delivered, by registrations and by the clear timer while it
    // closes the menu, so a key procedure never runs while its page is taken down. Never taken
    // while holding focus_lock.
    std::mutex dispatch_lock;
    OsdInitOp init = nullptr;        // osd_init
    OsdDisplayOp display = nullptr;  // osd_display
    OsdSendOp send = nullptr;        // msgque_send
    OsdRecvOp recv = nullptr;        // msgque_recv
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

// Sets up layer 0, then layer 1, then makes the menu queue, starts the "MSG RECV" thread and
// hands the board its key sink; 0, or -1 at the first failure (logged).
int osd_init();
// The layers alone: 0, or -1 at the first failure (logged as osd_init's).
int Osd_Layers_Init();

// Draws the picture `path` ("/comm/..." or "/diff/..." in the menu language's folder) with its
// top-left corner at (x, y) of the layer's back buffer, every pixel with `alpha_flag`, and when
// `show` is not 0 copies it to the screen. width and height are not used: the picture's own size
// counts. 0, or -1 (logged) for a null, too long, missing or broken picture; the screen is then
// unchanged.
int Kel_Osd_Display(const char* path, int layer, int x, int y, int width, int height, int alpha_flag,
                    int show);
int osd_display(const char* path, int layer, int x, int y, int width, int height, int alpha_flag, int show);

// Draws the picture with its top-left corner at the area's corner, on the area's layer, shown at
// once with alpha flag 1; as Kel_Osd_Display.
int Osd_Show_Picture(const char* path, const OsdArea& area);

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

// ---- Menu queue and dispatch

// Makes the menu queue (private, owner read and write only) into gDvsOsd.msgqid; 0, or -1 (logged).
int msgque_create();
// Removes the menu queue: the "MSG RECV" thread's wait ends and the thread returns (the clean stop).
void msgque_remove();
// Queues `msg` as message type `type` without waiting. A key (type 1) is dropped with -1 when more
// than 2 messages wait; a soft message (type 2) is queued whatever waits. Any other type: -1.
// A failed send is logged; -1.
int msgque_send(OsdMsg msg, int type);
// Takes a waiting soft message first, else blocks for a message of any type. 0, or -1 (logged).
int msgque_recv(OsdMsg* msg, int* type);
// Through the installed operations; -1 before Kel_Osd_Init installed them.
int Kel_Osd_MsgSnd(OsdMsg msg, int type);
int Kel_Osd_MsgRcv(OsdMsg* msg, int* type);

// Delivers one message on the calling thread, under the dispatch lock: restarts the menu time-out
// when a page of the menu has the focus; KEY_POWER goes to the main menu's first item (as KEY_MENU)
// and then to the desktop; any other code only while the device is on, to the control that has
// the focus.
void osd_msg_dispatch(const OsdMsg& msg);
// Body of the "MSG RECV" thread: receives and delivers messages until the queue is removed.
void* osd_msg_proc(void* arg);

// The focus. Any thread, also from inside a key procedure.
int OsdFocus_Current();
int OsdFocus_Previous();
// current := id; the previous id stays.
void OsdFocus_Set(int id);
// previous := current, then current := id.
void OsdFocus_Move(int id);
