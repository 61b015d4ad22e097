// Local TV output, picture-in-picture window and sound pass-through.
#include "media/kel_local_out.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "media/kel_media.h"
#include "system/kel_dvs_end.h"
#include "mpp/mpp_ao.h"
#include "mpp/mpp_vo.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_debug.h"
#include "system/kel_file_save.h"
#include "system/kel_pthread_mng.h"

static const char KEL_MODULE[] = "src/app/kel_local_out";

// Starts with run at 0, so no pass-through counts as wanted until Kel_Ai2Ao sets it, and with
// capture device 1, the one Kel_Ai2Ao uses.
AudioBypass s_AiAo{0, 1, 0, 0, 0, 0};
std::atomic<int32_t> g_local_audio_chnl{3};

namespace {

constexpr VO_DEV kVoDev = 0;
constexpr int kMainWindow = 0, kPipWindow = 1;
// Kel_VoChn_Start tests for 0 alone, so every other layout value gives the full frame.
constexpr int kFullFrame = 4, kThirdFrame = 0;
constexpr int kOutPal = 18, kOutNtsc = 19;  // the decoder chip's TV output standards
constexpr uint32_t kBackground = 255;
constexpr int kAudioType = 37;  // AAC, as every rebuild of a shown channel encodes
constexpr int kStandbyVolume = 20;
constexpr char kLastSource[] = "/dvs/lastSource";
constexpr char kPipPosition[] = "/dvs/pipPosition";

// The pass-through thread's own route: a later Kel_Ai2Ao rewrites s_AiAo while this one ends.
struct AiAoRoute {
    int32_t ai_dev, ai_chn, ao_dev, ao_chn;
};

// Held through a whole restart or stop, so that the menu and the record scheduler cannot start
// two pass-throughs at once.
std::mutex g_aiao_restart;
std::mutex g_aiao_lock;  // guards g_aiao_running
std::condition_variable g_aiao_ended;
// True from just before the thread is created until it has let go of its devices; wait_aiao_ended
// sleeps on it.
bool g_aiao_running = false;

// Also guards the "1 - channel" arithmetic used to find the other source: with the off value -1 it
// would give channel 2, which does not exist.
bool valid_channel(int channel) {
    return channel == 0 || channel == 1;
}

// The decoder chip's audio port for the main window's channel.
int audio_port_of(int channel) {
    return channel == 1 ? 4 : 3;
}

// The first number in the file, or false when it is missing or holds none.
bool read_number(const char* path, int* value) {
    FILE* f = fopen(board_path(path).c_str(), "r");
    if (!f) return false;
    bool ok = fscanf(f, "%d", value) == 1;
    fclose(f);
    return ok;
}

// A missing file, an unreadable number or a value other than 0 and 1 all fall back to channel 0.
int last_source() {
    int source = 0;
    return read_number(kLastSource, &source) && valid_channel(source) ? source : 0;
}

// Only a missing number is replaced by 1. A stored number is not range checked: a 7 would reach
// Kel_VoChn_Start, which puts the window at (0, 0), and the next position change would bring it
// back to corner 1.
int saved_corner() {
    int corner = 1;
    if (!read_number(kPipPosition, &corner)) {
        KEL_ERROR("Not found /dvs/pipPosition\n");
        corner = 1;
    }
    return corner;
}

void set_audio_port(int port) {
    audio_inport(port);
    g_local_audio_chnl = port;
}

// The attributes go in before the device is enabled, and the device before its channel. A failed
// step is logged and the next one still runs; the caller learns nothing of it.
void ao_start(const AiAoRoute& r, const AIO_ATTR_S& attr) {
    if (int32_t rc = HI_MPI_AO_SetPubAttr(r.ao_dev, &attr))
        KEL_ERROR("set ao %d attr err:0x%x\n", r.ao_dev, rc);
    if (int32_t rc = HI_MPI_AO_Enable(r.ao_dev)) KEL_ERROR("enable ao dev %d err:0x%x\n", r.ao_dev, rc);
    if (int32_t rc = HI_MPI_AO_EnableChn(r.ao_dev, r.ao_chn))
        KEL_ERROR("enable ao chn %d err:0x%x\n", r.ao_chn, rc);
}

// Reverse order of ao_start: the channel goes down before the device that carries it.
void ao_stop(const AiAoRoute& r) {
    if (int32_t rc = HI_MPI_AO_DisableChn(r.ao_dev, r.ao_chn))
        KEL_ERROR("disable ao chn %d err:0x%x\n", r.ao_chn, rc);
    if (int32_t rc = HI_MPI_AO_Disable(r.ao_dev)) KEL_ERROR("disable ao dev %d err:0x%x\n", r.ao_dev, rc);
}

// Called by the thread once it is done with its devices, and by Kel_Ai2Ao when no thread could be
// created; without that second call the next restart would wait forever.
void aiao_mark_ended() {
    std::scoped_lock l(g_aiao_lock);
    g_aiao_running = false;
    g_aiao_ended.notify_all();
}

// "Ai to Ao": hands each captured sound frame to the output until told to stop.
void* AiAo_proc(void* arg) {
    // Takes over the route that Kel_Ai2Ao releases after a successful create, so it is freed on
    // every way out of the thread.
    std::unique_ptr<AiAoRoute> route(static_cast<AiAoRoute*>(arg));
    const AiAoRoute& r = *route;
    // The flag is looked at once per frame, so a stop takes effect after the frame in hand. A
    // failed read or send leaves the loop too and goes through the same release below. The thread
    // must not take g_aiao_restart: whoever stops it holds that lock while waiting.
    while (s_AiAo.run == 1) {
        AUDIO_FRAME_S frame{};
        if (int32_t rc = HI_MPI_AI_GetFrame(r.ai_dev, r.ai_chn, &frame, nullptr, 0)) {
            KEL_ERROR("Get ai frame err:0x%x ai(%d,%d)\n", rc, r.ai_dev, r.ai_chn);
            break;
        }
        if (int32_t rc = HI_MPI_AO_SendFrame(r.ao_dev, r.ao_chn, &frame, 0)) {
            KEL_ERROR("ao send frame err:0x%x\n", rc);
            break;
        }
    }
    if (int32_t rc = HI_MPI_AI_DisableChn(r.ai_dev, r.ai_chn)) {
        KEL_ERROR("HI_MPI_AI_DisableChn ERROR: 0X%X\n", rc);
        aiao_mark_ended();
        return reinterpret_cast<void*>(intptr_t(-1));
    }
    ao_stop(r);
    // Comes after the release of the devices. Marked earlier, a waiting Kel_Ai2Ao could enable the
    // same channel while this thread is still disabling it.
    aiao_mark_ended();
    return nullptr;
}

// The previous pass-through has released its capture channel and the output.
void wait_aiao_ended() {
    std::unique_lock l(g_aiao_lock);
    // Returns at once when no thread has been started or the last one has already ended on an
    // error.
    g_aiao_ended.wait(l, [] { return !g_aiao_running; });
}

// Shows channel ch full screen with its sound.
int rebuild_main(int ch) {
    int norm = Kel_AvChn_Norm(ch);
    // The decoder chip's output standard and the VO device are both set from the channel's norm,
    // so switching between a PAL and an NTSC source needs this full rebuild. The window is stopped
    // before the device closes and started after it reopens; only then is the capture bound to it.
    // Sound comes from capture channel ch + 2: channel 0 uses 2, channel 1 uses 3. Callers first
    // unbind the old source from the main window.
    Kel_Driver_SetOutMode(norm ? kOutNtsc : kOutPal);
    int sum = Kel_VoChn_Stop(kMainWindow);
    sum += Kel_VoDev_Close();
    sum += Kel_VoDev_Open(norm);
    sum += Kel_VoChn_Start(kFullFrame, norm, kMainWindow, 0);
    sum += Kel_Vi2Vo(ch, 0, kMainWindow);
    sum += Kel_Ai2Ao(ch + 2, 0, 0);
    return sum;
}

// Logs a failed platform call with its fixed text; returns the code.
int32_t logged(int32_t rc, const char* text) {
    if (rc != 0) KEL_ERROR("%s", text);
    return rc;
}

int no_channel() {
    KEL_ERROR("Local Out No AVEnc\n");
    return -1;
}

int pip_input_error() {
    KEL_ERROR("PIP Input error\n");
    return -1;
}

// The menu's brightness, contrast, hue and saturation to the decoder input an AV channel is shown from.
void apply_picture_settings(int channel) {
    // Decoder inputs count from 1 here: AV channel 0 is input 1, channel 1 is input 2.
    int input = channel + 1;
    Kel_Driver_SetBright(input, Osd_Para_GetBRIGHT());
    Kel_Driver_SetContrast(input, Osd_Para_GetCONTRAST());
    Kel_Driver_SetHue(input, Osd_Para_GetHUE());
    Kel_Driver_SetSat(input, Osd_Para_GetSATURATION());
}

}  // namespace

