"""The main menu of a running dvsd driven by the remote: its items and the setup menu with their
previews, the language, clock and system-information pages, and the first power-on's language
choice."""
import re
import time
import unittest

from board import board_tool, press_key
from screen import near, picture_colour, pixel
from tv import TvCase

MAIN = (72, 80)
LEVEL2 = (445, 88)
DEFAULT_LANGUAGE = (222, 90)


class MenuCase(TvCase):
    def walk(self, *steps):
        """Presses each key and waits for the focus it gives and the picture it draws (or None)."""
        for key, focus, picture, at in steps:
            press_key(self.board, key)
            self.wait_focus(focus)
            if picture:
                self.wait_screen(self.shows(picture, *at), f"{picture} after {key}")

    def frame_clean(self, rows, own=(0, 0, 0, 0)):
        """Whether the menu's frame around the level areas (x 253 to 618, y 88 to 341) shows nothing of
        a page: no OK button, line of text or row left right of them or below them. `own` (x, y, width,
        height) is a button the page shown draws there itself."""
        frame = picture_colour("/comm/page_menu_start.jpg")
        right = [(x, y) for y in range(90, 340, 3) for x in range(620, 646, 3)]
        below = [(x, y) for y in range(343, 380, 4) for x in range(256, 646, 3)]
        ox, oy, ow, oh = own
        return all(near(pixel(rows, x, y), frame) for x, y in right + below
                   if not (ox <= x < ox + ow and oy <= y < oy + oh))

    def ini(self, board_path, key):
        found = re.search(rf"(?m)^{key}\s*= (.*)$", self.file(board_path))
        return found.group(1) if found else None


class MainMenu(MenuCase):
    def test_items_cycle_with_their_previews_and_menu_closes(self):
        self.start_tv()
        press_key(self.board, "MENU")
        self.wait_focus(3)
        self.wait_screen(self.shows("/diff/ctl_setup_focus.jpg", 85, 166), "the setup item focused")
        self.wait_screen(self.shows("/comm/ctl_lev2_no_page.jpg", *LEVEL2), "the language page as preview")
        # UP, UP reaches the UPnP item through the picture item; DOWN goes back the same way and the
        # channel item (2) is never reached.
        self.walk(("UP", 1, "/diff/ctl_pic_param_focus.jpg", (85, 92)),
                  ("UP", 5, "/diff/ctl_upnp_set_focus.jpg", (85, 314)),
                  ("DOWN", 1, None, None),
                  ("DOWN", 3, None, None),
                  ("DOWN", 4, "/diff/ctl_network_set_focus.jpg", (85, 240)),
                  ("UP", 3, None, None))
        # OK on the network item goes into its mode list, MENU back to the item.
        self.walk(("DOWN", 4, None, None), ("OK", 49, "/diff/ctl_network_dhcp_ini_page.jpg", LEVEL2),
                  ("MENU", 4, None, None), ("UP", 3, None, None))
        self.wait_screen(self.frame_clean, "no network OK button on the setup menu")
        # Into the setup menu: language, clock, system information; LEFT back to the setup item.
        self.walk(("OK", 25, "/diff/ctl_setup_language_focus.jpg", (258, 93)),
                  ("DOWN", 26, "/diff/page_setup_clk_init.jpg", LEVEL2),
                  ("DOWN", 27, "/diff/ctl_setup_sysinfo_ini.jpg", LEVEL2))
        # Every system-information line within its page, nothing of the clock's OK button left.
        self.wait_screen(self.frame_clean, "the system information alone")
        self.walk(("OK", 27, None, None),
                  ("UP", 26, "/diff/page_setup_clk_init.jpg", LEVEL2),
                  ("LEFT", 3, "/diff/ctl_setup_focus.jpg", (85, 166)))
        press_key(self.board, "MENU")
        self.wait_focus(0)
        self.wait_screen(lambda rows: not self.shows("/comm/page_menu_start.jpg", *MAIN)(rows), "the menu gone")

    def test_a_new_zone_moves_the_clock_and_is_stored_and_the_menu_stays_open(self):
        self.start_tv()
        # The board clock as it runs: a jump of months would wake the nightly reboot.
        start = int(board_tool(self.board, "clock"))
        self.walk(("MENU", 3, None, None), ("OK", 25, None, None),
                  ("DOWN", 26, "/diff/page_setup_clk_init.jpg", LEVEL2),
                  ("OK", 31, "/comm/pic_gmt_00.jpg", (458, 131)),
                  ("UP", 31, "/comm/pic_gmt_p01.jpg", (458, 131)),
                  ("RIGHT", 37, "/diff/ctl_ok_focus.jpg", (460, 330)))
        logged = self.board.output().count("ctime:")
        press_key(self.board, "OK")
        self.wait(lambda: self.board.output().count("ctime:") > logged, "the clock moved")
        self.wait_focus(26)
        now = int(board_tool(self.board, "clock"))
        # An hour later; the test itself takes some seconds of board time.
        self.assertGreaterEqual(now, start + 3600)
        self.assertLess(now, start + 3600 + 600)
        self.assertEqual(self.ini("/dvs/net_way.ini", "timezone_id"), "15")
        self.assertEqual(self.ini("/dvs/net_way.ini", "time_zone"), "GMT-01:00")
        # The clear timer takes the hour for no time spent: the menu is still open after its passes.
        time.sleep(3)
        self.walk(("DOWN", 27, "/diff/ctl_setup_sysinfo_ini.jpg", LEVEL2))

    def test_the_other_language_switches_every_picture_and_is_stored(self):
        self.start_tv()
        self.walk(("MENU", 3, None, None), ("OK", 25, None, None), ("OK", 30, None, None),
                  ("DOWN", 30, "/diff/ctl_lan_chinese_tra_focus.jpg", (474, 124)))
        press_key(self.board, "OK")
        self.wait(lambda: self.ini("/dvs/config_chn.ini", "osd_language") == "1", "osd_language 1")
        ct = picture_colour("/diff/ctl_setup_lan_effect.jpg", "ct")
        self.wait_screen(lambda rows: near(pixel(rows, MAIN[0] + 2, MAIN[1] + 2), ct), "the ct menu frame")
        self.assertEqual(self.focus(), 30)
        # The menu goes on in the new language.
        self.walk(("MENU", 25, None, None), ("DOWN", 26, None, None))
        clock_ct = picture_colour("/diff/page_setup_clk_init.jpg", "ct")
        self.wait_screen(lambda rows: near(pixel(rows, LEVEL2[0] + 2, LEVEL2[1] + 2), clock_ct), "the ct clock page")

    def test_picture_values_reach_the_shown_input_at_once_and_are_stored(self):
        self.start_tv()
        # The composite/TV source is on the TV: decoder input 3.
        self.walk(("MENU", 3, None, None), ("UP", 1, "/diff/ctl_pic_para_page.jpg", (253, 88)),
                  ("OK", 6, None, None))
        for key in ("7", "5"):
            press_key(self.board, key)
        self.wait(lambda: self.ini("/dvs/config_chn.ini", "video_brightness") == "75", "brightness 75 stored")
        self.assertIn("input 3 brightness 0x3f ", board_tool(self.board, "chip"))
        self.assertEqual(board_tool(self.board, "chip", "0x21"), "reg 0x21 0x3f\n")
        # Typing 0, 5, 7 gives 0, 5, then 57; UP from 99 wraps to 0.
        self.walk(("RIGHT", 7, None, None))
        for key, stored in (("0", "0"), ("5", "5"), ("7", "57"), ("9", "9"), ("9", "99"), ("UP", "0")):
            press_key(self.board, key)
            self.wait(lambda: self.ini("/dvs/config_chn.ini", "video_contrast") == stored, f"contrast {stored}")
        # The defaults button sets all four to 50 and keeps the focus.
        self.walk(("RIGHT", 8, None, None), ("RIGHT", 9, None, None),
                  ("RIGHT", 10, "/diff/ctl_pic_para_def_focus.jpg", (374, 334)), ("OK", 10, None, None))
        self.wait(lambda: all(self.ini("/dvs/config_chn.ini", f"video_{k}") == "50"
                              for k in ("brightness", "contrast", "hue", "saturation")), "the defaults stored")
        self.walk(("MENU", 1, None, None))


