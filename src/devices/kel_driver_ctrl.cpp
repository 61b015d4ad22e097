// Device-node control: LEDs, decoder chip, tuners, the hardware watchdog, and the infrared
// receiver's records with the decoding of its key frames and learned streams.
#include <fcntl.h>
#include <linux/watchdog.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "avchip/avchip_ioctl.h"
#include "board/board.h"
#include "board/board_dev.h"
#include "devices/kel_avchip.h"
#include "devices/kel_ir_recv.h"
#include "devices/kel_led.h"
#include "devices/kel_set_tv.h"
#include "devices/kel_tuner.h"
#include "devices/kel_watchdog.h"
#include "net/kel_server_state.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "system/kel_dvs_end.h"
#include "system/kel_file_save.h"
#include "system/kel_le_codec.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_driver_ctrl";

static constexpr const char* kLedNode = "/dev/misc/led";
static constexpr const char* kAvchipNode = "/dev/misc/avchipdev";
static constexpr const char* kTunerNode = "/dev/misc/tunerdev";
static constexpr const char* kWatchdogNode = "/dev/misc/ipcamera_wdt";
static constexpr const char* kIrNode = "/dev/misc/irdev";

static constexpr int kWatchdogTimeout = 60;  // seconds
static constexpr unsigned kWatchdogCheck = 20;

// Opens a node, issues one command and closes it again. Nothing when the node cannot be opened
// (printed here), else the driver's result, which most callers do not need.
static std::optional<int> device_call(const char* node, const char* missing, unsigned long cmd, void* arg) {
    int fd = board_open(node, O_RDONLY);
    if (fd < 0) {
        printf("%s\n", missing);
        return std::nullopt;
    }
    int rc = board_ioctl(fd, cmd, reinterpret_cast<unsigned long>(arg));
    board_close(fd);
    return rc;
}

// ---- LEDs

enum LedState : int32_t { LED_OFF = 0, LED_ON = 1, LED_FLASHING = 2 };

// What was last asked of the driver, which is never queried. Each state is one word written whole.
struct LedEntry {
    int32_t id;
    std::atomic<int32_t> state;
};
static LedEntry g_led_state[] = {
    {LED_POWER, LED_OFF}, {LED_LAN, LED_OFF}, {LED_INTERNET, LED_OFF}, {LED_ACTIVITY, LED_OFF}};

static LedEntry* led_entry(int led) {
    for (LedEntry& e : g_led_state)
        if ((e.id & 0xFF) == led) return &e;
    return nullptr;
}

static bool led_flashing(int led) {
    LedEntry* e = led_entry(led);
    return e && e->state.load() == LED_FLASHING;
}

static int led_command(int led, unsigned long cmd, LedState after, const char* func, int line,
                       const char* what) {
    uint8_t id = uint8_t(led);
    if (!device_call(kLedNode, "Cannot open /dev/misc/led", cmd, &id)) {
        Kel_PrintLocation(KEL_MODULE, func, line);
        Kel_Printf(LOG_ERROR, "Set led %d %s error\n", led, what);
        return -1;
    }
    if (LedEntry* e = led_entry(led)) e->state = after;
    return 0;
}

int Kel_Driver_SetLed_Light(int led) {
    if (led == LED_INTERNET) Kel_Driver_SetLed_Dark(LED_LAN);
    if (led == LED_LAN && access(board_path("/dvs/intranetOk").c_str(), F_OK) != 0) return 0;
    if (led_flashing(led)) Kel_Driver_SetLed_FlashOff(led);
    return led_command(led, 0, LED_ON, __func__, __LINE__, "light");
}

int Kel_Driver_SetLed_Dark(int led) {
    if (led_flashing(led)) Kel_Driver_SetLed_FlashOff(led);
    return led_command(led, 1, LED_OFF, __func__, __LINE__, "dark");
}