// ---- Building blocks

int Kel_VoDev_Open(int norm) {
    VO_PUB_ATTR_S attr{norm ? VIDEO_ENCODING_MODE_NTSC : VIDEO_ENCODING_MODE_PAL, kBackground};
    if (int32_t rc = logged(HI_MPI_VO_SetPubAttr(kVoDev, &attr), "set VO dev attribute failed !\n"))
        return rc;
    if (int32_t rc = logged(HI_MPI_VO_Enable(kVoDev), "enable VO device failed !\n")) return rc;
    if (int32_t rc = logged(HI_MPI_VO_EnableDeflicker(kVoDev), "enable VO device deflicker\n")) return rc;
    return 0;
}

int Kel_VoDev_Close() {
    if (int32_t rc = logged(HI_MPI_VO_Disable(kVoDev), "disable VO device failed !\n")) return rc;
    return 0;
}

// Sizes and places one window, then enables it. For a third-size PAL window, 720x576 gives
// 240x192; corner 3 is then x = 2 * 240 - 16 = 464 and y = 2 * 192 - 8 = 376, so it ends at 704
// and 568, leaving 16 and 8 pixels free. The corner formulas build on the reduced size, so the
// full frame is started with corner 0.
int Kel_VoChn_Start(int layout, int norm, int outputChannel, int corner) {
    int width = 720, height = norm ? 480 : 576;
    if (layout == kThirdFrame) {
        width /= 3;
        height /= 3;
    }
    int x = 0, y = 0;
    switch (corner) {
        case 1:
            x = 24, y = 8;
            break;
        case 2:
            x = 2 * width - 16, y = 8;
            break;
        case 3:
            x = 2 * width - 16, y = 2 * height - 8;
            break;
        case 4:
            x = 24, y = 2 * height - 8;
            break;
        default:
            break;
    }
    printf("Vo X: %d, Y: %d, width: %d, height: %d\n", x, y, width, height);
    VO_CHN_ATTR_S attr{1, {x, y, uint32_t(width), uint32_t(height)}, true};
    if (int32_t rc = HI_MPI_VO_SetChnAttr(outputChannel, &attr)) {
        KEL_ERROR("set VO Chn %d attribute failed :%x!\n", outputChannel, rc);
        return rc;
    }
    if (int32_t rc = HI_MPI_VO_EnableChn(outputChannel)) {
        KEL_ERROR("set VO Chn %d enable failed !\n", outputChannel);
        return rc;
    }
    return 0;
}