class PagesStayInTheirAreas(MenuCase):
    """The setup pages from the system information to the firmware package list draw within their
    areas, and what one page drew beside its area is gone when the next opens."""
    PACKAGES = ["MMMMMMMMMMMMMMMMMM.tar.gz"] + [f"dvs_1.5.{k}.tar.gz" for k in range(9)]
    LIST = (458, 132)  # the first package's name
    ROW = 21
    FOCUS = "/comm/ctl_update_listitem_focus.jpg"

    def focus_only_on(self, row):
        """A check that the package list shows its focus on `row` (None: on no row) and nowhere else:
        the focused row within the list's page (x 445 to 618), nothing of it where another row was."""
        colour = picture_colour(self.FOCUS)
        top = self.LIST[1] - 2 + (row or 0) * self.ROW

        def elsewhere(x, y):
            return row is None or x >= LEVEL2[0] + 173 or not top <= y < top + self.ROW + 1

        def check(rows):
            return (row is None or near(pixel(rows, self.LIST[0] - 4, top + 2), colour)) and not any(
                near(pixel(rows, x, y), colour)
                for y in range(86, 400, 2) for x in range(LEVEL2[0] + 1, 718, 2) if elsewhere(x, y))
        return check

    def test_the_setup_pages_and_the_package_list_leave_nothing_beside_their_areas(self):
        self.start_tv()
        for name in self.PACKAGES:
            open(self.board.path("/mnt/disk_0/" + name), "wb").close()
        self.walk(("MENU", 3, None, None), ("OK", 25, None, None),
                  ("DOWN", 26, "/diff/page_setup_clk_init.jpg", LEVEL2),
                  ("DOWN", 27, "/diff/ctl_setup_sysinfo_ini.jpg", LEVEL2))
        self.wait_screen(self.frame_clean, "the system information within its page")
        self.walk(("LEFT", 3, None, None), ("DOWN", 4, None, None),
                  ("OK", 49, "/diff/ctl_network_dhcp_ini_page.jpg", LEVEL2),
                  ("MENU", 4, None, None), ("UP", 3, None, None), ("OK", 25, None, None),
                  ("DOWN", 26, "/diff/page_setup_clk_init.jpg", LEVEL2))
        # The clock's own OK button reaches below its page; the network page's is gone.
        self.wait_screen(lambda rows: self.frame_clean(rows, own=(460, 330, 81, 27)), "the clock page alone")
        self.walk(("DOWN", 27, "/diff/ctl_setup_sysinfo_ini.jpg", LEVEL2),
                  ("DOWN", 28, "/diff/ctl_setup_fwupdate_prompt_page.jpg", LEVEL2),
                  ("OK", 38, "/diff/ctl_setup_fwupdate_ini_list_page.jpg", LEVEL2))
        # Ten packages fill the page; the first has the widest name, UP wraps to the last row.
        for key, row in ((None, 0), ("UP", 9), ("DOWN", 0), ("DOWN", 1)):
            if key:
                press_key(self.board, key)
            self.wait_screen(lambda rows: self.focus_only_on(row)(rows) and self.frame_clean(rows),
                             f"the focus on row {row} alone, within the page")
        self.walk(("MENU", 28, "/diff/ctl_setup_fwupdate_prompt_page.jpg", LEVEL2))
        self.wait_screen(lambda rows: self.focus_only_on(None)(rows) and self.frame_clean(rows),
                         "the prompt page alone")


