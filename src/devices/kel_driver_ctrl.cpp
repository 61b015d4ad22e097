// Device-node control: LEDs, decoder chip, tuners and the hardware watchdog.
#include <fcntl.h>
#include <linux/watchdog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "board/board.h"
#include "board/board_dev.h"
#include "kel_dev.h"
#include "kel_net.h"
#include "kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_driver_ctrl";

static constexpr const char* kLedNode = "/dev/misc/led";
static constexpr const char* kAvchipNode = "/dev/misc/avchipdev";
static constexpr const char* kTunerNode = "/dev/misc/tunerdev";
static constexpr const char* kWatchdogNode = "/dev/misc/ipcamera_wdt";

static constexpr int kDefaultCountry = 39;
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
static LedEntry g_led_state[] = {{LED_POWER, LED_OFF}, {LED_LAN, LED_OFF}, {LED_INTERNET, LED_OFF},
                                 {LED_ACTIVITY, LED_OFF}};

static LedEntry* led_entry(int led) {
    for (LedEntry& e : g_led_state)
        if ((e.id & 0xFF) == led) return &e;
    return nullptr;
}

static bool led_flashing(int led) {
    LedEntry* e = led_entry(led);
    return e && e->state.load() == LED_FLASHING;
}

static int led_command(int led, unsigned long cmd, LedState after, const char* func, int line, const char* what) {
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

int Kel_Driver_SetLed_FlashOff(int led) { return led_command(led, 3, LED_OFF, __func__, __LINE__, "flash off"); }

// ---- Decoder chip

static std::optional<int> avchip_call(unsigned long cmd, void* arg) {
    return device_call(kAvchipNode, "Cannot open /dev/misc/avchip", cmd, arg);
}

// Sources 0 and 1 are decoder inputs 3 and 4.
static uint8_t decoder_input(int input) { return uint8_t(input == 1 ? 3 : input == 2 ? 4 : input); }

static int avchip_set(unsigned long cmd, int input, int value) {
    AvchipArg arg{};
    arg.input = decoder_input(input);
    arg.value = uint8_t(value);
    return avchip_call(cmd, &arg) ? 0 : -1;
}

// The driver's byte would turn 256 into 0 and -1 into 255.
static int picture_value(int value) { return std::clamp(value, 0, 100); }

int Kel_Driver_GetMode(int input, int* standard_out) {
    AvchipArg arg{};
    arg.input = decoder_input(input);
    std::optional<int> rc = avchip_call(AVCHIP_DETECT_STANDARD, &arg);
    int standard = -1;
    // A command the driver refused leaves no code to read.
    if (rc == 0) {
        if ((arg.value & 0xE0) == AVCHIP_NTSC) standard = 1;
        else if ((arg.value & 0xE0) == AVCHIP_PAL) standard = 0;
        else if (arg.value == 0) standard = 2;
    }
    if (standard < 0) {
        KEL_ERROR("Get current source mode error\n");
        return -1;
    }
    *standard_out = standard;
    return 0;
}

int Kel_Driver_SetBright(int input, int value) { return avchip_set(AVCHIP_SET_BRIGHTNESS, input, picture_value(value)); }
int Kel_Driver_SetHue(int input, int value) { return avchip_set(AVCHIP_SET_HUE, input, picture_value(value)); }
int Kel_Driver_SetContrast(int input, int value) { return avchip_set(AVCHIP_SET_CONTRAST, input, picture_value(value)); }
int Kel_Driver_SetSat(int input, int value) { return avchip_set(AVCHIP_SET_SATURATION, input, picture_value(value)); }
int Kel_Driver_SetMode(int input, int mode) { return avchip_set(AVCHIP_SET_STANDARD, input, mode); }

int kv_avchip_get_status1(int decoder_input) {
    AvchipArg arg{};
    arg.input = uint8_t(decoder_input);
    // A refused input must not read as a locked signal: it reads like a missing node.
    return avchip_call(AVCHIP_GET_STATUS, &arg) == 0 ? arg.value : 255;
}

int Kel_Driver_GetIsHaveSignal(int input) { return (kv_avchip_get_status1(decoder_input(input)) & 0x80) == 0 ? 1 : 0; }

int Kel_Driver_GetOutStand() {
    uint8_t pal = 0;
    return avchip_call(AVCHIP_GET_OUT_STANDARD, &pal) ? pal : 255;
}

int Kel_Driver_OpenOutPut() { return avchip_call(AVCHIP_OUTPUT_ON, nullptr) ? 0 : -1; }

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
    if (FILE* f = fopen(board_path("/dvs/lastAudio").c_str(), "w")) {
        fprintf(f, "%d", volume);
        fclose(f);
    }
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

int Kel_Driver_AudioMute() { return avchip_call(AVCHIP_MUTE, nullptr) ? 0 : -1; }

int kv_avchip_set_out_mode(int mode) {
    return avchip_call(mode == AVCHIP_OUT_PAL ? AVCHIP_OUT_PAL : AVCHIP_OUT_NTSC, nullptr) ? 0 : -1;
}

int Kel_Driver_SetOutMode(int mode) { return kv_avchip_set_out_mode(mode); }

int audio_inport(int port) {
    uint8_t record[4] = {uint8_t(port)};  // the driver takes four bytes, the port in the first
    return avchip_call(AVCHIP_SET_AUDIO_PORT, record) ? 0 : -1;
}

// ---- Tuners

static std::optional<int> tuner_call(unsigned long cmd, void* arg) {
    return device_call(kTunerNode, "Cannot open /dev/misc/tuner", cmd, arg);
}

int Kel_Driver_SetFreq(int tuner, int freq) {
    int32_t f = freq;
    return tuner_call(tuner == 0 ? 0 : 128, &f) ? 0 : -1;
}

int Kel_Driver_GetIFStatus(int tuner, uint8_t* status_out) {
    uint8_t status = 0;
    *status_out = tuner_call(tuner == 0 ? 1 : 129, &status) ? status : 255;
    return 0;
}

int Kel_Driver_TunerReInit() {
    int32_t country = iniparser_getint(CONFIG_CHN_INI, "tv:country", kDefaultCountry);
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
        exit(1);
    }
    int timeout = 0;
    kv_wtd_get_timeout(fd, &timeout);
    printf("wdt's time out is %d\n", timeout);
    kv_wtd_set_timeout(fd, kWatchdogTimeout);
    kv_wtd_get_timeout(fd, &timeout);
    printf("wdt's time out is %d\n", timeout);
    // The first feed waits for the stream threads' first pass.
    uint64_t last_seen = 0;
    for (;;) {
        kv_wtd_feed_if_moved(fd, &last_seen);
        // Host time, not the board clock: a clock set backwards must not starve the watchdog.
        sleep(kWatchdogCheck);
    }
    return nullptr;
}
