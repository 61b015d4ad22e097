// AV encoder channels.
#include "media/kel_mppavenc_init.h"

#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "devices/kel_set_tv.h"
#include "media/kel_media.h"
#include "net/kel_server_state.h"
#include "system/kel_sys.h"

// Sets up and rebuilds two encoding channels, each joining a video input and an audio input to an
// H.264 and an audio encoder. Settings flow from the input's detected standard and a size code
// into gAllChnConf, from there into the platform calls, and at last into g_dvs_server, where the
// transport reads them. Kel_Avenc_Init has to run first: it creates the encode locks and fills in
// the channel numbers and operations that the other calls rely on. A rebuild takes the table's
// lock, then the channel's encode lock, and stops the channel before opening it with the new
// settings.
static const char KEL_MODULE[] = "src/app/kel_mppavenc_init";

// Written under g_channel_lock. Kel_VENC_SetSingleAttr reads it without that lock and so may use
// only what stays fixed after start-up.
AvChannelTable gAllChnConf;

// Recursive because the calls nest: Kel_AVChn_ResetAll holds it while Kel_AVChn_Reset, the stop,
// the open and save_avenc_para each take it again on the same thread. Where both are needed it is
// taken before a channel's encode_lock.
static std::recursive_mutex g_channel_lock;

// The table stays held for as long as the returned object lives, so callers keep it in a named
// local until they are done.
AvChannelHold Kel_AvChn_Hold() {
    return AvChannelHold(g_channel_lock);
}

namespace {

// The decoder chip's standard codes.
constexpr int kChipPal = 192, kChipNtsc = 128;
// TV output standards of the decoder chip.
constexpr int kOutPal = 18, kOutNtsc = 19;
constexpr int kTvAudioPort = 3;
// The capture rectangle is given per field: 288 lines for PAL and 240 for NTSC, half of the 576
// and 480 lines of the full frame.
constexpr uint32_t kFieldWidth = 720, kPalField = 288, kNtscField = 240;
constexpr uint32_t kStreamBuffer = 1658880;
// In frames: at 25 frames a second a key frame comes every 4 s, at 30 about every 3.3 s.
constexpr uint32_t kGop = 100;

// One picture size with its height under either norm and the bit rate a channel starts with.
struct SizeRow {
    uint32_t width, pal_height, ntsc_height, kbps;
};
// By size code mod 5; row 3 is the default of the custom size.
constexpr SizeRow kSizes[5] = {{176, 144, 128, 256},
                               {352, 288, 240, 512},
                               {480, 352, 352, 1024},
                               {240, 192, 192, 512},
                               {720, 576, 480, 2000}};

}  // namespace

// Guards the public calls, whose channel number indexes two-element tables; a refused number is
// logged here, so callers only return.
static bool valid_channel(int channel) {
    if (channel == 0 || channel == 1) return true;
    KEL_ERROR("AV channel %d does not exist\n", channel);
    return false;
}

// The board's encoder takes even sizes up to the full frame; anything else keeps the default.
static bool custom_size_fits(uint32_t w, uint32_t h) {
    return w % 2 == 0 && h % 2 == 0 && w >= VENC_MIN_WIDTH && w <= VENC_MAX_WIDTH && h >= VENC_MIN_HEIGHT &&
           h <= VENC_MAX_HEIGHT;
}

