// relaymate's settings: its build of the store, the identity record's fields and the writes to
// /dvs/net_way.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fake_cms_server.h"
#include "fuzz_damage.h"
#include "kel_brix_dump.h"
#include "kel_brixtools.h"
#include "relay_settings_fuzz.h"
#include "system/kel_ini_table.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {
const char kNetWay[] =
    "\n[netconfig]\n"
    "enable_upnp                    = 1\n"
    "rand_port                      = 1\n"
    "rtsp_port                      = 554\n"
    "wcp_port                       = 5002\n"
    "avdt_port                      = 5001\n"
    "wcp_port1                      = 0\n"
    "avdt_port1                     = 0\n"
    "\n[proxy_cms]\n"
    "ishelped                       = No\n"
    "proxy_sn                       = 123456789012\n"
    "usrphone                       = 5550100\n"
    "route_usrname                  = admin\n"
    "route_usrpassword              = s3cret-pw\n"
    "defp2pip                       = 10.77.0.10\n"
    "defcmsip                       = 10.77.0.12\n"
    "cmsbackip                      = 10.77.0.14\n"
    "\n[common]\n"
    "devicename                     = dvs\n\n";

class RelaySettings : public ::testing::Test {
  protected:
    TempBoardRoot root;
    void SetUp() override {
        root.write("/dvs/net_way.ini", kNetWay);
        root.write("/proc/cmdline", "mem=64M console=ttyAMA0 barcode=TEST1234 quiet\n");
    }
    void TearDown() override {
        for (int i = 1; i <= 9; i++) iniparser_freedict(i);
    }
    std::string init() {
        return CaptureOutput([] { EXPECT_EQ(net_init(), 0); });
    }
    std::string net_way() { return root.read("/dvs/net_way.ini"); }
};
}  // namespace

TEST_F(RelaySettings, ReloadReplacesWhatTheStoreHeld) {
    init();
    root.write("/dvs/net_way.ini", "\n[proxy_cms]\nproxy_sn                       = 42\n\n");
    init();
    char sn[kServerAddrSize];
    CaptureOutput([&] { kel_readproxysn(sn); });
    EXPECT_STREQ(sn, "42");
    // The old file's keys are gone, not kept behind the new ones.
    int upnp = -1;
    CaptureOutput([&] { net_readint("netconfig:enable_upnp", &upnp); });
    EXPECT_EQ(upnp, 0);
}

TEST_F(RelaySettings, StoreMessagesAndFilesOfTheRelayBuild) {
    std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_setstring(RM41_INI, "a:b", "1"), -1); });
    EXPECT_EQ(out, "kel_iniparser: setstring error, file not load\n");
    root.write("/dvs/rm41.ini", "\n[a]\nb = 1\n\n");
    CaptureOutput([] { EXPECT_EQ(iniparser_load("/dvs/rm41.ini"), 0); });
    out = CaptureOutput([] { EXPECT_EQ(iniparser_setstring(RM41_INI, "a:c", "1"), -1); });
    EXPECT_EQ(out, "kel_iniparser: rm41.ini key not found\n");
    // Files other than net_way.ini are saved to their base name in the working directory.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    CaptureOutput([] { EXPECT_EQ(iniparser_dump_ini(RM41_INI), 0); });
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(root.read("/rm41.ini"), "\n[a]\nb                              = 1\n\n");
}

