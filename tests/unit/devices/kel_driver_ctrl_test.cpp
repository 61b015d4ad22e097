// Device-node control: the wrappers of dvsd over the board's LED, decoder-chip, tuner and watchdog
// nodes, down to the simulated drivers and chip registers.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "avchip/avchip_ioctl.h"
#include "board/board.h"
#include "board/board_dev.h"
#include "chips/decoder_chip.h"
#include "devices/board_devices.h"
#include "devices/kel_avchip.h"
#include "devices/kel_led.h"
#include "devices/kel_tuner.h"
#include "devices/kel_watchdog.h"
#include "devices/led.h"
#include "devices/tuner.h"
#include "devices/watchdog.h"
#include "kernel/kernel_sim.h"
#include "net/kel_server_state.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {

// Drives the device wrappers from above and checks them from below, by the commands, chip
// registers, tuner state and feed counts that the simulated drivers keep. The simulated devices
// live for the whole process, while the temporary board root is built anew for each test. State
// therefore leaks between tests unless it is put back: the fixture resets signals and LEDs, and a
// test that removes a node or module in this process restores it before it ends. Messages are
// captured as text, because part of what the wrappers report is what they print.
int reg(int r) {
    return decoder_chip_peek(uint8_t(r));
}

class DriverCtrl : public testing::Test {
  protected:
    // The Watchdog suite inherits this function, so the devices are started again for it in the
    // same process, and the start has to bear being repeated.
    static void SetUpTestSuite() { board_devices_start(); }

    void SetUp() override {
        // The input signals outlive a test, so all four are locked to PAL again here. Tests that
        // change one, such as input 4 without a signal, need no clean-up of their own.
        for (int input = 1; input <= 4; input++) decoder_chip_set_signal(input, true, DECODER_PAL);
        // Every LED dark, as the wrappers' table starts.
        for (int led = 0; led < 4; led++) Kel_Driver_SetLed_Dark(led);
        // Darkening the LEDs above sends commands too. Taking them here empties the record, so the
        // first check in a test sees just what that test caused.
        board_led_take_commands();
    }

    TempBoardRoot root_;
};

TEST_F(DriverCtrl, LocalNetworkLedLightsOnlyWhereTheBoardAllowsIt) {
    // The call returns 0 even though nothing is sent to the driver, so a caller can't tell from
    // the result whether the LED was lit.
    EXPECT_EQ(Kel_Driver_SetLed_Light(LED_LAN), 0);
    EXPECT_EQ(board_led_take_commands(), "");
    EXPECT_EQ(board_led_state(LED_LAN), BOARD_LED_OFF);

    // The file is empty: its presence alone permits the LAN LED.
    root_.write("/dvs/intranetOk", "");
    EXPECT_EQ(Kel_Driver_SetLed_Light(LED_LAN), 0);
    EXPECT_EQ(board_led_take_commands(), "0:1");
    EXPECT_EQ(board_led_state(LED_LAN), BOARD_LED_ON);
}

// The steps form one sequence, not independent cases: each expected string depends on the LED
// states left by the rows above. Inserting or reordering a row changes what later rows must
// expect.
TEST_F(DriverCtrl, LedCommandsFollowTheRules) {
    root_.write("/dvs/intranetOk", "");
    struct Step {
        int (*call)(int);
        int led;
        const char* commands;  // what the driver receives, "command:led"
    };
    // Commands as the rows show them: 0 light, 1 dark, 2 flash, 3 stop flashing. The LEDs are
    // power 0, LAN 1, internet 2 and activity 3, so "1:1 0:2" darkens LAN and then lights
    // internet. The LAN command is repeated even when that LED is already dark, while "3:" appears
    // before light or dark just when the LED was flashing.
    const Step steps[] = {
        {Kel_Driver_SetLed_Light, LED_LAN, "0:1"},
        {Kel_Driver_SetLed_Light, LED_INTERNET, "1:1 0:2"},  // the internet LED darkens the LAN LED
        {Kel_Driver_SetLed_Flash, LED_INTERNET, "1:1 2:2"},
        {Kel_Driver_SetLed_Flash, LED_INTERNET, "1:1 2:2"},      // flashing again is asked again
        {Kel_Driver_SetLed_Light, LED_INTERNET, "1:1 3:2 0:2"},  // a flashing LED stops flashing first
        {Kel_Driver_SetLed_Flash, LED_ACTIVITY, "2:3"},
        {Kel_Driver_SetLed_Dark, LED_ACTIVITY, "3:3 1:3"},
        {Kel_Driver_SetLed_Dark, LED_ACTIVITY, "1:3"},
        {Kel_Driver_SetLed_Flash, LED_POWER, "2:0"},
        {Kel_Driver_SetLed_FlashOff, LED_POWER, "3:0"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(s.led), 0);
        EXPECT_EQ(board_led_take_commands(), s.commands) << "LED " << s.led;
    }
    EXPECT_EQ(board_led_state(LED_INTERNET), BOARD_LED_ON);
    EXPECT_EQ(board_led_state(LED_LAN), BOARD_LED_OFF);
}