// Derives the H.264 attributes from size code, norm and custom size. Code 9 with norm 1 takes row
// 4: 720x480 at 2000 kbit/s and 30 frames a second; code 4 with norm 0 takes the same row as
// 720x576 at 25.
void set_vive_para(AvChannel* c) {
    // Size codes come from clients: a code outside the table leaves the attributes alone.
    if (c->size_code < 0 || c->size_code > 9) return;
    const SizeRow& row = kSizes[c->size_code % 5];
    // The height follows the norm, not the size code's upper half, so a code of 5..9 on a PAL
    // input still gets a PAL height.
    uint32_t width = row.width, height = c->norm ? row.ntsc_height : row.pal_height;
    // Codes 3 and 8 both mean the custom size. A zero width or height counts as not set and
    // quietly leaves the default row in force.
    if (c->size_code % 5 == 3 && c->custom_width && c->custom_height) {
        if (custom_size_fits(c->custom_width, c->custom_height)) {
            width = c->custom_width;
            height = c->custom_height;
        } else {
            KEL_ERROR("Custom size %ux%u refused, %ux%u used\n", c->custom_width, c->custom_height, width,
                      height);
        }
    }
    uint32_t fps = c->norm ? 30 : 25;
    VENC_ATTR_H264_S a{};
    a.width = width;
    a.height = height;
    a.priority = 0;
    a.main_stream = true;
    a.by_field = true;
    a.field_encode = false;
    a.cbr = true;
    a.pic_level = 0;
    a.gop = kGop;
    a.max_delay = 10;
    a.buf_size = kStreamBuffer;
    a.by_frame = true;
    a.bitrate = row.kbps;
    // Input and target rate start equal, so no frame is dropped; Kel_VENC_SetSingleAttr later
    // changes the target alone.
    a.vi_framerate = a.target_framerate = fps;
    c->h264 = a;
}

// For a type other than AAC the attributes stay as they were.
static void set_aenc_para(AvChannel* c) {
    if (c->audio_type != PT_AAC) return;
    c->aac = {AAC_TYPE_EAACPLUS, AAC_BPS_24K, AUDIO_SAMPLE_RATE_32000, AUDIO_BIT_WIDTH_16,
              AUDIO_SOUND_MODE_MOMO};
    // The attributes point into the channel itself, so an AvChannel must stay where it is: a copy
    // would still refer to the first one's aac.
    c->aenc_attr = {PT_AAC, 10, &c->aac};
}

// Reads the standard of capture device `dev`'s input, sets the chip's code for it and derives the
// device's capture attributes. `mode` carries the previous reading, which stands when this one
// cannot be read.
static void vi_para_from_input(int dev, int* mode) {
    // The chip counts its inputs from 1, the capture devices count from 0.
    int input = dev + 1;
    Kel_Driver_GetMode(input, mode);
    uint8_t norm = 1;
    if (*mode == 0) {
        Kel_Driver_SetMode(input, kChipPal);
        norm = 0;
    } else {
        // No standard detected is taken for NTSC.
        if (*mode != 1) KEL_ERROR("Get VI device %d mode ERROR\n", dev);
        Kel_Driver_SetMode(input, kChipNtsc);
    }
    // Only the table changes here. The device takes these values when Kel_AvencVi_Init next finds
    // it disabled.
    gAllChnConf.vi_pub[dev] = {VI_MODE_BT656, VI_WORK_MODE_1D1, AD_2815, VIDEO_NORM_E(norm), {}};
    gAllChnConf.vi_chn[dev] = {{0, 0, kFieldWidth, norm ? kNtscField : kPalField},
                               VI_CAPSEL_BOTH,
                               false,
                               false,
                               false,
                               PIXEL_FORMAT_YUV_SEMIPLANAR_420};
}

static void aio_para(int audioType) {
    if (audioType == PT_AAC)
        gAllChnConf.aio = {AUDIO_SAMPLE_RATE_32000,
                           AUDIO_BIT_WIDTH_16,
                           AIO_MODE_I2S_SLAVE,
                           AUDIO_SOUND_MODE_MOMO,
                           1,
                           4,
                           1024};
}

static void Kel_AiViPara_Init(int audioType) {
    int mode = 0;  // PAL, when the first input cannot be read
    // One `mode` serves both rounds, so an unreadable second input takes over the first one's
    // standard.
    for (int dev = 0; dev < 2; dev++) vi_para_from_input(dev, &mode);
    aio_para(audioType);
}

// `mode` is the caller's fresh reading and stands if the second reading fails.
static void Kel_AiViPara_Reset(int dev, int mode, int audioType) {
    vi_para_from_input(dev, &mode);
    aio_para(audioType);
}

// Norm of a standard reading; no standard detected counts as NTSC. NTSC sizes are codes 5..9.
static void apply_norm(AvChannel* c, int mode) {
    c->norm = mode == 0 ? 0 : 1;
    // The remainder comes first so that a code already in the NTSC half stays put: 2 becomes 7,
    // and 7 stays 7.
    if (c->norm) c->size_code = c->size_code % 5 + 5;
}

// ---- Opening a channel