int Kel_VoChn_Stop(int outputChannel) {
    KEL_MPP_STEP(HI_MPI_VO_DisableChn(outputChannel), -1, "HI_MPI_VO_DisableChn ERROR:%x\n");
    return 0;
}

// Reopens the device and the main window in the norm of channel 0, whichever source is shown. It
// touches neither capture bindings nor sound.
int Kel_Vo_Reset() {
    int norm = Kel_AvChn_Norm(0);
    Kel_VoChn_Stop(kMainWindow);
    Kel_VoDev_Close();
    Kel_VoDev_Open(norm);
    Kel_VoChn_Start(kFullFrame, norm, kMainWindow, 0);
    return 0;
}

int Kel_Vi2Vo(int device, int captureChannel, int outputChannel) {
    printf("Vio  ViDevId:%d ViChn:%d VoChn:%d\n", device, captureChannel, outputChannel);
    if (int32_t rc = HI_MPI_VI_BindOutput(device, captureChannel, outputChannel)) {
        KEL_ERROR("bind vi2vo failed, vi(%d,%d),vo:%d!\n", device, captureChannel, outputChannel);
        return rc;
    }
    return 0;
}

int Kel_Vi2Vo_Disable(int device, int captureChannel, int outputChannel) {
    printf("Disable Vi2vo  ViDevId:%d ViChn:%d VoChn:%d\n", device, captureChannel, outputChannel);
    if (int32_t rc = HI_MPI_VI_UnBindOutput(device, captureChannel, outputChannel)) {
        KEL_ERROR("unbind vi2vo failed, vi(%d,%d),vo:%d!\n", device, captureChannel, outputChannel);
        return rc;
    }
    return 0;
}