TEST_F(DriverCtrl, MissingLedNodeIsReportedAndLeavesTheTable) {
    board_unregister_device("/dev/misc/led");
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Driver_SetLed_Flash(LED_ACTIVITY), -1); });
    // The node is put back before the checks, because the last part of this test and the tests
    // after it need a working LED driver.
    board_led_start();
    // Searching backwards from position 0 can match just at the start, so this tests a prefix. The
    // text stops before the line number, which lets the wrapper's source move without breaking the
    // test.
    EXPECT_EQ(out.rfind("Cannot open /dev/misc/led\n>File     : src/app/kel_driver_ctrl\n"
                        ">Function : Kel_Driver_SetLed_Flash\n>Line     : ",
                        0),
              0u)
        << out;
    EXPECT_TRUE(out.ends_with("\n>Error    : Set led 3 flash error\n")) << out;
    // The failed flash is not remembered: lighting the LED needs no flash-off first.
    EXPECT_EQ(Kel_Driver_SetLed_Light(LED_ACTIVITY), 0);
    // Had the failed flash been stored as flashing, this would read "3:3 0:3".
    EXPECT_EQ(board_led_take_commands(), "0:3");
}

TEST_F(DriverCtrl, SignalOfTheTwoSourcesIsReadFromDecoderInputs3And4) {
    // Source 1 follows decoder input 3 and source 2 follows input 4, as the changes below show one
    // at a time.
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(1), 1);
    decoder_chip_set_signal(3, false, DECODER_PAL);
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(1), 0);
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(2), 1);
    decoder_chip_set_signal(3, true, DECODER_NTSC);
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(1), 1);
    decoder_chip_set_signal(4, false, DECODER_PAL);
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(2), 0);
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(4), 0);
    EXPECT_EQ(kv_avchip_get_status1(4), 0x80);
    EXPECT_EQ(kv_avchip_get_status1(3), 0x48);
    // An input the driver refuses reads as no signal, never as a locked one.
    for (int input : {0, 5, 200}) {
        // 255 is the wrapper's failure value, distinct from the 0x80 that input 4 gives above when
        // it merely has no signal.
        EXPECT_EQ(kv_avchip_get_status1(input), 255) << input;
        EXPECT_EQ(Kel_Driver_GetIsHaveSignal(input), 0) << input;
    }
}

