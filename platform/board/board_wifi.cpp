// The USB Wi-Fi adapter of the simulated board and its site list.
#include "board/board_wifi.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "board/board_control.h"

// Keeps a list of made-up networks and lets the adapter's command-line tools act on it. The
// control verb fills, clears or lists the sites. The tool handlers answer only for rausb0, and a
// scan or survey fails until `ifconfig rausb0 up` has set the adapter flag, which nothing here
// clears again. A survey then turns the current list into text and writes it to a file under the
// board root. One mutex covers both the list and the flag.
static std::mutex g_wifi_lock;              // guards g_sites and g_adapter_up
static std::vector<BoardWifiSite> g_sites;  // in the order added
static bool g_adapter_up = false;           // `ifconfig rausb0 up` ran

static const std::string kWifiUsage =
    "wifi | wifi add SIGNAL ENCRYPTION AUTH TYPE NAME... | wifi clear   (networks the Wi-Fi adapter finds)";

// Takes g_wifi_lock itself, so a caller must not hold it: the mutex is not recursive.
std::string board_wifi_survey() {
    std::scoped_lock l(g_wifi_lock);
    std::string out = "rausb0    get_site_survey:\n";
    out += "No  Signal  SSID                             BSSID              Security   Auth     NT\n";
    int n = 0;
    for (const BoardWifiSite& site : g_sites) {
        // Large enough because survey_word caps each of the four texts at 64 bytes. The line
        // number supplies the last two address bytes: network 300 ends in 01:2c.
        char line[512];
        n++;
        // The hardware address follows the name after blanks; it is the first colon of the line
        // unless the name has one.
        snprintf(line, sizeof line, "%d -%d %-32s 00:1c:10:5a:%02x:%02x %s %s %s\n", n, site.signal,
                 site.name.c_str(), (n >> 8) & 0xFF, n & 0xFF, site.encryption.c_str(), site.auth.c_str(),
                 site.type.c_str());
        out += line;
    }
    return out + "\n";
}

// A word of a survey line: one line, printable, no more than a line can carry.
static bool survey_word(const std::string& word, bool may_hold_blanks) {
    if (word.empty() || word.size() > 64) return false;
    // The unsigned type lets UTF-8 bytes above 0x7F pass; as signed chars they would compare below
    // 0x20 and be refused.
    for (unsigned char c : word) {
        if (c < 0x20 || c == 0x7F || (c == ' ' && !may_hold_blanks)) return false;
    }
    return true;
}

static int wifi_verb(const std::vector<std::string>& args, std::string& reply) {
    std::scoped_lock l(g_wifi_lock);
    if (args.size() == 1 && args[0] == "clear") {
        g_sites.clear();
        return 0;
    }
    if (!args.empty() && args[0] == "add") {
        BoardWifiSite site{};
        std::string name;
        // The words from the sixth on form the name, joined by single blanks: "My" "Net" becomes
        // "My Net".
        for (size_t i = 5; i < args.size(); i++) name += (i > 5 ? " " : "") + args[i];
        char* end = nullptr;
        // With too few words nothing is parsed and end stays null. "45x" stops at the x and is
        // refused too.
        long signal = args.size() >= 6 ? strtol(args[1].c_str(), &end, 10) : -1;
        bool ok = args.size() >= 6 && end && *end == '\0' && !args[1].empty() && signal >= 0 &&
                  signal <= 100 && survey_word(args[2], true) && survey_word(args[3], false) &&
                  survey_word(args[4], false) && survey_word(name, true);
        if (!ok) return reply = "usage: " + kWifiUsage + "\n", 1;
        g_sites.push_back({int(signal), args[2], args[3], args[4], name});
        return 0;
    }
    if (!args.empty()) return reply = "usage: " + kWifiUsage + "\n", 1;
    for (const BoardWifiSite& site : g_sites)
        reply += std::to_string(site.signal) + "\t" + site.encryption + "\t" + site.auth + "\t" + site.type +
                 "\t" + site.name + "\n";
    return 0;
}

static int ifconfig_tool(const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1] != "rausb0" || words[2] != "up") return 1;
    std::scoped_lock l(g_wifi_lock);
    g_adapter_up = true;
    return 0;
}

static int iwlist_tool(const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1] != "rausb0" || words[2] != "scan") return 1;
    std::scoped_lock l(g_wifi_lock);
    return g_adapter_up ? 0 : 1;
}

static int iwpriv_tool(const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1] != "rausb0" || words[2] != "get_site_survey") return 1;
    {
        // The lock is held for this check only, since board_wifi_survey locks again below.
        std::scoped_lock l(g_wifi_lock);
        if (!g_adapter_up) return 1;
    }
    // The error is not read here: without the folder the file cannot open, and the tool returns 1.
    std::error_code ec;
    std::filesystem::create_directories(board_path("/dvs/wifi"), ec);
    std::ofstream out(board_path("/dvs/wifi/wifilist"), std::ios::trunc);
    out << board_wifi_survey();
    return out ? 0 : 1;
}

void board_wifi_start() {
    board_control_register("wifi", kWifiUsage, wifi_verb);
    board_register_tool("ifconfig", ifconfig_tool);
    board_register_tool("iwlist", iwlist_tool);
    board_register_tool("iwpriv", iwpriv_tool);
}
