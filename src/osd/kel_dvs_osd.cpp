// On-screen display: framebuffers, pictures and screen areas; the menu queue and its dispatch.
#include "osd/kel_dvs_osd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "board/board_dev.h"
#include "board/board_keys.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_jpeg_dec.h"
#include "osd/kel_osd.h"
#include "osd/kel_video_font.h"
#include "system/kel_le_codec.h"
#include "system/kel_sys.h"

// Draws pictures into an off-screen buffer for each of two framebuffer layers, copies finished
// rectangles to the visible memory, and passes remote keys and program messages through a System V
// queue to the control that has the focus. Kel_Osd_Init ties it together: it installs the
// operations in gDvsOsd, empties the control list, sets up layers, queue and receive thread, and
// then has the controls created. A picture goes from osd_display through the decoder to the back
// buffer and from there through osd_flush_reagion to the screen. A message goes from msgque_send
// through msgque_recv to osd_msg_dispatch, which holds dispatch_lock while a key procedure runs.
static const char KEL_MODULE[] = "src/app/kel_dvs_osd";

DvsOsd gDvsOsd;
std::atomic<int> gOsdLanguage{0};

OsdArea gPosMain, gPosRecList, gPosPlayBackList, gPosCaution, gPosVoice, gPosMute, gPosChn, gPosRecord,
    gPosPlayBack, gPosPlaybackTime, gPosition1, gPosition2, gDefLanPosition, gPosHiLightPre, gPosHiLightNow;

static constexpr size_t kPathMax = 128;  // a picture's full path is at most 127 characters

void Groble_Para_Ini() {
    // Each entry is layer, x, y, width, height: this one covers x 72 to 647 and y 80 to 399 on
    // layer 0.
    gPosMain = {0, 72, 80, 576, 320};
    gPosRecList = {0, 72, 74, 576, 340};
    gPosPlayBackList = {0, 122, 74, 476, 340};
    gPosCaution = {0, 160, 120, 400, 240};
    gPosVoice = {0, 140, 430, 456, 36};
    gPosMute = {0, 510, 36, 52, 44};
    gPosChn = {0, 600, 24, 72, 44};
    gPosRecord = {0, 80, 30, 104, 44};
    gPosPlayBack = {0, 450, 20, 60, 50};
    gPosPlaybackTime = {0, 80, 42, 104, 28};
    gPosition1 = {0, 253, 88, 335, 253};
    gPosition2 = {0, 445, 88, 173, 253};
    gDefLanPosition = {0, 222, 90, 173, 253};
    gPosHiLightPre = {0, 0, 0, 14, 9};
    gPosHiLightNow = {0, 0, 0, 14, 9};
    VIDEO_FontInit();
}

bool Osd_Clip(int& x, int& y, int& width, int& height) {
    // The edges are computed in 64 bits, so x + width cannot overflow an int. For x = -10 and
    // width = 30 they become 0 and 20, leaving a width of 20. A zero or negative size gives x1 <=
    // x0 or y1 <= y0 and returns false with the arguments untouched.
    long long x0 = std::max(0LL, (long long)x), y0 = std::max(0LL, (long long)y);
    long long x1 = std::min((long long)kOsdWidth, (long long)x + width);
    long long y1 = std::min((long long)kOsdHeight, (long long)y + height);
    if (x1 <= x0 || y1 <= y0) return false;
    x = int(x0), y = int(y0), width = int(x1 - x0), height = int(y1 - y0);
    return true;
}

void DrawBox(int x, int y, int width, int height, int line_length, uint8_t* buffer, uint16_t colour) {
    // A row shorter than 1440 bytes is refused because the clip allows x up to 719, whose pixel
    // would then run into the next row.
    if (!buffer || line_length < kOsdLineBytes || !Osd_Clip(x, y, width, height)) return;
    for (int r = 0; r < height; r++) {
        // Two bytes a pixel: with 1440-byte rows, x = 72, y = 80 starts at 80 * 1440 + 144 =
        // 115344.
        uint8_t* p = buffer + size_t(y + r) * size_t(line_length) + size_t(x) * 2;
        for (int k = 0; k < width; k++, p += 2) p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8);
    }
}

static const char* close_layer(OsdFrameBuffer& fb, const char* why) {
    board_close(fb.fd);
    // Marks the device as closed, so that a later setup_layer does not close the same descriptor
    // number again.
    fb.fd = -1;
    return why;
}