TEST_F(DriverCtrl, ModeIsTheDetectedStandardOfTheSource) {
    int standard = -1;
    decoder_chip_set_signal(3, true, DECODER_NTSC);
    ASSERT_EQ(Kel_Driver_GetMode(1, &standard), 0);
    // The standards are numbered 0 for PAL and 1 for NTSC here.
    EXPECT_EQ(standard, 1);
    ASSERT_EQ(Kel_Driver_GetMode(2, &standard), 0);
    EXPECT_EQ(standard, 0);
    // Without a signal the driver reports the tuner's colour system, NTSC.
    decoder_chip_set_signal(4, false, DECODER_PAL);
    ASSERT_EQ(Kel_Driver_GetMode(2, &standard), 0);
    EXPECT_EQ(standard, 1);
    // A value that is no standard: if it is still 7 after the refused source 0, the wrapper left
    // the caller's variable alone on failure.
    standard = 7;
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_Driver_GetMode(0, &standard), -1); });
    EXPECT_NE(out.find(">Function : Kel_Driver_GetMode\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">Error    : Get current source mode error\n"), std::string::npos) << out;
    EXPECT_EQ(standard, 7);
}

// A node that answers the standard detection with a fixed code.
class FixedCodeChip : public BoardDevice {
  public:
    uint8_t code = 0;
    // The request number is ignored, so every ioctl succeeds with the same code. The argument
    // carries the address of the caller's structure, and just its value field is written.
    long ioctl(BoardFile&, unsigned long, unsigned long arg) override {
        reinterpret_cast<AvchipArg*>(arg)->value = code;
        return 0;
    }
};

TEST_F(DriverCtrl, ModeCodesMapToPalNtscOrNone) {
    FixedCodeChip chip;
    board_register_device("/dev/misc/avchipdev", &chip);
    // The pairs fit a decision on the top three bits: 0x9F and 0x80 both reduce to 0x80 and give
    // NTSC, 0xDF and 0xC0 reduce to 0xC0 and give PAL. 0x00 gives 2, no standard, while 0x40 and
    // 0xE1 are errors.
    const std::pair<int, int> cases[] = {{0x9F, 1}, {0x80, 1},  {0xDF, 0}, {0xC0, 0},
                                         {0x00, 2}, {0x40, -1}, {0xE1, -1}};
    for (auto [code, expected] : cases) {
        chip.code = uint8_t(code);
        int standard = 9;
        int rc = 0;
        CaptureOutput([&] { rc = Kel_Driver_GetMode(1, &standard); });
        // Failures here don't leave the test, so a wrong case still reaches the module reload
        // below.
        EXPECT_EQ(rc, expected < 0 ? -1 : 0) << code;
        EXPECT_EQ(standard, expected < 0 ? 9 : expected) << code;
    }
    // The real driver comes back with a reload, which takes the node from the stand-in.
    ASSERT_EQ(kernel_rmmod("avchip"), 0);
    ASSERT_EQ(kernel_insmod("avchip", {}), 0);
}

TEST_F(DriverCtrl, PictureAndStandardSettersReachTheSourcesInput) {
    struct Case {
        int (*set)(int, int);
        int input, value, reg, expected;
    };
    // Source 1 is programmed through registers 0x2x and source 2 through 0x3x, at the same low
    // digit. Brightness is a signed byte: 100 gives 0x7F (+127), 0 gives 0x81 (-127), and 300 and
    // -5 are held at those ends. Contrast 49 gives 98 and 356 stops at 255. Saturation has two
    // rows because one call sets both 0x24 and 0x25.
    const Case cases[] = {
        {Kel_Driver_SetBright, 1, 100, 0x21, 0x7F}, {Kel_Driver_SetBright, 2, 0, 0x31, 0x81},
        {Kel_Driver_SetBright, 2, 300, 0x31, 0x7F}, {Kel_Driver_SetBright, 1, -5, 0x21, 0x81},
        {Kel_Driver_SetContrast, 1, 49, 0x22, 98},  {Kel_Driver_SetContrast, 2, 356, 0x32, 255},
        {Kel_Driver_SetHue, 2, 50, 0x36, 0},        {Kel_Driver_SetSat, 1, 100, 0x24, 255},
        {Kel_Driver_SetSat, 1, 100, 0x25, 255},     {Kel_Driver_SetMode, 1, 192, 0x27, 0x12},
        {Kel_Driver_SetMode, 2, 128, 0x37, 0x02},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(c.input, c.value), 0);
        EXPECT_EQ(reg(c.reg), c.expected) << "input " << c.input << " value " << c.value;
    }
}

TEST_F(DriverCtrl, VolumeIsRememberedInLastAudio) {
    // No volume has been stored in this fresh root yet, which reads as -1.
    EXPECT_EQ(Audio_GetLast(), -1);
    ASSERT_EQ(audio_inport(AUDIO_PORT_CV), 0);
    EXPECT_EQ(reg(0xDC), 0x1B);
    ASSERT_EQ(Kel_Driver_AudioAdjust(25), 0);
    EXPECT_EQ(root_.read("/dvs/lastAudio"), "25");
    EXPECT_EQ(Audio_GetLast(), 25);
    EXPECT_EQ(reg(0xDE) & 0x0F, 7);
    // Bit 0x20 of register 0xCE is the mute bit: clear after a volume is set, set by the mute call
    // below.
    EXPECT_EQ(reg(0xCE) & 0x20, 0);

    ASSERT_EQ(Kel_Driver_AudioMute(), 0);
    EXPECT_EQ(reg(0xCE) & 0x20, 0x20);
    // A volume that does not fit the driver's byte changes nothing: -1 would be the loudest.
    for (int bad : {-1, 256}) {
        std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_Driver_AudioAdjust(bad), -1); });
        EXPECT_NE(out.find("out of range"), std::string::npos) << out;
    }
    EXPECT_EQ(root_.read("/dvs/lastAudio"), "25");
    // The chip is still muted, so a refused volume is stopped before it touches the hardware as
    // well as the file.
    EXPECT_EQ(reg(0xCE) & 0x20, 0x20);
    // A save that cannot be written (a full disk) keeps the volume stored before.
    WithFileSizeLimit(0, [] { EXPECT_EQ(Kel_Driver_AudioAdjust(30), 0); });
    EXPECT_EQ(root_.read("/dvs/lastAudio"), "25");
    // The lower-level call changes the chip without storing anything: the register moves to 1, yet
    // the remembered volume stays 25. Going through Kel_Driver_AudioAdjust is what makes a volume
    // last.
    ASSERT_EQ(kv_avchip_audio_adjust(4), 0);
    EXPECT_EQ(reg(0xDE) & 0x0F, 1);
    EXPECT_EQ(Audio_GetLast(), 25);
}