static int Kel_AvencVi_Init(AvChannel* c, AvChannelTable* t) {
    // The device is set up only while its flag is clear; a new norm therefore needs the channel
    // torn down first, which disables the device and clears the flag.
    int dev = c->vi_dev;
    if (!t->vi_enabled[dev]) {
        KEL_MPP_STEP(HI_MPI_VI_SetPubAttr(dev, &t->vi_pub[dev]), -1, "HI_MPI_VI_SetPubAttr:0X%x\n");
        KEL_MPP_STEP(HI_MPI_VI_Enable(dev), -1, "HI_MPI_VI_Enable ERROR:%x\n");
        t->vi_enabled[dev] = 1;
    }
    KEL_MPP_STEP(HI_MPI_VI_SetChnAttr(dev, c->vi_chn, &t->vi_chn[dev]), -1,
                 "HI_MPI_VI_SetChnAttr ERROR:%x\n");
    KEL_MPP_STEP(HI_MPI_VI_EnableChn(dev, c->vi_chn), -1, "HI_MPI_VI_EnableChn ERROR:%x\n");
    printf("Videv: %d,Vi Norm: %d, %d %d\n", dev, int(t->vi_pub[dev].norm),
           int(t->vi_chn[dev].capture_rect.width), int(t->vi_chn[dev].capture_rect.height));
    return 0;
}

// Builds the encoder's chain: the group is tied to the capture channel, then the encoder channel
// is created and registered with the group. The first failure returns and leaves the earlier parts
// standing.
static int Kel_AvencVChn_Init(AvChannel* c) {
    KEL_MPP_STEP(HI_MPI_VENC_CreateGroup(c->venc_grp), -1, "HI_MPI_VENC_CreateGroup ERROR 0X%x\n");
    KEL_MPP_STEP(HI_MPI_VENC_BindInput(c->venc_grp, c->vi_dev, c->vi_chn), -1,
                 "HI_MPI_VENC_BindInput ERROR: 0X%X\n");
    // The platform gets a pointer to a copy, so nothing it writes there can alter the channel's
    // own settings.
    VENC_ATTR_H264_S copy = c->h264;
    VENC_CHN_ATTR_S attr{PT_H264, &copy};
    KEL_MPP_STEP(HI_MPI_VENC_CreateChn(c->venc_chn, &attr, nullptr), -1,
                 "HI_MPI_VENC_CreateChn ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_VENC_RegisterChn(c->venc_grp, c->venc_chn), -1,
                 "HI_MPI_VENC_RegisterChn ERROR: 0X%X\n");
    return 0;
}

// Both channels record from the same audio device on different audio channels, so the flag lets
// only the first of them configure and enable it.
static int Kel_AvencAi_Init(AvChannel* c, AvChannelTable* t) {
    if (!t->ai_enabled) {
        KEL_MPP_STEP(HI_MPI_AI_SetPubAttr(c->ai_dev, &t->aio), -1, "HI_MPI_AI_SetPubAttr ERROR: 0X%X\n");
        KEL_MPP_STEP(HI_MPI_AI_Enable(c->ai_dev), -1, "HI_MPI_AI_Enable ERROR: 0X%X\n");
        t->ai_enabled = 1;
    }
    KEL_MPP_STEP(HI_MPI_AI_EnableChn(c->ai_dev, c->ai_chn), -1, "HI_MPI_AI_EnableChn ERROR: 0X%X\n");
    return 0;
}

static int Kel_AvencAChn_Init(AvChannel* c) {
    KEL_MPP_STEP(HI_MPI_AENC_CreateChn(c->aenc_chn, &c->aenc_attr), -1,
                 "HI_MPI_AENC_CreateChn ERROR: 0X%X\n");
    return 0;
}

// Joins the audio input and the two encoders into one stream. The handle it stores is what the
// start, the stop and Kel_AvChn_Handle use.
static int Kel_AvencAVChn_Init(AvChannel* c) {
    printf("Ad: %d Ai: %d Ve: %d Ae:%d\n", c->ai_dev, c->ai_chn, c->venc_chn, c->aenc_chn);
    KEL_MPP_STEP(HI_MPI_AVENC_CreatCH(c->ai_dev, c->ai_chn, c->venc_chn, c->aenc_chn, &c->av_handle), -1,
                 "HI_MPI_AVENC_CreateCH ERROR: 0X%X\n");
    printf("********avchn:%d********\n", c->av_handle);
    return 0;
}