// Sets up one layer: null, or the message of the step that failed. Before the layer is mapped, a
// failure closes the device again.
static const char* setup_layer(OsdFrameBuffer& fb, int index, uint8_t alpha1) {
    if (fb.fd >= 0) board_close(fb.fd);  // set up again (tests): the old open goes
    fb.index = index;
    // While screen is null, ready_layer refuses the layer, so a setup that fails before the
    // mapping leaves it unusable for drawing.
    fb.screen = nullptr;
    char node[32];
    snprintf(node, sizeof node, "/dev/fb/%d", index);
    fb.fd = board_open(node, O_RDWR);
    if (fb.fd < 0) return "OSD open dev error\n";
    auto ioctl = [&fb](unsigned long cmd, void* arg) {
        return board_ioctl(fb.fd, cmd, reinterpret_cast<unsigned long>(arg));
    };
    if (ioctl(FBIOGET_VSCREENINFO, &fb.var) != 0)
        return close_layer(fb, "OSD unable to get variable screeninfo!\n");
    fb.var.xres_virtual = kOsdWidth;
    if (ioctl(FBIOPUT_VSCREENINFO, &fb.var) != 0)
        return close_layer(fb, "OSD unable to set variable screeninfo!\n");
    // Read after the new virtual width is set, because the row length checked below has to belong
    // to the mode now in force.
    if (ioctl(FBIOGET_FSCREENINFO, &fb.fix) != 0)
        return close_layer(fb, "OSD unable to get fix screeninfo!\n");
    // Every offset of the menu is computed for this mode: another one would run past the mapping.
    if (fb.var.bits_per_pixel != 16 || fb.fix.line_length != uint32_t(kOsdLineBytes) ||
        fb.fix.smem_len < kOsdBufferBytes || fb.var.xres < uint32_t(kOsdWidth) ||
        fb.var.yres < uint32_t(kOsdHeight))
        return close_layer(fb,
                           "OSD framebuffer mode is not 720x576 with 16-bit pixels and 1440 bytes a line\n");
    fb.colour_key = {1, 1, kOsdKeyColour, 0x2F, 0x2F, 0x2F, 0};
    if (ioctl(FBIOPUT_COLORKEY, &fb.colour_key) != 0) return close_layer(fb, "OSD set color key error\n");
    fb.alpha = {1, 1, 255, alpha1, 0, 0};
    if (ioctl(FBIOPUT_ALPHA, &fb.alpha) != 0) return close_layer(fb, "OSD couldn't set alpha\n");
    void* screen = board_mmap(nullptr, fb.fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0);
    if (screen == MAP_FAILED) return close_layer(fb, "OSD unable to memory map the video hardware\n");
    fb.screen = static_cast<uint8_t*>(screen);
    // The key colour makes the layer transparent from the start, whatever the video memory held
    // before.
    DrawBox(0, 0, kOsdWidth, kOsdHeight, int(fb.fix.line_length), fb.screen, kOsdKeyColour);
    fb.line_buffer.reset(new (std::nothrow) uint8_t[kOsdWidth * 3]);
    fb.back_buffer.reset(new (std::nothrow) uint8_t[kOsdBufferBytes]);
    if (!fb.line_buffer || !fb.back_buffer) return "OSD malloc user space buffer error\n";
    // Both bytes of the key colour are 0x7F, so a byte fill makes the back buffer transparent too;
    // flushing an area not yet drawn shows nothing.
    memset(fb.back_buffer.get(), 0x7F, kOsdBufferBytes);
    return nullptr;
}

int Osd_Layers_Init() {
    // Layer 1 shows the recorder's questions: their pictures (alpha flag 1) let the menu show through.
    static const uint8_t kAlpha1[2] = {255, 207};
    for (int layer = 0; layer < 2; layer++) {
        // Stops at the first layer that fails, so layer 1 is not attempted after a failure of
        // layer 0.
        if (const char* why = setup_layer(gDvsOsd.fb[layer], layer, kAlpha1[layer])) {
            KEL_ERROR_AT("osd_init", __LINE__, "%s", why);
            return -1;
        }
    }
    return 0;
}