TEST_F(DriverCtrl, OutputModeAndStandard) {
    ASSERT_EQ(Kel_Driver_SetOutMode(18), 0);
    EXPECT_EQ(reg(0x41), 0xD4);
    // The output standard is numbered the other way round from Kel_Driver_GetMode: mode 18 reads
    // as 1, and the NTSC mode 19 as 0.
    EXPECT_EQ(Kel_Driver_GetOutStand(), 1);
    ASSERT_EQ(Kel_Driver_SetOutMode(19), 0);
    EXPECT_EQ(Kel_Driver_GetOutStand(), 0);
    // Mode 18 is set first so that the register holds 0xD4, and the 0x40 below must come from the
    // call with 0.
    ASSERT_EQ(kv_avchip_set_out_mode(18), 0);
    ASSERT_EQ(kv_avchip_set_out_mode(0), 0);  // anything but 18 is NTSC
    EXPECT_EQ(reg(0x41), 0x40);
    // A non-zero value is planted so that the zero read afterwards proves that opening the output
    // cleared the register.
    decoder_chip_write(0x4B, 0x30);
    ASSERT_EQ(Kel_Driver_OpenOutPut(), 0);
    EXPECT_EQ(reg(0x4B), 0x00);
}

TEST_F(DriverCtrl, MissingDecoderNodeGivesEachWrappersFailureValue) {
    ASSERT_EQ(kernel_rmmod("avchip"), 0);
    int standard = 5;
    uint8_t status = 0;
    std::string out = CaptureOutput([&] {
        EXPECT_EQ(Kel_Driver_SetBright(1, 50), -1);
        EXPECT_EQ(Kel_Driver_SetMode(1, 128), -1);
        EXPECT_EQ(kv_avchip_get_status1(3), 255);
        EXPECT_EQ(Kel_Driver_GetIsHaveSignal(1), 0);
        EXPECT_EQ(Kel_Driver_GetOutStand(), 255);
        EXPECT_EQ(Kel_Driver_OpenOutPut(), -1);
        EXPECT_EQ(Kel_Driver_AudioAdjust(10), -1);
        EXPECT_EQ(Kel_Driver_AudioMute(), -1);
        EXPECT_EQ(Kel_Driver_SetOutMode(18), -1);
        EXPECT_EQ(audio_inport(3), -1);
        EXPECT_EQ(Kel_Driver_GetMode(1, &standard), -1);
        // The tuner has its own node, so this call still works and adds no message to the count
        // below.
        EXPECT_EQ(Kel_Driver_GetIFStatus(0, &status), 0);
    });
    ASSERT_EQ(kernel_insmod("avchip", {}), 0);
    std::string line = "Cannot open /dev/misc/avchip\n";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) count++;
    // One message for each of the eleven decoder calls above; the twelfth call goes to the tuner.
    EXPECT_EQ(count, 11u) << out;
    EXPECT_NE(out.find(">Function : Kel_Driver_GetMode\n"), std::string::npos);
    EXPECT_NE(out.find(">Error    : Get current source mode error\n"), std::string::npos);
    EXPECT_EQ(standard, 5);
    // A volume the chip never received is not stored.
    EXPECT_FALSE(std::filesystem::exists(root_.path("/dvs/lastAudio")));
    EXPECT_NE(status, 255);  // the tuner node is still there
}