int Kel_Pip_Open(int corner, int device) {
    if (!valid_channel(device)) return pip_input_error();
    VO_CHN_ATTR_S main{};
    if (int32_t rc = logged(HI_MPI_VO_GetChnAttr(kMainWindow, &main), "Get Vo 0 attr error\n")) return rc;
    // The window takes its norm from the main window's height, 480 meaning NTSC, so the main
    // window must already be set up at full size.
    int sum = Kel_VoChn_Start(kThirdFrame, main.rect.height == 480 ? 1 : 0, kPipWindow, corner);
    if (int rc = Kel_Vi2Vo(device, 0, kPipWindow)) return rc;
    gAllChnConf.pip_corner = corner;
    gAllChnConf.pip_device = device;
    gCtrlDesktop.pip_source = device;
    gCtrlDesktop.pip_open = 1;
    // The sound stays with the main window, so the port is that of the other channel: a window
    // showing channel 0 means channel 1 is the main source, port 4.
    set_audio_port(device == 0 ? 4 : 3);
    return sum;
}

// Leaves pip_device and pip_corner in gAllChnConf as they were, because Kel_LocalOut_ClosePIP and
// Kel_Pip_Swap read them after this call. Whether a window is open is told by pip_open, not by
// pip_device.
int Kel_Pip_Close() {
    int device = gAllChnConf.pip_device;
    if (!valid_channel(device)) return pip_input_error();
    int sum = Kel_Vi2Vo_Disable(device, 0, kPipWindow);
    sum += Kel_VoChn_Stop(kPipWindow);
    gCtrlDesktop.pip_source = -1;
    gCtrlDesktop.pip_open = 0;
    return sum;
}

int Kel_Pip_Swap() {
    int p = gAllChnConf.pip_device;
    // Without a window device there is nothing to swap; going on would rebuild an unknown channel.
    if (!valid_channel(p)) return pip_input_error();
    // With p = 1 the main source is 0: the window closes, channel 1 is rebuilt, channel 0 leaves
    // the main window, channel 1 takes it with sound from capture channel 3, and the window
    // reopens in its old corner on channel 0. The reopening comes last because Kel_Pip_Open reads
    // the norm from the new main window.
    int sum = Kel_Pip_Close();
    Kel_AVChn_Reset(p, 4, kAudioType);
    Kel_Ai2Ao_Disable();
    // The old main source leaves output channel 0 before p takes it: a channel shows one input.
    sum += Kel_Vi2Vo_Disable(1 - p, 0, kMainWindow);
    sum += rebuild_main(p);
    gCtrlDesktop.source = p;
    sum += Kel_Pip_Open(gAllChnConf.pip_corner, 1 - p);
    return sum;
}