int Kel_Driver_SetLed_Flash(int led) {
    if (led == LED_INTERNET) Kel_Driver_SetLed_Dark(LED_LAN);
    return led_command(led, 2, LED_FLASHING, __func__, __LINE__, "flash");
}

int Kel_Driver_SetLed_FlashOff(int led) {
    return led_command(led, 3, LED_OFF, __func__, __LINE__, "flash off");
}

// ---- Decoder chip

static std::optional<int> avchip_call(unsigned long cmd, void* arg) {
    return device_call(kAvchipNode, "Cannot open /dev/misc/avchip", cmd, arg);
}

// Sources 0 and 1 are decoder inputs 3 and 4.
static uint8_t decoder_input(int input) {
    return uint8_t(input == 1 ? 3 : input == 2 ? 4 : input);
}

static int avchip_set(unsigned long cmd, int input, int value) {
    AvchipArg arg{};
    arg.input = decoder_input(input);
    arg.value = uint8_t(value);
    return avchip_call(cmd, &arg) ? 0 : -1;
}

// The driver's byte would turn 256 into 0 and -1 into 255.
static int picture_value(int value) {
    return std::clamp(value, 0, 100);
}

int Kel_Driver_GetMode(int input, int* standard_out) {
    AvchipArg arg{};
    arg.input = decoder_input(input);
    std::optional<int> rc = avchip_call(AVCHIP_DETECT_STANDARD, &arg);
    int standard = -1;
    // A command the driver refused leaves no code to read.
    if (rc == 0) {
        if ((arg.value & 0xE0) == AVCHIP_NTSC)
            standard = 1;
        else if ((arg.value & 0xE0) == AVCHIP_PAL)
            standard = 0;
        else if (arg.value == 0)
            standard = 2;
    }
    if (standard < 0) {
        KEL_ERROR("Get current source mode error\n");
        return -1;
    }
    *standard_out = standard;
    return 0;
}

int Kel_Driver_SetBright(int input, int value) {
    return avchip_set(AVCHIP_SET_BRIGHTNESS, input, picture_value(value));
}
int Kel_Driver_SetHue(int input, int value) {
    return avchip_set(AVCHIP_SET_HUE, input, picture_value(value));
}
int Kel_Driver_SetContrast(int input, int value) {
    return avchip_set(AVCHIP_SET_CONTRAST, input, picture_value(value));
}
int Kel_Driver_SetSat(int input, int value) {
    return avchip_set(AVCHIP_SET_SATURATION, input, picture_value(value));
}
int Kel_Driver_SetMode(int input, int mode) {
    return avchip_set(AVCHIP_SET_STANDARD, input, mode);
}

int kv_avchip_get_status1(int decoder_input) {
    AvchipArg arg{};
    arg.input = uint8_t(decoder_input);
    // A refused input must not read as a locked signal: it reads like a missing node.
    return avchip_call(AVCHIP_GET_STATUS, &arg) == 0 ? arg.value : 255;
}

int Kel_Driver_GetIsHaveSignal(int input) {
    return (kv_avchip_get_status1(decoder_input(input)) & 0x80) == 0 ? 1 : 0;
}

int Kel_Driver_GetOutStand() {
    uint8_t pal = 0;
    return avchip_call(AVCHIP_GET_OUT_STANDARD, &pal) ? pal : 255;
}

int Kel_Driver_OpenOutPut() {
    return avchip_call(AVCHIP_OUTPUT_ON, nullptr) ? 0 : -1;
}

int kv_avchip_audio_adjust(int volume) {
    AvchipArg arg{};
    arg.value = uint8_t(volume);
    return avchip_call(AVCHIP_SET_VOLUME, &arg) ? 0 : -1;
}

int Kel_Driver_AudioAdjust(int volume) {
    if (volume < 0 || volume > 255) {
        KEL_ERROR("Volume %d out of range\n", volume);
        return -1;
    }
    if (kv_avchip_audio_adjust(volume) != 0) return -1;
    Kel_File_SaveNumber("/dvs/lastAudio", volume);
    return 0;
}