TEST_F(DriverCtrl, TunersAreTunedAndReadByNumber) {
    ASSERT_EQ(Kel_Driver_SetFreq(0, 884), 0);
    ASSERT_EQ(Kel_Driver_SetFreq(1, 2000), 0);
    EXPECT_EQ(board_tuner_frequency(0), 884);
    EXPECT_EQ(board_tuner_frequency(1), 2000);
    ASSERT_EQ(Kel_Driver_SetFreq(5, 1076), 0);  // any tuner but 0 is tuner 1
    EXPECT_EQ(board_tuner_frequency(1), 1076);

    // Lock in bit 6; AFC in bits 1..4, the carrier's offset as a 4-bit two's complement value.
    const std::pair<int, int> readings[] = {
        {884, 0x40}, {874, 0x40 | (5 << 1)}, {890, 0x40 | (13 << 1)}, {950, 0}};
    for (auto [freq, expected] : readings) {
        ASSERT_EQ(Kel_Driver_SetFreq(0, freq), 0);
        uint8_t status = 0;
        EXPECT_EQ(Kel_Driver_GetIFStatus(0, &status), 0);
        EXPECT_EQ(status, expected) << freq;
    }
    uint8_t status = 0;
    EXPECT_EQ(Kel_Driver_GetIFStatus(7, &status), 0);
    EXPECT_EQ(status, 0x40);  // tuner 1 sits on a carrier
}

TEST_F(DriverCtrl, TunerReInitTakesTheStoredCountry) {
    root_.write("/dvs/config_chn.ini", "[tv]\ncountry                        = 16\n");
    // The file must be loaded before the re-init, which takes the country from the stored
    // configuration.
    ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
    ASSERT_EQ(Kel_Driver_TunerReInit(), 0);
    EXPECT_EQ(board_tuner_country(), 16);

    ASSERT_EQ(kernel_rmmod("tuner"), 0);
    uint8_t status = 0;
    std::string out = CaptureOutput([&] {
        EXPECT_EQ(Kel_Driver_TunerReInit(), -1);
        EXPECT_EQ(Kel_Driver_SetFreq(0, 884), -1);
        // Without the node this still returns 0; the failure shows in the status, which becomes
        // 255 as checked below. Callers have to look at the status, not at the result.
        EXPECT_EQ(Kel_Driver_GetIFStatus(0, &status), 0);
    });
    ASSERT_EQ(kernel_insmod("tuner", {}), 0);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(out, "Cannot open /dev/misc/tuner\nCannot open /dev/misc/tuner\nCannot open /dev/misc/tuner\n");
}

TEST_F(DriverCtrl, CountryChangeReloadsTheSimulatedModulesThroughTheBoardTools) {
    // The board tools' log is read back from this directory further down.
    std::filesystem::create_directories(root_.path("/run"));
    ASSERT_EQ(Kel_Driver_SetFreq(0, 884), 0);
    // Frequency and brightness are set to non-zero values so that the zeros found after the reload
    // show that the modules really started afresh.
    ASSERT_EQ(Kel_Driver_SetBright(1, 90), 0);
    std::string out = CaptureOutput([] {
        EXPECT_EQ(board_system("/sbin/rmmod avchip.ko"), 0);
        EXPECT_EQ(board_open("/dev/misc/avchipdev", O_RDONLY), -1);
        EXPECT_EQ(board_system("/sbin/rmmod tuner.ko"), 0);
        EXPECT_EQ(board_tuner_country(), -1);
        EXPECT_EQ(board_system("/sbin/insmod /driver/tuner.ko gCountry=7"), 0);
        EXPECT_EQ(board_system("/sbin/insmod /driver/avchip.ko"), 0);
        EXPECT_EQ(board_system("/sbin/insmod /driver/avchip.ko"), 1);
        // The tuner module is already loaded, so this attempt fails and the country stays 7.
        EXPECT_EQ(board_system("/sbin/insmod /driver/tuner.ko gCountry=45"), 1);
    });
    EXPECT_EQ(root_.read("/run/commands.log"),
              "/sbin/rmmod avchip.ko\tstatus 0\n"
              "/sbin/rmmod tuner.ko\tstatus 0\n"
              "/sbin/insmod /driver/tuner.ko gCountry=7\tstatus 0\n"
              "/sbin/insmod /driver/avchip.ko\tstatus 0\n"
              "/sbin/insmod /driver/avchip.ko\tstatus 1\n"
              "/sbin/insmod /driver/tuner.ko gCountry=45\tstatus 1\n");
    EXPECT_NE(out.find("insmod: cannot insert '/driver/avchip.ko': File exists\n"), std::string::npos) << out;
    EXPECT_EQ(board_tuner_country(), 7);
    EXPECT_EQ(board_tuner_frequency(0), 0);
    EXPECT_EQ(reg(0x21), 0x00);  // the reloaded module programmed the chip afresh
    EXPECT_EQ(Kel_Driver_GetIsHaveSignal(1), 1);

    // Without a country the module takes its own default again.
    ASSERT_EQ(board_system("/sbin/rmmod tuner.ko"), 0);
    ASSERT_EQ(board_system("/sbin/insmod /driver/tuner.ko"), 0);
    EXPECT_EQ(board_tuner_country(), 39);
}