int osd_init() {
    // The order matters: the || makes the queue only after both layers are ready, and the receive
    // thread started below needs the queue's id.
    if (Osd_Layers_Init() != 0 || msgque_create() != 0) return -1;
    pthread_t tid;
    if (Kel_PthreadMng_Create("MSG RECV", &tid, nullptr, osd_msg_proc, nullptr) != 0) {
        KEL_ERROR("OSD start thread error\n");
        return -1;
    }
    // The board gets the function, not a value, so it can ask for the focus at the moment it needs
    // it.
    board_set_focus_probe(OsdFocus_Current);
    return 0;
}

// The common gate for drawing: null for a layer number other than 0 or 1, and for a layer without
// its mapping or back buffer.
static OsdFrameBuffer* ready_layer(int layer) {
    if (layer < 0 || layer > 1) return nullptr;
    OsdFrameBuffer& fb = gDvsOsd.fb[layer];
    return fb.screen && fb.back_buffer ? &fb : nullptr;
}

int Osd_Picture_Path(const char* path, char* full, size_t size) {
    static const char* const kFolders[] = {"/dvs/bmp/en", "/dvs/bmp/ct", "/dvs/bmp/cs"};
    // Read once, so the range check and the index below use the same value even if the menu thread
    // changes the language in between.
    int language = gOsdLanguage.load();
    const char* folder = kFolders[language == 0 || language == 1 ? language : 2];
    int n = snprintf(full, std::min(size, kPathMax), "%s%s", folder, path);
    // snprintf returns the length the full text would have had, so a result equal to the limit
    // already means a cut. The folder takes 11 characters, which leaves 116 for `path` when the
    // buffer has 128 bytes.
    if (n < 0 || size_t(n) >= std::min(size, kPathMax)) {
        // A cut path would name another file: refuse it.
        KEL_ERROR("OSD picture path too long: %s%s\n", folder, path);
        return -1;
    }
    return 0;
}

int osd_display(const char* path, int layer, int x, int y, int, int, int alpha_flag, int show) {
    if (!path) {
        KEL_ERROR("OSD dec jpeg filename is NULL\n");
        return -1;
    }
    OsdFrameBuffer* fb = ready_layer(layer);
    if (!fb) {
        KEL_ERROR("OSD layer %d is not set up\n", layer);
        return -1;
    }
    char full[kPathMax];
    if (Osd_Picture_Path(path, full, sizeof full) != 0) return -1;
    int width = 0, height = 0, rc;
    {
        // Covers the decode alone, since line_buffer is shared by the decodes of this layer; the
        // copy to the screen runs after the lock is released.
        std::scoped_lock l(fb->decode_lock);
        rc = kel_jpeg_dec(full, x, y, &width, &height, fb->line_buffer.get(), fb->back_buffer.get(),
                          alpha_flag);
    }
    if (rc != 0) {
        KEL_ERROR("OSD dec jpeg file error\n");
        return -1;
    }
    // Uses the size the decoder reported, not the caller's. With `show` 0 the picture stays in the
    // back buffer, so several can be put together and shown by one Flush_Osd_Area.
    if (show) osd_flush_reagion(layer, x, y, width, height);
    return 0;
}

int Kel_Osd_Display(const char* path, int layer, int x, int y, int width, int height, int alpha_flag,
                    int show) {
    // Goes through the installed pointer, so the drawing routine can be exchanged without touching
    // the callers; -1 while none is installed.
    OsdDisplayOp display = gDvsOsd.display;
    return display ? display(path, layer, x, y, width, height, alpha_flag, show) : -1;
}

int Osd_Show_Picture(const char* path, const OsdArea& area) {
    return Kel_Osd_Display(path, area.layer, area.x, area.y, area.width, area.height, 1, 1);
}

int osd_flush_reagion(int layer, int x, int y, int width, int height) {
    OsdFrameBuffer* fb = ready_layer(layer);
    if (!fb) return -1;
    // A rectangle wholly off the screen counts as success, as there is nothing to copy.
    if (!Osd_Clip(x, y, width, height)) return 0;
    for (int r = y; r < y + height; r++) {
        // One offset serves both buffers, because setup_layer accepts only a mode whose rows are
        // 1440 bytes, the back buffer's own row length.
        size_t at = size_t(r) * kOsdLineBytes + size_t(x) * 2;
        memcpy(fb->screen + at, fb->back_buffer.get() + at, size_t(width) * 2);
    }
    return 0;
}

int Flush_Osd_Area(const OsdArea* area) {
    if (!area) return -1;
    return osd_flush_reagion(area->layer, area->x, area->y, area->width, area->height);
}