static int Kel_AvencAVChn_Start(AvChannel* c) {
    KEL_MPP_STEP(HI_MPI_AVENC_StartCH(c->av_handle, AVENC_OPERATION_BOTH, 0), -1,
                 "HI_MPI_AVENC_StartCH ERROR: 0X%X\n");
    return 0;
}

// ---- The operation table

static int Kel_AvencPara_Init(AvChannel* c) {
    set_vive_para(c);
    set_aenc_para(c);
    return 0;
}

// Both halves run even if one fails; the result is 0, -1 or -2, the negated number of failed
// halves.
static int Kel_VencChn_Open(AvChannel* c, AvChannelTable* t) {
    return Kel_AvencVi_Init(c, t) + Kel_AvencVChn_Init(c);
}
static int Kel_AencChn_Open(AvChannel* c, AvChannelTable* t) {
    return Kel_AvencAi_Init(c, t) + Kel_AvencAChn_Init(c);
}
static int Kel_AvChn_Open(AvChannel* c) {
    return Kel_AvencAVChn_Init(c) + Kel_AvencAVChn_Start(c);
}

// Takes the video encoder apart in the reverse order of Kel_AvencVChn_Init. `code` is the macro's
// own variable, so the caller gets the platform's failure code instead of -1.
static int Kel_VencChn_Close(AvChannel* c) {
    KEL_MPP_STEP(HI_MPI_VENC_StopRecvPic(c->venc_chn), code, "HI_MPI_VENC_StopRecvPic:%x\n");
    KEL_MPP_STEP(HI_MPI_VENC_UnRegisterChn(c->venc_chn), code, "HI_MPI_VENC_UnRegisterChn:%x\n");
    KEL_MPP_STEP(HI_MPI_VENC_DestroyChn(c->venc_chn), code, "HI_MPI_VENC_DestroyChn:%x\n");
    KEL_MPP_STEP(HI_MPI_VENC_UnbindInput(c->venc_grp), code, "HI_MPI_VENC_UnbindInput:%x\n");
    KEL_MPP_STEP(HI_MPI_VENC_DestroyGroup(c->venc_grp), code, "HI_MPI_VENC_DestroyGroup:%x\n");
    return 0;
}

static int Kel_AencChn_Close(int aenc_chn) {
    KEL_MPP_STEP(HI_MPI_AENC_DestroyChn(aenc_chn), code, "HI_MPI_AENC_DestroyChn:%x\n");
    return 0;
}