int Audio_GetLast() {
    FILE* f = fopen(board_path("/dvs/lastAudio").c_str(), "r");
    if (!f) return -1;
    int volume;
    if (fscanf(f, "%d", &volume) != 1) volume = -1;
    fclose(f);
    return volume;
}

int Kel_Driver_AudioMute() {
    return avchip_call(AVCHIP_MUTE, nullptr) ? 0 : -1;
}

int kv_avchip_set_out_mode(int mode) {
    return avchip_call(mode == AVCHIP_OUT_PAL ? AVCHIP_OUT_PAL : AVCHIP_OUT_NTSC, nullptr) ? 0 : -1;
}

int Kel_Driver_SetOutMode(int mode) {
    return kv_avchip_set_out_mode(mode);
}

int audio_inport(int port) {
    uint8_t record[4] = {uint8_t(port)};  // the driver takes four bytes, the port in the first
    return avchip_call(AVCHIP_SET_AUDIO_PORT, record) ? 0 : -1;
}

// ---- Tuners

static std::optional<int> tuner_call(unsigned long cmd, void* arg) {
    return device_call(kTunerNode, "Cannot open /dev/misc/tuner", cmd, arg);
}

// The frequency each tuner was last tuned to: the driver cannot be asked for it.
static std::atomic<int> g_tuned_freq[2];

int Kel_Driver_SetFreq(int tuner, int freq) {
    int32_t f = freq;
    if (!tuner_call(tuner == 0 ? 0 : 128, &f)) return -1;
    g_tuned_freq[tuner == 0 ? 0 : 1] = freq;
    return 0;
}

int Kel_Driver_GetFreq(int tuner) {
    return g_tuned_freq[tuner == 0 ? 0 : 1].load();
}

int Kel_Driver_GetIFStatus(int tuner, uint8_t* status_out) {
    uint8_t status = 0;
    *status_out = tuner_call(tuner == 0 ? 1 : 129, &status) ? status : 255;
    return 0;
}

int Kel_Driver_TunerReInit() {
    bool valid = false;
    int32_t country = Kel_TVGet_StoredCountry(&valid);
    // The driver indexes its tables with the country: a damaged setting must not reach it.
    if (!valid) KEL_ERROR("Stored TV country is not 0..44, taking %d\n", country);
    return tuner_call(255, &country) ? 0 : -1;
}

// ---- Watchdog

int kv_wtd_get_timeout(int fd, int* out) {
    if (board_ioctl(fd, WDIOC_GETTIMEOUT, reinterpret_cast<unsigned long>(out)) != 0) {
        printf("error :ioctl watchdog!!!\n");
        return -1;
    }
    return 0;
}

int kv_wtd_set_timeout(int fd, int seconds) {
    if (board_ioctl(fd, WDIOC_SETTIMEOUT, reinterpret_cast<unsigned long>(&seconds)) != 0) {
        printf("error :ioctl watchdog!!!\n");
        return -1;
    }
    return 0;
}

int kv_wtd_feed_if_moved(int fd, uint64_t* last_seen) {
    uint64_t progress = g_dvs_server.stream_progress.load(std::memory_order_relaxed);
    if (progress <= *last_seen) return 0;
    *last_seen = progress;
    uint8_t zero = 0;
    board_write(fd, &zero, 1);
    fsync(fd);
    return 1;
}