int Kel_Ai2Ao(int captureChannel, int outputDevice, int outputChannel) {
    std::scoped_lock restart(g_aiao_restart);
    // The stop is written out here instead of calling Kel_Ai2Ao_Disable, which would lock
    // g_aiao_restart a second time and deadlock.
    s_AiAo.run = 0;
    board_sleep(1);
    wait_aiao_ended();
    if (Kel_Dvs_Stopping()) return -1;  // the sound stays off while the program ends
    AIO_ATTR_S attr = gAllChnConf.aio;
    attr.work_mode = AIO_MODE_I2S_MASTER;
    s_AiAo.ai_dev = 1;
    s_AiAo.ai_chn = captureChannel;
    s_AiAo.ao_dev = outputDevice;
    s_AiAo.ao_chn = outputChannel;
    // Must be 1 before the thread is created, or its loop would end on the first test.
    s_AiAo.run = 1;
    auto route = std::make_unique<AiAoRoute>(AiAoRoute{1, captureChannel, outputDevice, outputChannel});
    if (int32_t rc = HI_MPI_AI_EnableChn(1, captureChannel)) {
        KEL_ERROR("HI_MPI_AI_EnableChn ERROR: 0X%X\n", rc);
        return -1;
    }
    ao_start(*route, attr);
    {
        std::scoped_lock l(g_aiao_lock);
        // Set before the create: a thread that fails at once could otherwise mark its end first,
        // and a late true would leave the next restart waiting for a thread that is gone.
        g_aiao_running = true;
    }
    // Detached: the thread may be replaced many times; Kel_Ai2Ao waits for its end instead of a join.
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = Kel_PthreadMng_Create("Ai to Ao", &tid, &detached, AiAo_proc, route.get());
    pthread_attr_destroy(&detached);
    if (rc != 0) {
        KEL_ERROR("Ai to Ao thread create error\n");
        aiao_mark_ended();
        return -1;
    }
    route.release();  // the thread's now
    return 0;
}

int Kel_Ai2Ao_Disable() {
    // Held during the wait so that a concurrent Kel_Ai2Ao cannot set run back to 1 before the old
    // thread has seen the 0.
    std::scoped_lock restart(g_aiao_restart);
    s_AiAo.run = 0;
    wait_aiao_ended();
    return 0;
}

// ---- Local output

int Kel_LocalOut_PowerOn() {
    auto hold = Kel_AvChn_Hold();  // the choice, the registration and the rebuild are one step
    int ch = AVEnc_Schu_GetUnUseChn(last_source());
    if (ch < 0) return no_channel();
    VEnc_CB_Reg_Local(ch);
    // While the desktop is off the main window shows channel 0, as Kel_LocalOut_PowerOff and
    // Kel_LocalOut_Standby leave it, so that is the binding to undo, whatever ch is.
    int sum = Kel_Vi2Vo_Disable(0, 0, kMainWindow);
    Kel_Ai2Ao_Disable();
    Kel_AVChn_Reset(ch, 4, kAudioType);
    hold.unlock();
    sum += rebuild_main(ch);
    set_audio_port(audio_port_of(ch));
    printf("\n[Kel_LocalOut_PowerOn]Audio by pass chnle:%d\n", audio_port_of(ch));
    Kel_Driver_AudioAdjust(Audio_GetLast());
    apply_picture_settings(ch);
    gCtrlDesktop.source = ch;
    return sum;
}

int Kel_LocalOut_PowerOff() {
    int ch = AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL);
    if (ch < 0) {
        KEL_ERROR("Local Out Disable AVenc not found\n");
        // With no local consumer the bound source is unknown, so both are unbound before channel 0
        // and its sound, capture channel 2, are put back.
        int sum = Kel_Vi2Vo_Disable(0, 0, kMainWindow) + Kel_Vi2Vo_Disable(1, 0, kMainWindow);
        Kel_Ai2Ao_Disable();
        sum += Kel_Vi2Vo(0, 0, kMainWindow);
        return sum + Kel_Ai2Ao(2, 0, 0);
    }
    AVEnc_CB_Remove(ch, AVENC_CB_LOCAL);
    int sum = Kel_Vi2Vo_Disable(ch, 0, kMainWindow);
    Kel_Ai2Ao_Disable();
    sum += rebuild_main(0);
    set_audio_port(audio_port_of(0));
    kv_avchip_audio_adjust(kStandbyVolume);
    apply_picture_settings(0);
    // Saved before the field becomes -1, since last_source would turn a stored -1 into channel 0
    // and the choice would be lost.
    Kel_File_SaveNumber(kLastSource, gCtrlDesktop.source);
    gCtrlDesktop.source = -1;
    return sum;
}

// Registers no consumer and leaves the audio port, volume and picture settings alone.
int Kel_LocalOut_Standby() {
    int sum = Kel_Vi2Vo_Disable(0, 0, kMainWindow);
    Kel_Ai2Ao_Disable();
    return sum + rebuild_main(0);
}