// Tears the whole channel down; the audio capture channel and device stay enabled.
static int Kel_AvenAVChn_Uninit(AvChannel* c) {
    // The joined stream goes first, as it draws on both encoders; the encoders follow and the
    // capture they were fed from goes last. A failure ends the teardown there, leaving the later
    // parts in place.
    KEL_MPP_STEP(HI_MPI_AVENC_StopCH(c->av_handle, AVENC_OPERATION_BOTH), -1,
                 "HI_MPI_AVENC_StopCH ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_AVENC_DestroyCH(c->av_handle, true), -1, "HI_MPI_AVENC_DestroyCH ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_VENC_UnRegisterChn(c->venc_chn), -1, "HI_MPI_VENC_UnRegisterChn ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_VENC_DestroyChn(c->venc_chn), -1, "HI_MPI_VENC_DestroyChn ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_VENC_UnbindInput(c->venc_grp), -1, "HI_MPI_VENC_UnbindInput ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_VENC_DestroyGroup(c->venc_grp), -1, "HI_MPI_VENC_DestroyGroup ERROR: 0X%X\n");
    KEL_MPP_STEP(HI_MPI_AENC_DestroyChn(c->aenc_chn), code, "HI_MPI_AENC_DestroyChn:%x\n");
    KEL_MPP_STEP(HI_MPI_VI_DisableChn(c->vi_dev, c->vi_chn), code, "HI_MPI_DisableChn:%x\n");
    KEL_MPP_STEP(HI_MPI_VI_Disable(c->vi_dev), code, "HI_MPI_VI_Disable:%x\n");
    // Cleared only once the device is really disabled, so the next opening sets its attributes
    // again, a changed norm included.
    gAllChnConf.vi_enabled[c->vi_dev] = 0;
    return 0;
}

// Filled by position, so the order must match the fields of AvChannelOps. Several entries have the
// same signature, and swapping those would still compile.
static constexpr AvChannelOps kOps = {Kel_AvencPara_Init,  Kel_VencChn_Open,  Kel_AencChn_Open,
                                      Kel_AvChn_Open,      Kel_VencChn_Close, Kel_AencChn_Close,
                                      Kel_AvenAVChn_Uninit};

// Each failing step adds -1 and none adds a positive value, so failures cannot cancel out: 0 means
// that everything opened, and the lowest sum is -6.
static int open_channel(AvChannel* c) {
    return c->ops.para_init(c) + c->ops.venc_open(c, &gAllChnConf) + c->ops.aenc_open(c, &gAllChnConf) +
           c->ops.av_open(c);
}

// ---- Start-up

static void Kel_AvchnPara_Assign(int size0, int size1, int audioType) {
    // The codes must be in place before apply_norm below, which moves them to the NTSC half where
    // needed.
    gAllChnConf.chn[0].size_code = size0;
    gAllChnConf.chn[1].size_code = size1;
    for (int n = 0; n < 2; n++) {
        AvChannel& c = gAllChnConf.chn[n];
        int mode = 0;
        if (Kel_Driver_GetMode(n + 1, &mode) == 0) {
            apply_norm(&c, mode);
        } else {
            // The capture device's norm from the first reading stands, so capture and encoder agree.
            KEL_ERROR("Kel_Driver_GetMode error\n");
            apply_norm(&c, gAllChnConf.vi_pub[n].norm);
        }
        c.video_type = PT_H264;
        c.audio_type = audioType;
        c.custom_width = c.custom_height = 0;
        c.vi_dev = n;
        c.vi_chn = 0;
        c.venc_grp = n;
        c.venc_chn = n;
        c.ai_dev = 1;
        c.ai_chn = n;
        c.aenc_chn = n;
        c.state = AVCHN_STOPPED;
        c.ops = kOps;
    }
}

// The TV output follows channel 0's input: its standard and its sound.
// Source 0 full screen with its sound, without holding its channel: the output's standby form.
static void start_local_output() {
    // The stored norm, never the raw reading: an input without a detected standard reads 2.
    int norm = gAllChnConf.chn[0].norm;
    Kel_Driver_SetOutMode(norm ? kOutNtsc : kOutPal);
    Kel_VoDev_Open(norm);
    Kel_VoChn_Start(4, norm, 0, 0);
    Kel_Vi2Vo(0, 0, 0);
    Kel_Ai2Ao(2, 0, 0);
    audio_inport(kTvAudioPort);
    Kel_Driver_OpenOutPut();
}

// Returns -1 only when a lock cannot be created. A channel that fails to open shows in the log and
// in chn_count, not in the result.
int Kel_Avenc_Init(int size0, int size1, int, int audioType) {
    auto hold = Kel_AvChn_Hold();
    // Must come before Kel_AvchnPara_Assign, which falls back on the norm stored here.
    Kel_AiViPara_Init(audioType);
    for (AvChannel& c : gAllChnConf.chn) {
        if (pthread_mutex_init(&c.encode_lock, nullptr) != 0) return -1;
        // Both encode locks are held from their creation until both channels have been tried, so
        // nobody who respects the lock touches a half-built channel.
        Kel_AvEncMutex_Process(&c, 0);
    }
    Kel_AvchnPara_Assign(size0, size1, audioType);
    // The board's register write; its meaning and result are the board's.
    board_system("himm 0x101e0020 0xcc0f8a69 1>&2 >/dev/null");
    // One running sum: a channel after a failed one is not counted either.
    int sum = 0;
    gAllChnConf.chn_count = 0;
    for (int n = 0; n < 2; n++) {
        sum += open_channel(&gAllChnConf.chn[n]);
        if (sum == 0)
            gAllChnConf.chn_count++;
        else
            KEL_ERROR("Kel_AvChn_Open chn:%d error\n", n);
    }
    // The channels are marked running whether or not they opened.
    for (AvChannel& c : gAllChnConf.chn) Kel_AvEncMutex_Process(&c, 1);
    save_avenc_para(3);
    start_local_output();
    return 0;
}

// ---- Running channels

int Kel_AvEncMutex_Process(AvChannel* c, int op) {
    // The state changes before the wait for the lock, so whoever holds the lock can already see
    // that it is wanted.
    if (op == 0) {
        c->state = AVCHN_WANTED;
        pthread_mutex_lock(&c->encode_lock);
    } else if (op == 1) {
        // Releases first and marks running second; the state says that the rebuild is over, not
        // that it succeeded.
        pthread_mutex_unlock(&c->encode_lock);
        c->state = AVCHN_RUNNING;
    } else {
        KEL_ERROR("Encode lock error\n");
    }
    return 0;
}

int Kel_SingleAVench_Stop(int channel) {
    if (!valid_channel(channel)) return -1;
    auto hold = Kel_AvChn_Hold();
    AvChannel& c = gAllChnConf.chn[channel];
    Kel_AvEncMutex_Process(&c, 0);
    c.ops.av_uninit(&c);
    // Unlocks directly, because operation 1 would mark the stopped channel as running.
    pthread_mutex_unlock(&c.encode_lock);
    c.state = AVCHN_STOPPED;
    return 0;
}

// Expects a stopped channel. The attributes are derived anew from the stored size code and norm,
// so earlier single changes of bit rate or frame rate are lost.
int Kel_SingleAVench_Open(int channel) {
    if (!valid_channel(channel)) return -1;
    auto hold = Kel_AvChn_Hold();
    AvChannel& c = gAllChnConf.chn[channel];
    Kel_AvEncMutex_Process(&c, 0);
    int sum = open_channel(&c);
    Kel_AvEncMutex_Process(&c, 1);
    return sum;
}

// Rebuilds a channel with a new size and the input's present standard. The table is updated before
// the stop, and the opening then applies it. If the standard cannot be read, the running channel
// is not torn down.
int Kel_AVChn_Reset(int channel, int sizeCode, int audioType) {
    if (!valid_channel(channel)) return -1;
    auto hold = Kel_AvChn_Hold();
    AvChannel& c = gAllChnConf.chn[channel];
    c.size_code = sizeCode;
    c.audio_type = audioType;
    int mode = 0;
    if (Kel_Driver_GetMode(c.vi_dev + 1, &mode) != 0) {
        KEL_ERROR("Kel_Driver_GetMode error\n");
        return -1;
    }
    apply_norm(&c, mode);
    Kel_AiViPara_Reset(c.vi_dev, mode, audioType);
    Kel_SingleAVench_Stop(channel);
    // The caller is told success all the same: the stream thread retries until a later rebuild.
    if (Kel_SingleAVench_Open(channel) != 0) KEL_ERROR("Kel_AvChn_Open chn:%d error\n", channel);
    g_dvs_server.chn_av[channel].size_code = c.size_code;
    // The channel's own number, not 3, so the selected video sources stay as they are.
    save_avenc_para(channel);
    printf("#########video: %d##########\n", c.size_code);
    return 0;
}

void Kel_AVChn_ResetAll() {
    auto hold = Kel_AvChn_Hold();  // the sizes read are the ones the channels are rebuilt with
    // chn_count stops at the first channel that failed at start-up, so only channels that opened
    // then are rebuilt.
    int channels = std::min<int>(gAllChnConf.chn_count, 2);
    // The stored code may carry the NTSC offset. The remainder removes it and the reset adds it
    // again if the input still calls for it: 9 goes in as 4 and becomes 9 on NTSC but stays 4 on
    // PAL.
    for (int channel = 0; channel < channels; channel++)
        Kel_AVChn_Reset(channel, g_dvs_server.chn_av[channel].size_code % 5, PT_AAC);
}

// Changes one attribute of a running encoder by reading all of them, replacing one and writing
// them back. The table's h264 is not touched, so the next rebuild returns to the size's own
// values.
int Kel_VENC_SetSingleAttr(int channel, int kind, int value) {
    if (!valid_channel(channel)) return -1;
    // No lock: the adaptive bit rate calls this inside a session's channel lock, which a login or a
    // source change takes inside the channel lock. The encoder channel's number never changes.
    const AvChannel& c = gAllChnConf.chn[channel];
    VENC_ATTR_H264_S h{};
    // `attr` points at `h`, so the read below fills `h` and the write sends the edited `h` back.
    VENC_CHN_ATTR_S attr{PT_H264, &h};
    KEL_MPP_STEP(HI_MPI_VENC_GetChnAttr(c.venc_chn, &attr), -1, "HI_MPI_VENC_GetChnAttr ERROR: 0X%X\n");
    switch (kind) {
        case VENC_SINGAL_BITRATE:
            h.bitrate = uint32_t(value);
            break;
        case VENC_SINGAL_FRAMERATE:
            h.target_framerate = uint32_t(value);
            break;
        case VENC_SINGAL_CBR:
            h.cbr = value != 0;
            break;
        case VENC_SINGAL_GOP:
            h.gop = uint32_t(value);
            break;
        default:
            KEL_ERROR("VENC_SINGAL_ATTR not found\n");
            break;
    }
    KEL_MPP_STEP(HI_MPI_VENC_SetChnAttr(c.venc_chn, &attr), -1, "HI_MPI_VENC_SetChnAttr ERROR: 0X%X\n");
    // Recorded only once the encoder took it, so the transport's view matches the encoder's.
    ChnAvInfo& info = g_dvs_server.chn_av[channel];
    if (kind == VENC_SINGAL_BITRATE) info.cur_bitrate = value;
    if (kind == VENC_SINGAL_FRAMERATE) info.framerate = uint8_t(value);
    Kel_Printf(LOG_INFO, "Width:%d Height:%d Bitrate:%d Framerate:%d Gop:%d\n", int(h.width), int(h.height),
               int(h.bitrate), int(h.target_framerate), int(h.gop));
    return 0;
}

// Publishes the channel's settings for the transport, putting the current bit rate back to the
// starting one.
static void save_one(int n) {
    const AvChannel& c = gAllChnConf.chn[n];
    ChnAvInfo& info = g_dvs_server.chn_av[n];
    int kbps = int(c.h264.bitrate);
    info.bitrate = info.cur_bitrate = kbps;
    // The ceiling is twice the starting rate, capped in two steps: 512 gives 1024, 1024 gives 1600
    // instead of 2048, and 2000 gives 2200 instead of 4000.
    int max = 2 * kbps;
    if (max >= 4000)
        max = 2200;
    else if (max >= 1025)
        max = 1600;
    info.max_bitrate = max;
    info.min_bitrate = 64;
    info.framerate = int(c.h264.target_framerate);
    info.size_code = c.size_code;
    info.tv_country = Kel_TVGet_StoredCountry();
    printf("\nw:%d    h:%d\n", int(c.h264.width), int(c.h264.height));
}

// 0 or 1 saves that channel; 3 saves both and also sets their sources back to the start-up choice.
// Other values change nothing and still return 0.
int save_avenc_para(int which) {
    auto hold = Kel_AvChn_Hold();
    if (which == 0 || which == 1) save_one(which);
    if (which == 3) {
        save_one(0);
        save_one(1);
        g_dvs_server.chn_av[0].source = VIDEO_SOURCE_CV;
        g_dvs_server.chn_av[1].source = VIDEO_SOURCE_CAM;
    }
    return 0;
}

// A copy of the settings the channel was built with; a rate changed since then through
// Kel_VENC_SetSingleAttr does not show. All zero for a channel that does not exist.
VENC_ATTR_H264_S Kel_AvChn_H264(int channel) {
    if (!valid_channel(channel)) return {};
    auto hold = Kel_AvChn_Hold();
    return gAllChnConf.chn[channel].h264;
}

// 0 for PAL, 1 for NTSC; a channel that does not exist also gives 0.
int Kel_AvChn_Norm(int channel) {
    if (!valid_channel(channel)) return 0;
    auto hold = Kel_AvChn_Hold();
    return gAllChnConf.chn[channel].norm;
}

// The handle may change with every rebuild, so a caller that goes on using it must keep its own
// hold on the table meanwhile.
int32_t Kel_AvChn_Handle(int channel) {
    if (!valid_channel(channel)) return -1;
    auto hold = Kel_AvChn_Hold();
    return gAllChnConf.chn[channel].av_handle;
}
