"""The UPnP pages driven by the remote: the mode list, the custom page's port boxes, equal ports
refused, and a saved choice that reboots the device with its ports in net_way.ini."""
import re

from board import press_key
from tv import TvCase

LEVEL1 = (253, 88)
LEVEL2 = (445, 88)


class UpnpPages(TvCase):
    def ini(self, key):
        found = re.search(rf"(?m)^{key}\s*= (.*)$", self.file("/dvs/net_way.ini"))
        return found.group(1) if found else None

    def keys(self, *keys):
        for key in keys:
            press_key(self.board, key)

    def test_custom_ports_are_saved_and_the_device_reboots_unless_two_are_equal(self):
        self.start_tv()
        for key, focus in (("MENU", 3), ("UP", 1), ("UP", 5), ("OK", 58)):
            press_key(self.board, key)
            self.wait_focus(focus)
        self.wait_screen(self.shows("/comm/ctl_lev1_no_page.jpg", *LEVEL1), "the mode list")
        self.wait_screen(self.shows("/comm/ctl_lev2_no_page.jpg", *LEVEL2), "the automatic mode's page")
        press_key(self.board, "DOWN")
        self.wait_screen(self.shows("/comm/ctl_upnp_disable_ini_page.jpg", *LEVEL2), "the custom page")
        press_key(self.board, "RIGHT")
        self.wait_focus(106)
        self.keys("RIGHT", "6", "0", "0", "0", "RIGHT", "6", "0", "0", "0", "RIGHT")
        self.wait_focus(63)
        press_key(self.board, "OK")
        self.wait_log("may be you have some same port num !!\n")
        self.assertEqual(self.focus(), 63)
        self.assertEqual(self.ini("upnp"), "0")
        self.keys("LEFT", "6", "0", "0", "1", "RIGHT")
        self.wait_focus(63)
        press_key(self.board, "OK")
        self.assertEqual(self.board.wait_exit(timeout=60), 75, self.board.output()[-3000:])
        self.assertIn("reboot\treboot\n", self.file("/run/commands.log"))
        self.assertEqual([self.ini(k) for k in ("upnp", "rand_port", "enable_upnp", "rtsp_port", "wcp_port",
                                                "avdt_port")], ["1", "0", "1", "554", "6000", "6001"])