int Kel_LocalOut_ChangeSource() {
    int cur = gCtrlDesktop.source;
    // Without a current source the switch goes to channel 0.
    int other = valid_channel(cur) ? 1 - cur : 0;
    auto hold = Kel_AvChn_Hold();  // the choice, the registration and the rebuild are one step
    // Only the exact channel asked for will do; being offered the current one would not be a
    // change.
    if (AVEnc_Schu_GetUnUseChn(other) != other) return no_channel();
    VEnc_CB_Reg_Local(other);
    if (valid_channel(cur)) AVEnc_CB_Remove(cur, AVENC_CB_LOCAL);
    Kel_AVChn_Reset(other, 4, kAudioType);
    hold.unlock();
    int sum = valid_channel(cur) ? Kel_Vi2Vo_Disable(cur, 0, kMainWindow) : 0;
    Kel_Ai2Ao_Disable();
    sum += rebuild_main(other);
    set_audio_port(audio_port_of(other));
    printf("[Audio]Kel_LocalOut_ChangeSource Set Audio by pass chnnle:%d\n", audio_port_of(other));
    gCtrlDesktop.source = other;
    apply_picture_settings(other);
    return sum;
}

// Restores just the binding and the sound that Kel_LocalOut_Off removed; the window, the VO device
// and the consumer registration stay in place between the two.
int Kel_LocalOut_On() {
    int ch = AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL);
    if (ch < 0) return no_channel();
    return Kel_Vi2Vo(ch, 0, kMainWindow) + Kel_Ai2Ao(ch + 2, 0, 0);
}

int Kel_LocalOut_Off() {
    int ch = AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL);
    int sum = 0;
    if (ch < 0) {
        KEL_ERROR("Local Out Disable AVenc not found\n");
        sum = Kel_Vi2Vo_Disable(0, 0, kMainWindow) + Kel_Vi2Vo_Disable(1, 0, kMainWindow);
    } else {
        sum = Kel_Vi2Vo_Disable(ch, 0, kMainWindow);
    }
    Kel_Ai2Ao_Disable();
    return sum;
}

int Kel_LocalOut_EncOn() {
    int ch = AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL);
    return ch < 0 ? -1 : Kel_SingleAVench_Open(ch);
}

int Kel_LocalOut_EncOff() {
    int ch = AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL);
    return ch < 0 ? -1 : Kel_SingleAVench_Stop(ch);
}

int Kel_LocalOut_OpenPIP() {
    int cur = gCtrlDesktop.source;
    // Without a current main source the window takes channel 1, whereas Kel_LocalOut_ChangeSource
    // takes 0.
    int other = valid_channel(cur) ? 1 - cur : 1;
    {
        auto hold = Kel_AvChn_Hold();  // the choice and the registration are one step
        if (AVEnc_Schu_GetUnUseChn(other) != other) return no_channel();
        VEnc_CB_Reg_Local(other);
    }
    int sum = Kel_Pip_Open(saved_corner(), other);
    apply_picture_settings(other);
    return sum;
}

int Kel_LocalOut_ClosePIP() {
    int device = gAllChnConf.pip_device;
    int sum = Kel_Pip_Close();
    // The consumer goes only after the window has been unbound from the channel.
    if (valid_channel(device)) AVEnc_CB_Remove(device, AVENC_CB_LOCAL);
    return sum;
}

int Kel_LocalOut_PIPPosition() {
    int device = gAllChnConf.pip_device;
    int corner = gAllChnConf.pip_corner;
    int sum = Kel_Pip_Close();
    // Steps 1, 2, 3, 4 and back to 1. The window is moved by closing it and opening it again, and
    // the new corner is stored for the next Kel_LocalOut_OpenPIP.
    corner = corner < 4 ? corner + 1 : 1;
    sum += Kel_Pip_Open(corner, device);
    if (Kel_File_SaveNumber(kPipPosition, corner) != 0) KEL_ERROR("Not found /dvs/pipPosition\n");
    return sum;
}

int Kel_LocalOut_PIPSwap() {
    return Kel_Pip_Swap();
}