class FirstPowerOn(TvCase):
    LANGUAGE_CHOSEN = False

    def test_the_language_page_takes_only_up_down_and_ok_and_stores_the_choice(self):
        self.start_tv(power=False)
        press_key(self.board, "POWER")
        self.wait_focus(104)
        self.wait_screen(self.shows("/comm/ctl_def_language_page.jpg", *DEFAULT_LANGUAGE), "the language page")
        for key in ("MENU", "LEFT", "SOURCE"):
            press_key(self.board, key)
        self.assertEqual(self.focus(), 104)
        press_key(self.board, "DOWN")
        press_key(self.board, "OK")
        self.wait_focus(0)
        config = self.file("/dvs/config_chn.ini")
        self.assertRegex(config, r"(?m)^osd_language\s*= 1$")
        self.assertRegex(config, r"(?m)^def_language\s*= 1$")
        # The next power-on goes straight to the live picture.
        press_key(self.board, "POWER")
        self.wait(lambda: self.board.proc.poll() is None and self.focus() == 0, "standby")
        self.power_on()
        self.assertEqual(self.focus(), 0)


class FirstConfiguration(MenuCase):
    """A board as shipped: neither the language nor the channel table chosen yet."""

    def setUp(self):
        super().setUp()
        self.board.set_config("firstconf", 0)
        self.board.set_config("def_language", 0)

    def test_language_first_configuration_and_a_scan_lead_to_the_live_picture(self):
        self.start_tv(power=False)
        self.assertEqual(self.focus(), 86)
        press_key(self.board, "POWER")
        self.wait_focus(104)
        self.wait_screen(self.shows("/comm/ctl_def_language_page.jpg", *DEFAULT_LANGUAGE), "the language page")
        press_key(self.board, "OK")
        self.wait_focus(86)
        press_key(self.board, "OK")
        self.wait_focus(11)
        self.wait_screen(self.shows("/diff/ctl_lev2_chn_scan.jpg", 253, 88), "the channel-scan page")
        self.wait_screen(self.shows("/comm/page_menu_start.jpg", *MAIN), "the main menu")
        ended = self.board.output().count("scan channel stop")
        self.walk(("UP", 87, "/diff/start_scan_button_f.jpg", (458, 208)), ("OK", 87, None, None))
        self.wait_screen(self.shows("/diff/stop_scan_button.jpg", 458, 208), "the scan running")
        # While it runs MENU does nothing; the bar fills as the table is tried.
        press_key(self.board, "MENU")
        self.assertEqual(self.focus(), 87)
        self.wait_log("scan channel stop", ended + 1, timeout=300)
        self.wait_screen(self.shows("/diff/start_scan_button_f.jpg", 458, 208), "the scan ended")
        tuner = board_tool(self.board, "tuner")
        self.assertIn("tuner 0 freq 884 lock 1", tuner)
        self.assertEqual(self.file("/dvs/lastChn").strip(), "2")
        self.assertRegex(self.file("/dvs/config_chn.ini"), r"(?m)^firstconf\s*= 1$")
        self.walk(("MENU", 2, "/diff/ctl_channel_set_focus.jpg", (85, 151)), ("MENU", 0, None, None))
        # The first configuration is done: the next power-on goes to the live picture.
        press_key(self.board, "POWER")
        self.power_on()
        self.assertEqual(self.focus(), 0)


if __name__ == "__main__":
    unittest.main()
