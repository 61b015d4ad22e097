"""The UPnP client against a home router on the far side of eth0 (scripts/gateway-netns): the real
miniupnpd from Debian, and a misbehaving router of the tests' own (fake_gateway.py). The client runs
in the unit-test program (UpnpGateway.*), which DVS_UPNP_EXPECT tells what the router should make of
a mapping."""
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("DVS_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE = os.environ.get("DVS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
HERE = os.path.dirname(os.path.abspath(__file__))

# The table miniupnpd fills (as its nft_init.sh lays it out), with its chains hooked in.
NFT_TABLE = """table inet filter {
    chain forward {
        type filter hook forward priority 0; policy accept;
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
"""

# force_igd_desc_v1: else it describes WANIPConnection:2, which the device does not look for.
MINIUPNPD_CONF = """ext_ifname=wan0
listening_ip=gw0
http_port=5000
secure_mode=yes
force_igd_desc_v1=yes
enable_natpmp=no
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
allow 1-65535 10.77.0.0/24 1-65535
deny 0-65535 0.0.0.0/0 0-65535
"""

# An external address outside the private and reserved ranges (with one of those miniupnpd refuses
# every mapping), carried by no interface: nothing is ever sent to it.
EXTERNAL_ADDRESS = "11.22.33.44"


class UpnpGateway(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dvs-gateway-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def run_client(self, router_cmd, expect, router_log=None):
        result = subprocess.run(
            ["unshare", "-rn", os.path.join(SOURCE, "scripts/gateway-netns"), router_cmd,
             os.path.join(BUILD, "tests/unit_tests"), "--gtest_filter=UpnpGateway.*"],
            env=dict(os.environ, DVS_UPNP_EXPECT=expect), capture_output=True, text=True, timeout=120)
        if result.returncode != 0 and router_log and os.path.exists(router_log):
            with open(router_log, errors="replace") as f:
                print("--- the router's log\n" + f.read()[-6000:])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-2000:])
        self.assertIn("[  PASSED  ] 1 test", result.stdout)
        return result.stdout

    @unittest.skipUnless(shutil.which("miniupnpd") and shutil.which("nft"), "needs miniupnpd-nftables and nftables")
    def test_real_gateway_maps_reports_and_deletes(self):
        for name, text in (("gw.nft", NFT_TABLE), ("miniupnpd.conf", MINIUPNPD_CONF)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        # The WAN side is a veth end of its own (the board has no dummy-link module).
        router = (f"ip link add wan0 type veth peer name wan1 && ip link set wan0 up && ip link set wan1 up && "
                  f"nft -f {self.dir}/gw.nft && exec miniupnpd -d -f {self.dir}/miniupnpd.conf "
                  f"-o {EXTERNAL_ADDRESS} -P {self.dir}/miniupnpd.pid 2>{self.dir}/miniupnpd.log")
        self.run_client(router, "mapped", os.path.join(self.dir, "miniupnpd.log"))

    def test_misbehaving_gateways(self):
        cases = [
            ("split-description", "0"), ("post-500", "0"),
            ("foreign-location", "1"), ("no-location", "1"), ("silent", "1"),
            ("cut-description", "1"), ("huge-description", "1"),
            ("always-500", "3"), ("garbage-soap", "3"), ("ppp-answer", "0"), ("loopback-control", "1"),
        ]
        for mode, expect in cases:
            with self.subTest(mode=mode):
                self.run_client(f"exec python3 {HERE}/fake_gateway.py {mode}", expect)


if __name__ == "__main__":
    unittest.main()