int Clear_Osd_Area(const OsdArea* area) {
    OsdFrameBuffer* fb = area ? ready_layer(area->layer) : nullptr;
    if (!fb) return -1;
    DrawBox(area->x, area->y, area->width, area->height, kOsdLineBytes, fb->screen, kOsdKeyColour);
    // The back buffer is cleared as well, or the next flush over this area would bring the old
    // picture back.
    DrawBox(area->x, area->y, area->width, area->height, kOsdLineBytes, fb->back_buffer.get(), kOsdKeyColour);
    return 0;
}

int Kel_Osd_Init() {
    // The operations must be in place before init runs, because init starts the receive thread,
    // which calls `recv` through this record.
    gDvsOsd.init = osd_init;
    gDvsOsd.display = osd_display;
    gDvsOsd.send = msgque_send;
    gDvsOsd.recv = msgque_recv;
    Groble_Para_Ini();
    // Empties the ring before the creators link their controls into it; run after them, it would
    // drop the registrations.
    Osd_Ctl_ListInit();
    if (gDvsOsd.init() != 0) return -1;
    // Comes after init because creating the controls can already send a soft message, which needs
    // the queue. The receive thread is running by then and finds only the controls linked so far.
    Creat_All_Osd_Ctl();
    return 0;
}

// ---- Menu queue

namespace {
// One System V message: the type, then the message text.
struct QueueRecord {
    long type;
    uint8_t text[kOsdMsgSize];
};

// A key must not pile up behind a busy menu: beyond this many waiting messages it is dropped.
constexpr unsigned long kMaxWaitingForKey = 2;
}  // namespace

int msgque_create() {
    // Private and owner-only: whoever could write to it could press any key of the remote.
    int id = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) {
        KEL_ERROR_AT("osd_init", __LINE__, "OSD Create msg queue error %s\n", strerror(errno));
        printf("get to the limit val(16) of the system!!\n");
        return -1;
    }
    gDvsOsd.msgqid = id;
    return 0;
}

void msgque_remove() {
    // A receiver blocked in msgrcv wakes with EIDRM. The id stays in msgqid, so later calls on it
    // fail with EINVAL; osd_msg_proc takes either as its end.
    msgctl(gDvsOsd.msgqid.load(), IPC_RMID, nullptr);
}

int msgque_send(OsdMsg msg, int type) {
    if (type != OSD_MSG_HARD && type != OSD_MSG_SOFT) return -1;
    const int id = gDvsOsd.msgqid.load();
    if (type == OSD_MSG_HARD) {
        msqid_ds state{};
        // With 0, 1 or 2 messages waiting the key is queued, with 3 it is dropped. Soft messages
        // count too. If the state cannot be read, the send below goes ahead and reports its own
        // error.
        if (msgctl(id, IPC_STAT, &state) == 0 && state.msg_qnum > kMaxWaitingForKey) {
            printf("msg queue num = %ld\n", long(state.msg_qnum));
            Kel_Printf(LOG_INFO, "OSD msg queue furll\n");
            return -1;
        }
    }
    QueueRecord record{};
    // `type` decides the order of receipt and the limit above; msg.kind is merely carried in the
    // text.
    record.type = type;
    put_le32(record.text, uint32_t(msg.kind));
    put_le32(record.text + 4, uint32_t(msg.code));
    // IPC_NOWAIT turns a full queue into an error instead of a wait, so a key procedure sending
    // from the receive thread cannot block on the queue that only this thread empties.
    if (msgsnd(id, &record, kOsdMsgSize, IPC_NOWAIT) != 0) {
        KEL_ERROR(type == OSD_MSG_HARD ? "OSD msgsnd hard msg %s\n" : "OSD msgsnd soft msg %s\n",
                  strerror(errno));
        return -1;
    }
    return 0;
}

int msgque_recv(OsdMsg* msg, int* type) {
    const int id = gDvsOsd.msgqid.load();
    QueueRecord record{};
    // Soft messages first: a page's own focus change must run before the next key.
    ssize_t n = msgrcv(id, &record, kOsdMsgSize, OSD_MSG_SOFT, IPC_NOWAIT);
    // Type 0 takes the oldest message of either type and blocks until there is one. With two keys
    // and then a soft message waiting, the soft one was already taken above and the keys follow in
    // order. An error other than ENOMSG skips this wait and is reported below.
    if (n < 0 && errno == ENOMSG) n = msgrcv(id, &record, kOsdMsgSize, 0, 0);
    if (n < 0) {
        int error = errno;
        KEL_ERROR("OSD msgrcv error %s\n", strerror(error));
        errno = error;  // the thread tells a removed queue from a passing failure
        return -1;
    }
    msg->kind = int32_t(get_le32(record.text));
    msg->code = int32_t(get_le32(record.text + 4));
    *type = int(record.type);
    return 0;
}

