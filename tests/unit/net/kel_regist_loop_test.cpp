// The registration settings with the port rule, and a re-registration that has to learn its servers
// from the CMS and dynamic CMS servers and keeps what it learned.
#include "net/kel_regist_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_cms_server.h"
#include "net/kel_dev_search.h"
#include "net/kel_server_state.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {

// /dvs/SN as the board writes it: ID XOR mask, then the 12-character serial ending in the mask.
std::string Sn(const std::string& id6, const std::string& serial12) {
    std::string sn(18, '\0');
    for (int i = 0; i < 6; i++) sn[i] = char(id6[i] ^ serial12[6 + i]);
    return sn.replace(6, 12, serial12);
}

class RegistLoop : public testing::Test {
  protected:
    void SetUp() override {
        root_.write("/dvs/SN", Sn("K7pX3a", "123456ABCDEF"));
        std::ifstream shipped(std::string(DVS_SOURCE_DIR) + "/rootfs/dvs/net_way.ini");
        std::stringstream text;
        text << shipped.rdbuf();
        root_.write("/dvs/net_way.ini", text.str());
        Load();
    }
    void TearDown() override {
        Kel_Regist_Stop();
        iniparser_freedict(NET_WAY_INI);
    }
    void Load() {
        iniparser_freedict(NET_WAY_INI);
        CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0); });
    }
    void Set(const char* key, const char* value) { ASSERT_EQ(iniparser_setstr(NET_WAY_INI, key, value), 0); }

    TempBoardRoot root_;
};

TEST_F(RegistLoop, ThePortRuleFixesOrDrawsTheInternetPorts) {
    const struct {
        const char* enable_upnp;
        const char* rand_port;
        int rtsp, wcp, av, drawn;
    } cases[] = {
        {"1", "1", 2060, 2260, 60, 1},   // drawn, from the stored AV port
        {"1", "0", 554, 5002, 5001, 0},  // UPnP with the owner's ports
        {"2", "1", 554, 5002, 5001, 0},  // a virtual server or DMZ always has the owner's ports
        {"0", "0", 2060, 2260, 60, 1},   // no UPnP: drawn
    };
    for (const auto& c : cases) {
        Set("netconfig:enable_upnp", c.enable_upnp);
        Set("netconfig:rand_port", c.rand_port);
        NetAttr attr;
        CaptureOutput([&] { ASSERT_EQ(Kel_Get_Net_Attr(&attr), 0); });
        EXPECT_EQ(std::string(attr.id), "K7pX3a");
        EXPECT_EQ(attr.rtsp_port, c.rtsp) << c.enable_upnp << c.rand_port;
        EXPECT_EQ(attr.wcp_port, c.wcp) << c.enable_upnp << c.rand_port;
        EXPECT_EQ(attr.av_port, c.av) << c.enable_upnp << c.rand_port;
        EXPECT_EQ(attr.drawn_ports, c.drawn) << c.enable_upnp << c.rand_port;
        EXPECT_EQ(attr.net_way, 2);
        EXPECT_STREQ(attr.p2p_m, "10.77.0.1");
    }
    // The first server key missing ends it.
    root_.write("/dvs/net_way.ini", "[netconfig]\nserver1_ip = 10.77.0.1\n");
    Load();
    NetAttr attr;
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_Get_Net_Attr(&attr), -1); });
    EXPECT_NE(out.find("Get server 2 ip error!\n"), std::string::npos) << out;
}

// The configured P2P server refuses the register (wrong type) and no CMS server listens; the dynamic
// CMS names a new CMS pair, which names a new P2P pair after a spoofed answer from elsewhere; the
// new P2P server acknowledges. Both learned pairs are written, and the register says "FREE".
TEST_F(RegistLoop, AReRegistrationLearnsItsServersAndKeepsThem) {
    FakeServer old_p2p("127.0.0.51", 1309, 4, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{{"127.0.0.51", Message(100, CMS_FREE)}};
    });
    FakeServer dynamic("127.0.0.53", 3309, 8, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{
            {"127.0.0.53", Message(128, CMS_LOOKUP_FOUND, 44, "127.0.0.56", 64, "127.0.0.56")}};
    });
    FakeServer cms("127.0.0.56", 2308, 4, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{
            {"127.0.0.54", Message(128, CMS_LOOKUP_FOUND, 44, "127.0.0.66", 64, "127.0.0.66")},
            {"127.0.0.56", Message(128, CMS_LOOKUP_FOUND, 44, "127.0.0.57", 64, "127.0.0.57")},
        };
    });
    FakeServer new_p2p("127.0.0.57", 1309, 4, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{{"127.0.0.57", Message(100, CMS_ACK)}};
    });
    NetAttr attr{};
    strcpy(attr.id, "K7pX3a");
    strcpy(attr.p2p_m, "127.0.0.51");
    strcpy(attr.p2p_s, "127.0.0.51");
    strcpy(attr.cms_m, "127.0.0.52");  // nobody there
    strcpy(attr.cms_s, "127.0.0.52");
    strcpy(attr.dyn_m, "127.0.0.53");
    strcpy(attr.dyn_s, "127.0.0.53");
    attr.net_way = 2;
    attr.rtsp_port = 24060;
    attr.upnp_mode = 1;
    attr.drawn_ports = 1;
    g_dvs_server.video_user_count = 0;
    std::string out = CaptureOutput([&] {
        DvsInitialize(attr);
        EXPECT_EQ(DeviceRegistPcs(1), 1);
    });
    EXPECT_EQ(old_p2p.Requests(), 6u) << out;
    ASSERT_EQ(new_p2p.Requests(), 1u) << out;
    char full_id[11] = "K7pX3a";
    GetSeriNutoTen(full_id);
    std::vector<uint8_t> expected(100, 0);
    Kel_Cms_BuildRegister(expected.data(), CMS_REGISTER, full_id, 24060, kCmsUsed, kCmsPublic, 24068, false);
    EXPECT_EQ(new_p2p.Request(0), expected);
    EXPECT_NE(out.find("[Dvs]ReWrite the Cms-Server Address!"), std::string::npos) << out;
    Load();
    for (const char* key : {"netconfig:server1_ip", "netconfig:server2_ip"})
        EXPECT_EQ(iniparser_getstring(NET_WAY_INI, key, "(missing)"), "127.0.0.57") << key;
    for (const char* key : {"netconfig:cmsserver1_ip", "netconfig:cmsserver2_ip"})
        EXPECT_EQ(iniparser_getstring(NET_WAY_INI, key, "(missing)"), "127.0.0.56") << key;
    char m[kServerTextSize], s[kServerTextSize];
    Kel_Regist_P2pPair(m, s);
    EXPECT_STREQ(m, "127.0.0.57");
}

}  // namespace
