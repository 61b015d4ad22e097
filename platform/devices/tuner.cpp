// Tuner driver of the board.
#include "devices/tuner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "board/board_control.h"
#include "board/board_dev.h"
#include "kernel/kernel_sim.h"

namespace {

constexpr int kDefaultCountry = 39;  // what the module takes without gCountry
constexpr int kCountries = 45;
// The stations the simulated cable carries, by the country the module is set for: picture carriers
// in 1/16 MHz of three or four channels of that country's cable plan. Countries that share a plan
// share its stations.
using Stations = std::vector<int32_t>;
const Stations kNtscM = {884, 1076, 2804, 3476};  // channels 2, 4, 7 and 23
const Stations kStd = {883, 3139, 8051, 2131};    // channels 3, 8, 25 and 75
const Stations kCcir = {884, 3252, 8308, 1796};   // channels 3, 9, 27 and 72
const Stations kStdOirt = {2803, 8691, 3699};     // channels 6, 30 and 81
const Stations kIreland = {732, 2932, 9844};      // channels 1, 5 and 39
const Stations kUk = {1908, 7540, 10612};         // channels 3, 21 and 45
const Stations kStations[kCountries] = {
    kNtscM,
    {1028, 2916, 8660},
    kStd,
    kNtscM,
    kStd,
    kNtscM,
    kNtscM,
    kStd,
    kNtscM,
    kStdOirt,  // 0..9
    {796, 3060, 2132},
    kStd,
    kCcir,
    kStd,
    {892, 2944, 9972},
    kStd,
    kUk,
    kStd,
    kCcir,
    kStd,  // 10..19
    kIreland,
    kCcir,
    {996, 3076, 9076},
    {1460, 2836, 4244},
    kNtscM,
    kCcir,
    kStd,
    {884, 3252, 9332},  // 20..27
    {884, 3252, 8308},
    kNtscM,
    {796, 3188, 2692},
    kStd,
    kStd,
    {1236, 2036, 7668},
    kIreland,  // 28..34
    kStd,
    kStd,
    kStd,
    kCcir,
    kNtscM,
    kStd,
    kCcir,
    kUk,
    kNtscM,
    kNtscM,  // 35..44
};
constexpr int kLockRange = 24;  // 1.5 MHz either side of a carrier
// The band the tuner covers, 40 to 910 MHz: the lowest carrier of the channel plans up to beyond
// the sweep's default end (902.125 MHz).
constexpr int32_t kBandLow = 640, kBandHigh = 14560;
constexpr uint8_t kLock = 0x40;

bool parse_country(const char* text, int* country) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v >= kCountries) return false;
    *country = int(v);
    return true;
}

// Near a carrier the AFC reads half the carrier's offset, so a sweep that follows it closes in
// from either side without overshooting; on the carrier it reads 0.
uint8_t status_at(int country, int32_t freq) {
    if (country < 0 || freq == 0) return 0;
    for (int32_t carrier : kStations[country]) {
        int64_t offset = int64_t(carrier) - freq;
        if (std::abs(offset) > kLockRange) continue;
        int afc = std::clamp(int(offset / 2), -8, 7);
        return uint8_t(kLock | ((afc & 0x0F) << 1));
    }
    return 0;
}

class TunerDriver : public BoardDevice {
  public:
    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override {
        if (arg < 4096) return -EFAULT;
        std::scoped_lock l(lock_);
        switch (cmd) {
            case 0:
            case 128: {
                int32_t freq;
                memcpy(&freq, reinterpret_cast<const void*>(arg), 4);
                // Outside the band the synthesizer holds no station: the tuner is off, as for 0.
                bool in_band = freq == 0 || (freq >= kBandLow && freq <= kBandHigh);
                freq_[cmd == 0 ? 0 : 1] = in_band ? freq : 0;
                return in_band ? 0 : -EINVAL;
            }
            case 1:
            case 129:
                *reinterpret_cast<uint8_t*>(arg) = status_at(country_, freq_[cmd == 1 ? 0 : 1]);
                return 0;
            case 255: {
                int32_t country;
                memcpy(&country, reinterpret_cast<const void*>(arg), 4);
                if (country < 0 || country >= kCountries) return -EINVAL;
                country_ = country;
                return 0;
            }
        }
        return -ENOTTY;
    }

    // The module's parameter, taken by the next load.
    int param(const std::string& key, const std::string& value) {
        std::scoped_lock l(lock_);
        if (key != "gCountry") return -EINVAL;
        return parse_country(value.c_str(), &next_country_) ? 0 : -EINVAL;
    }

    void load() {
        {
            std::scoped_lock l(lock_);
            country_ = std::exchange(next_country_, kDefaultCountry);
            freq_[0] = freq_[1] = 0;
        }
        board_register_device("/dev/misc/tunerdev", this);
    }

    void unload() {
        board_unregister_device("/dev/misc/tunerdev");
        std::scoped_lock l(lock_);
        country_ = -1;
    }

    int country() {
        std::scoped_lock l(lock_);
        return country_;
    }

    int frequency(int tuner) {
        std::scoped_lock l(lock_);
        return tuner == 0 || tuner == 1 ? freq_[tuner] : 0;
    }

    uint8_t status(int tuner) {
        std::scoped_lock l(lock_);
        return tuner == 0 || tuner == 1 ? status_at(country_, freq_[tuner]) : 0;
    }

  private:
    std::mutex lock_;  // guards everything below
    int country_ = -1;
    int next_country_ = kDefaultCountry;
    int32_t freq_[2] = {};
};

TunerDriver g_tuner;

int tuner_verb(const std::vector<std::string>&, std::string& reply) {
    int country = board_tuner_country();
    if (country < 0) {
        reply = "tuner.ko not loaded\n";
        return 0;
    }
    reply = "country " + std::to_string(country) + "\nstations";
    for (int32_t carrier : kStations[country]) reply += " " + std::to_string(carrier);
    reply += "\n";
    for (int t = 0; t < 2; t++) {
        int freq = board_tuner_frequency(t);
        uint8_t status = g_tuner.status(t);
        int afc = (status >> 1) & 0x0F;
        reply += "tuner " + std::to_string(t) + " freq " + std::to_string(freq) + " lock " +
                 ((status & kLock) ? "1" : "0") + " afc " + std::to_string(afc) + "\n";
    }
    return 0;
}

}  // namespace

int board_tuner_country() {
    return g_tuner.country();
}

int board_tuner_frequency(int tuner) {
    return g_tuner.frequency(tuner);
}

bool board_tuner_on_station(int tuner) {
    return (g_tuner.status(tuner) & kLock) != 0;
}

std::vector<int32_t> board_tuner_stations(int country) {
    return country >= 0 && country < kCountries ? kStations[country] : std::vector<int32_t>{};
}

void board_tuner_start() {
    kernel_module_add(
        {"tuner",
         [] {
             g_tuner.load();
             return 0;
         },
         [] { g_tuner.unload(); },
         [](const std::string& key, const std::string& value) { return g_tuner.param(key, value); }});
    board_control_register("tuner", "tuner   (country, and per tuner frequency in 1/16 MHz, lock and AFC)",
                           tuner_verb);
}