void* kv_wtd_proc(void*) {
    int fd = board_open(kWatchdogNode, O_WRONLY);
    if (fd < 0) {
        perror("watchdog");
        Kel_Dvs_Exit(1);
    }
    int timeout = 0;
    kv_wtd_get_timeout(fd, &timeout);
    printf("wdt's time out is %d\n", timeout);
    kv_wtd_set_timeout(fd, kWatchdogTimeout);
    kv_wtd_get_timeout(fd, &timeout);
    printf("wdt's time out is %d\n", timeout);
    // The first feed waits for the stream threads' first pass.
    uint64_t last_seen = 0;
    // The checks wait on host time, not the board clock: a clock set backwards must not starve the
    // watchdog.
    do {
        kv_wtd_feed_if_moved(fd, &last_seen);
    } while (!Kel_Dvs_StopWait(std::chrono::seconds(kWatchdogCheck)));
    board_close(fd);
    return nullptr;
}

// ---- Infrared receiver

// Whether the last open of the receiver's node failed: a board without the module would otherwise
// log the failure once a second for ever. The "IR RECV" thread is the only caller.
static bool g_ir_node_missing = false;

int Kel_Driver_GetIRCode(uint8_t* stream) {
    int fd = board_open(kIrNode, O_RDWR);
    if (fd < 0) {
        if (!g_ir_node_missing) KEL_ERROR("Cann't open /dev/misc/irdev\n");
        g_ir_node_missing = true;
        return -1;
    }
    g_ir_node_missing = false;
    board_ioctl(fd, IRDEV_IOCTL_RECV_ON, 0);
    // The driver answers 0 for a record: any result that is not an error is one.
    ssize_t n = board_read(fd, stream, IR_STREAM_SIZE);
    board_ioctl(fd, IRDEV_IOCTL_RECV_OFF, 0);
    board_close(fd);
    if (n < 0) {
        Kel_Printf(LOG_INFO, "Wait ir stream timeout\n");
        return 1;
    }
    return 0;
}

int Kel_Driver_IRSetLearnMode(int on) {
    int fd = board_open(kIrNode, O_RDWR);
    if (fd < 0) {
        KEL_ERROR("Can't open /dev/misc/irdev\n");
        return -1;
    }
    board_ioctl(fd, on ? IRDEV_IOCTL_LEARN_ON : IRDEV_IOCTL_LEARN_OFF, 0);
    board_close(fd);
    return 0;
}

// Key frames of the box's own remote: 32 bits, least significant first, each a burst followed by a
// pause, timed from the start of one burst to the start of the next (microseconds).
namespace {
constexpr int kFrameBits = 32;
constexpr int64_t kPeriod0 = 1125, kPeriod1 = 2250;  // the nominal periods of bits 0 and 1
constexpr uint32_t kRemoteAddress = 0xED00;          // address bytes 0x00, 0xED, received first
constexpr int kAddressTolerance = 2;                 // bits

// Microseconds field of edge stamp k.
int64_t stamp_us(const uint8_t* stream, int k) {
    return get_le32(stream + IR_STREAM_STAMP(k) + 4);
}

// The bit periods d[1..32] of a frame, late edges repaired: an edge that comes late stretches one
// period and shortens the next by as much, so the excess moves on to the next period.
void bit_periods(const uint8_t* stream, int64_t (&d)[kFrameBits + 1]) {
    for (int j = 1; j <= kFrameBits; j++) {
        int64_t later = stamp_us(stream, j + 1), earlier = stamp_us(stream, j);
        d[j] = later - earlier;
        if (later <= earlier) d[j] += 1000000;  // the microseconds wrapped into the next second
    }
    for (int j = 1; j <= kFrameBits - 1;) {
        int64_t nominal = d[j] >= 1301 && d[j] <= 1900   ? kPeriod0
                          : d[j] >= 2400 && d[j] <= 4500 ? kPeriod1
                                                         : 0;
        if (!nominal) {
            j++;
            continue;
        }
        d[j + 1] += d[j] - nominal;
        d[j] = nominal;
        j += 2;
    }
    int64_t& last = d[kFrameBits];  // no period follows the last to take its excess
    if (last >= 1501 && last <= 1899)
        last = kPeriod0;
    else if (last > 2599)
        last = kPeriod1;
}

uint32_t bit(uint32_t code, int b) {
    return code >> b & 1;
}
}  // namespace