TEST_F(RelaySettings, IdentityFromSettingsSerialAndLocalAddress) {
    init();
    SKv_ProxyInfo info{};
    std::string out = CaptureOutput([&] { EXPECT_EQ(kel_getinfo(&info), 0); });
    EXPECT_STREQ(info.m_DvsName, "TEST12");
    EXPECT_STREQ(info.m_DvsType, "dvs");
    EXPECT_STREQ(info.m_UsrPhone, "5550100");
    EXPECT_EQ(info.m_NetType, 1);
    EXPECT_EQ(info.m_Protect, 1);
    EXPECT_EQ(info.m_RtspPort, 554);
    EXPECT_EQ(info.m_DvsCMDPortF, 5002);
    EXPECT_EQ(info.m_DvsAVPortF, 5001);
    EXPECT_EQ(info.m_DvsCMDPortS, 0);
    EXPECT_NE(out.find("deviceSN  : TEST12 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("rtsp_port : 554 \n"), std::string::npos) << out;
    // The router account is neither filled nor printed here.
    EXPECT_EQ(out.find("admin"), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    char user[64], password[64];
    CaptureOutput([&] { kel_readrouteInfo(user, sizeof user, password, sizeof password); });
    EXPECT_STREQ(user, "admin");
    EXPECT_STREQ(password, "s3cret-pw");
}

TEST_F(RelaySettings, SerialIsAtMostSixCharactersAfterBarcodeEquals) {
    const struct {
        const char* cmdline;
        int result;
        const char* name;
    } cases[] = {
        {"barcode=TEST1234\n", 0, "TEST12"},
        {"console=x barcode=AB9 root=/dev/mtd\n", 0, "AB9"},
        {"barcode=\n", 0, ""},
        {"barcode TEST1234\n", -1, ""},  // "barcode" without '=' names no serial
        {"nothing here\n", -1, ""},
    };
    init();
    for (const auto& c : cases) {
        root.write("/proc/cmdline", c.cmdline);
        SKv_ProxyInfo info{};
        int rc = 0;
        CaptureOutput([&] { rc = kel_getinfo(&info); });
        EXPECT_EQ(rc, c.result) << c.cmdline;
        EXPECT_STREQ(info.m_DvsName, c.name) << c.cmdline;
    }
}

TEST_F(RelaySettings, LongValuesAreCutToTheRecordsFields) {
    std::string file = kNetWay;
    std::string long_name(200, 'n'), long_phone(100, '5');
    file.replace(file.find("= dvs"), 5, "= " + long_name);
    file.replace(file.find("= 5550100"), 9, "= " + long_phone);
    root.write("/dvs/net_way.ini", file);
    init();
    SKv_ProxyInfo info{};
    info.m_Protect = 0x5A5A5A5A;  // the field after m_UsrPhone must survive the copy
    CaptureOutput([&] { kel_getinfo(&info); });
    EXPECT_EQ(std::string(info.m_DvsType), long_name.substr(0, 23));
    EXPECT_EQ(std::string(info.m_UsrPhone), long_phone.substr(0, 31));
    EXPECT_EQ(info.m_Protect, 1);
}

TEST_F(RelaySettings, ServerAddressesScannedFromTheFile) {
    const struct {
        const char* lines;
        int result;
        const char* p2p;
        const char* cms;
        const char* backup;
    } cases[] = {
        {"defp2pip = 10.0.0.1\ndefcmsip = 10.0.0.2\ncmsbackip = 10.0.0.3\n", 1, "10.0.0.1", "10.0.0.2",
         "10.0.0.3"},
        {"defp2pip = 10.0.0.1\ndefcmsip = 10.0.0.2\n", 1, "10.0.0.1", "10.0.0.2", kDefaultProxyServer},
        {"defcmsip = 10.0.0.2\n", -1, kDefaultProxyServer, "10.0.0.2", kDefaultProxyServer},
        {"[proxy_cms]\n", -2, kDefaultProxyServer, kDefaultProxyServer, kDefaultProxyServer},
        {"defp2pip = 10.0.0.1\n", -3, "10.0.0.1", kDefaultProxyServer, kDefaultProxyServer},
        // The last line of a name wins; the store's padding is free; a long name is cut to 23.
        {"defp2pip                       = a\ndefp2pip = b\ndefcmsip = p2p.servers.example.invalid\n", 1, "b",
         "p2p.servers.example.inv", kDefaultProxyServer},
    };
    for (const auto& c : cases) {
        root.write("/dvs/net_way.ini", c.lines);
        char p2p[kServerAddrSize], cms[kServerAddrSize], backup[kServerAddrSize];
        EXPECT_EQ(ReadProxyInfo(p2p, cms, backup), c.result) << c.lines;
        EXPECT_STREQ(p2p, c.p2p) << c.lines;
        EXPECT_STREQ(cms, c.cms) << c.lines;
        EXPECT_STREQ(backup, c.backup) << c.lines;
    }
    root.write("/dvs/net_way.ini", "");
    unlink(root.path("/dvs/net_way.ini").c_str());
    char p2p[kServerAddrSize] = "x", cms[kServerAddrSize] = "y", backup[kServerAddrSize] = "z";
    EXPECT_EQ(ReadProxyInfo(p2p, cms, backup), -1);
    EXPECT_STREQ(p2p, "x");
}

TEST_F(RelaySettings, WritesStartFromTheFileOnDisk) {
    init();
    // dvsd saved the file after the relay loaded it: the relay's write keeps dvsd's change.
    std::string changed = kNetWay;
    changed.replace(changed.find("= 554"), 5, "= 8554");
    root.write("/dvs/net_way.ini", changed);
    std::string out = CaptureOutput([] { EXPECT_EQ(WriteDefProxyIp("10.77.0.11"), 1); });
    std::string file = net_way();
    EXPECT_NE(file.find("rtsp_port                      = 8554\n"), std::string::npos) << file;
    EXPECT_NE(file.find("defp2pip                       = 10.77.0.11\n"), std::string::npos) << file;
    struct stat st {};
    ASSERT_EQ(stat(root.path("/dvs/net_way.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    unlink(root.path("/dvs/net_way.ini").c_str());
    out = CaptureOutput([] { EXPECT_EQ(WriteDefProxyIp("10.77.0.11"), -1); });
    EXPECT_NE(out.find("[IniError]Reload ini file  Error!\n"), std::string::npos) << out;
}

TEST_F(RelaySettings, PushedSettingsAreWrittenOnlyWhenDvsdCanRunWithThem) {
    SKv_ProxyInfo good{};
    good.m_NetType = 2;
    good.m_Protect = 0;
    good.m_RtspPort = 8554;
    good.m_DvsCMDPortF = 6002;
    good.m_DvsAVPortF = 6001;
    good.m_DvsCMDPortS = 0;
    good.m_DvsAVPortS = 65535;
    std::string out = CaptureOutput([&] { EXPECT_EQ(WriteIniAtrb(good), 1); });
    std::string file = net_way();
    for (const char* line :
         {"enable_upnp                    = 2\n", "rand_port                      = 0\n",
          "rtsp_port                      = 8554\n", "wcp_port                       = 6002\n",
          "avdt_port                      = 6001\n", "wcp_port1                      = 0\n",
          "avdt_port1                     = 65535\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;

    const struct {
        int32_t SKv_ProxyInfo::*field;
        int32_t value;
        const char* line;
    } bad[] = {
        {&SKv_ProxyInfo::m_NetType, 3, "[IniError]Write the Enable_upnp Error!\n"},
        {&SKv_ProxyInfo::m_Protect, -1, "[IniError]Write the Rand_port Error!\n"},
        {&SKv_ProxyInfo::m_RtspPort, 0, "[IniError]Write the RtspPort Error!\n"},
        {&SKv_ProxyInfo::m_DvsCMDPortF, 65536, "[IniError]Write the Cmd_port1 Error!\n"},
        {&SKv_ProxyInfo::m_DvsAVPortF, -5, "[IniError]Write the AV_port1 Error!\n"},
        {&SKv_ProxyInfo::m_DvsCMDPortS, 70000, "[IniError]Write the Cmd_port2 Error!\n"},
        {&SKv_ProxyInfo::m_DvsAVPortS, -1, "[IniError]Write the AV_port2 Error!\n"},
    };
    for (const auto& c : bad) {
        SKv_ProxyInfo record = good;
        record.m_RtspPort = 9554;  // a change that must not reach the file
        record.*c.field = c.value;
        out = CaptureOutput([&] { EXPECT_EQ(WriteIniAtrb(record), -1); });
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(net_way(), file);
    }
}

TEST_F(RelaySettings, AssistanceMarkForEitherEnd) {
    ClockMover mover;  // the pause after the write is on the board clock
    for (int code : {1, -1, 0}) {
        root.write("/dvs/net_way.ini", kNetWay);
        CaptureOutput([&] { EXPECT_EQ(kel_WriteConfige(code), 0); });
        bool helped = net_way().find("ishelped                       = Yes\n") != std::string::npos;
        EXPECT_EQ(helped, code != 0) << code;
    }
}

// A file whose every line the store could not hold (here a name longer than it keeps) is not saved,
// so that its dropped lines are not lost: each write says so instead of reporting it done.
TEST_F(RelaySettings, AWriteThatCouldNotBeSavedIsReportedAsFailed) {
    std::string file = std::string(kNetWay) + "[x]\n" + std::string(kIniNameSize, 'k') + " = 1\n";
    root.write("/dvs/net_way.ini", file);
    SKv_ProxyInfo pushed{};
    pushed.m_NetType = 2;
    pushed.m_RtspPort = 8554;
    pushed.m_DvsCMDPortF = 8002;
    pushed.m_DvsAVPortF = 8001;
    ClockMover mover;  // the pause after the write is on the board clock
    CaptureOutput([&] {
        EXPECT_EQ(WriteDefProxyIp("10.77.0.99"), -1);
        EXPECT_EQ(WriteIniAtrb(pushed), -1);
        EXPECT_EQ(kel_WriteConfige(1), -1);
    });
    EXPECT_EQ(net_way(), file);
}

// The settings fuzz target over its seeds, every cut of them and damaged copies: relaymate's store,
// its readers and its write must come through each without a fault, under the sanitizers too.
// Longer runs: make fuzz.
TEST_F(RelaySettings, TheFuzzTargetComesThroughCutAndDamagedFiles) {
    RelaySettingsFuzzBoard();
    // Bytes that steer the line parsers: section brackets, the equals sign, quotes, comments, ends.
    // A file the store cannot read has its line on standard error, kept out of the test's output.
    testing::internal::CaptureStderr();
    CaptureOutput([] {
        RunOverDamagedSeeds(RelaySettingsFuzzSeeds(),
                            {'[', ']', '=', '\'', '"', ';', '#', '\n', ' ', '\t', 0}, 3,
                            RelaySettingsFuzzOne);
    });
    testing::internal::GetCapturedStderr();
}