int Kel_Osd_MsgSnd(OsdMsg msg, int type) {
    OsdSendOp send = gDvsOsd.send;
    return send ? send(msg, type) : -1;
}

int Kel_Osd_MsgRcv(OsdMsg* msg, int* type) {
    OsdRecvOp recv = gDvsOsd.recv;
    return recv ? recv(msg, type) : -1;
}

// ---- Focus

int OsdFocus_Current() {
    std::scoped_lock l(gDvsOsd.focus_lock);
    return gDvsOsd.cur_ctl;
}

int OsdFocus_Previous() {
    std::scoped_lock l(gDvsOsd.focus_lock);
    return gDvsOsd.prev_ctl;
}

void OsdFocus_Set(int id) {
    std::scoped_lock l(gDvsOsd.focus_lock);
    gDvsOsd.cur_ctl = id;
}

void OsdFocus_Move(int id) {
    std::scoped_lock l(gDvsOsd.focus_lock);
    // The old focus must be saved before it is overwritten: moving from 1 to 5 leaves previous 1,
    // current 5. Both change under one lock, so no other thread reads half a move.
    gDvsOsd.prev_ctl = gDvsOsd.cur_ctl;
    gDvsOsd.cur_ctl = id;
}

// ---- Dispatch

// Calls the control's procedure; false (logged) when it has none. `line` is the place the location
// block names.
static bool deliver(const OsdControl* c, int code, const OsdMsg& msg, int line) {
    if (!c->proc) {
        KEL_ERROR_AT("osd_msg_proc", line, "OSD ctrlProc error in %d\n", c->id);
        return false;
    }
    // The procedure's result is dropped; true only says that it was called.
    c->proc(c->id, code, c->data, &msg);
    return true;
}

void osd_msg_dispatch(const OsdMsg& msg) {
    // This mutex is not recursive: a key procedure must not call osd_msg_dispatch or register a
    // control. It can send a soft message, which is queued and delivered after it returns.
    std::scoped_lock l(gDvsOsd.dispatch_lock);
    // Looks at the focus before delivery, as the procedure may move it. The byte is only a
    // request, which the clear timer picks up in its next pass.
    if (Osd_Restarts_MenuTimeout(OsdFocus_Current())) gDispStatus[kDispMenu] = kDispRestart;
    const OsdControl* const end = &gDvsOsd.ctl_list;
    if (msg.code == KEY_POWER) {
        // On or in standby: the main menu's first item closes the menu, then the desktop (registered
        // first, so last in the walk) switches the power.
        for (const OsdControl* c = end->next; c != end; c = c->next) {
            // The code argument is KEY_MENU, while the message passed along still carries
            // KEY_POWER.
            if (c->id == 1) deliver(c, KEY_MENU, msg, 102);
            if (c->id == 0 && deliver(c, KEY_POWER, msg, 117)) return;
        }
        return;
    }
    // With the power off other messages end here, soft ones included; they are dropped, not kept
    // for later.
    if (gCtrlDesktop.power == 0) return;
    for (const OsdControl* c = end->next; c != end; c = c->next) {
        // Returns right after the call: the procedure may have moved the focus, and walking on
        // could hand the same message to the newly focused control as well.
        if (c->id == OsdFocus_Current() && deliver(c, msg.code, msg, 139)) return;
    }
}

void* osd_msg_proc(void*) {
    for (;;) {
        OsdMsg msg;
        int type;
        if (Kel_Osd_MsgRcv(&msg, &type) != 0) {
            // errno is examined before the log call, which could change it. Other failures, such
            // as an interrupted wait, just lead to another receive.
            bool gone = errno == EIDRM || errno == EINVAL;
            Kel_Printf(LOG_INFO, "OSD recv msg error\n");
            // A removed queue fails every call at once: nothing can arrive any more.
            if (gone) return nullptr;
            continue;
        }
        osd_msg_dispatch(msg);
    }
}