int Kel_Driver_TranIRCode(const uint8_t* stream, uint32_t* key_out) {
    int64_t d[kFrameBits + 1];
    bit_periods(stream, d);
    uint32_t code = 0;
    int errors[kFrameBits], error_count = 0;
    uint32_t error_bits = 0;
    for (int j = 1; j <= kFrameBits; j++) {
        int b = j - 1;
        if (d[j] >= 1701 && d[j] <= 3000)
            code |= 1u << b;
        else if (d[j] < 200 || d[j] > 1550) {
            errors[error_count++] = b;
            error_bits |= 1u << b;
        }
    }
    Kel_Printf(LOG_INFO, "Raw IR Code: %#x\n", code);
    if (error_count > 0) {
        // The inverted command byte repairs the command byte and the other way round; an error in
        // the address or in the last bit ends the repairs.
        for (int i = 0; i < error_count && errors[i] >= 16 && errors[i] <= 30; i++) {
            int b = errors[i];
            int partner = b <= 23 ? b + 8 : b - 8;
            if (b <= 23 && (error_bits >> partner & 1)) {
                KEL_ERROR("IR Code Correct faild\n");
                return -5;
            }
            code = (code & ~(1u << b)) | (bit(code, partner) ^ 1) << b;
            Kel_Printf(LOG_INFO, "IR Code Correct successful\n");
        }
        Kel_Printf(LOG_INFO, "IR Code after Correct: %#x\n", code);
    }
    if (std::popcount((code & 0xFFFF) ^ kRemoteAddress) > kAddressTolerance) {
        KEL_ERROR("The Counter of control class code bit bigger than 2\n");
        return -2;
    }
    uint32_t command = code >> 16 & 0xFF, inverted = code >> 24;
    // Only a bit set in both copies fails: a bit read as 0 in both passes.
    if (command & inverted) {
        KEL_ERROR("IR Code Check bad\n");
        return -3;
    }
    *key_out = command;
    return 0;
}

// Learned streams: runs k = 0..126 in receiver samples, bursts at even k.
namespace {
constexpr int kLearnedRuns = IR_MAX_RUNS;
uint8_t* learned_run(uint8_t* stream, int k) {
    return stream + IR_STREAM_RUN(k + 1);
}
uint32_t run_at(uint8_t* stream, int k) {
    return get_le32(learned_run(stream, k));
}
void set_run(uint8_t* stream, int k, uint32_t v) {
    put_le32(learned_run(stream, k), v);
}
bool plausible(uint32_t run) {
    return run >= 13 && run <= 999;
}
bool glitch(uint32_t run) {
    return run >= 1 && run <= 12;
}
constexpr int kMaxGlitches = 5;
}  // namespace

int Kel_Driver_CheckIRLearnStream(uint8_t* stream) {
    int runs = 0, glitches = 0;
    for (int k = 0; k < kLearnedRuns - 1; k++) {
        uint32_t run = run_at(stream, k);
        if (plausible(run)) runs++;
        if (k % 2 == 0 && glitch(run)) glitches++;
    }
    if (glitches > kMaxGlitches) {
        KEL_ERROR("IR learn stream is bad\n");
        return -1;
    }
    // A short burst is noise inside a pause: the pause after it joins the pause before it.
    for (int k = 0; k <= kLearnedRuns - 3; k += 2) {
        if (!glitch(run_at(stream, k))) continue;
        if (k > 0) set_run(stream, k - 1, run_at(stream, k - 1) + run_at(stream, k + 1));
        memmove(learned_run(stream, k), learned_run(stream, k + 2), size_t(kLearnedRuns - k - 2) * 4);
        set_run(stream, kLearnedRuns - 2, 0);
        set_run(stream, kLearnedRuns - 1, 0);
    }
    return runs;
}