class Watchdog : public DriverCtrl {
  protected:
    void SetUp() override {
        // The base set-up must be called by hand, since this override replaces it; without it the
        // signals and LEDs would keep the last test's state.
        DriverCtrl::SetUp();
        fd_ = board_open("/dev/misc/ipcamera_wdt", O_WRONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { board_close(fd_); }
    int fd_ = -1;
};

TEST_F(Watchdog, IsFedOnlyWhileTheStreamProgressCounterMoves) {
    uint64_t last_seen = 0;
    unsigned long long feeds = board_watchdog_feeds();
    // The counter is compared with the last value seen, which starts at 0, so the first two zeros
    // feed nothing. The jump from 6 to 9 gives one feed, not three.
    const std::pair<uint64_t, int> checks[] = {{0, 0}, {0, 0}, {5, 1}, {5, 0},
                                               {5, 0}, {5, 0}, {6, 1}, {9, 1}};
    for (auto [progress, fed] : checks) {
        g_dvs_server.stream_progress = progress;
        EXPECT_EQ(kv_wtd_feed_if_moved(fd_, &last_seen), fed) << progress;
        feeds += fed;
        EXPECT_EQ(board_watchdog_feeds(), feeds) << progress;
    }
    EXPECT_EQ(last_seen, 9u);
    // The counter is global to the process, so it is put back for the tests that follow.
    g_dvs_server.stream_progress = 0;
}

TEST_F(Watchdog, TimeoutIsReadAndSet) {
    int timeout = 0;
    ASSERT_EQ(kv_wtd_set_timeout(fd_, 60), 0);
    ASSERT_EQ(kv_wtd_get_timeout(fd_, &timeout), 0);
    EXPECT_EQ(timeout, 60);
    // A timeout of 0 is refused, and the 60 seconds set before stay in force.
    std::string out = CaptureOutput([&] { EXPECT_EQ(kv_wtd_set_timeout(fd_, 0), -1); });
    EXPECT_EQ(out, "error :ioctl watchdog!!!\n");
    ASSERT_EQ(kv_wtd_get_timeout(fd_, &timeout), 0);
    EXPECT_EQ(timeout, 60);
}

TEST_F(Watchdog, ExpiryIsLoggedWhileResetsAreOff) {
    // This has to come before the one-second timeout: with resets on, the expiry would end the
    // test program itself.
    board_watchdog_enable_resets(false);
    ASSERT_EQ(kv_wtd_set_timeout(fd_, 1), 0);
    // Looked at every second, for as long as a busy machine may take to run the counter.
    std::string out;
    for (int i = 0; i < 30 && out.find("watchdog reset\n") == std::string::npos; i++)
        out += CaptureOutput([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    // The long timeout is restored before resets are enabled again. In the other order the
    // one-second counter could expire in between and end the whole run.
    ASSERT_EQ(kv_wtd_set_timeout(fd_, 60), 0);
    EXPECT_NE(out.find("watchdog reset\n"), std::string::npos);
    board_watchdog_enable_resets(true);
}

TEST_F(Watchdog, ExpiryEndsTheProgramLikeAHardwareResetWhenResetsAreOn) {
    // The threadsafe style starts the test program anew for the child, which runs this set-up
    // again and has its own watchdog. A plain fork would copy just the calling thread, and the
    // countdown goes on while that thread sleeps.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            board_watchdog_enable_resets(true);
            kv_wtd_set_timeout(fd_, 1);
            sleep(30);
        },
        testing::ExitedWithCode(kBoardWatchdogResetStatus), "");
}

TEST_F(DriverCtrl, WatchdogThreadEndsTheProgramWithoutItsNode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The node is removed inside the child process, so the parent keeps its watchdog and nothing
    // has to be restored.
    EXPECT_EXIT(
        {
            board_unregister_device("/dev/misc/ipcamera_wdt");
            kv_wtd_proc(nullptr);
        },
        testing::ExitedWithCode(1), "watchdog: No such file or directory");
}

}  // namespace
