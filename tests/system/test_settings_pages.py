"""The network and remote-assistance pages of a running dvsd driven by the remote: the on-screen
keyboard typing a host name, the static-IP page's entry with its form check, the saves and the
reboot, and passwords drawn as asterisks."""
import re
import unittest

from board import board_clock_running, board_tool, press_key
from screen import pixel
from test_main_menu import MenuCase

KEYBOARD = (122, 74)
CAUTION = (160, 120)
MAIN = (72, 80)
LEVEL2 = (445, 88)


class SettingsCase(MenuCase):
    def set_netway(self, **keys):
        """Gives keys of /dvs/net_way.ini in the board root their values (before dvsd starts)."""
        path = self.board.path("/dvs/net_way.ini")
        with open(path) as f:
            text = f.read()
        for key, value in keys.items():
            text, found = re.subn(rf"(?m)^{key}(\s*)=.*$", rf"{key}\g<1>= {value}", text)
            self.assertEqual(found, 1, key)
        with open(path, "w") as f:
            f.write(text)

    def press(self, *keys):
        for key in keys:
            press_key(self.board, key)

    def network_page(self):
        """MENU, DOWN to the network item, OK into the mode list."""
        self.walk(("MENU", 3, None, None), ("DOWN", 4, None, None),
                  ("OK", 49, "/diff/ctl_network_dhcp_ini_page.jpg", LEVEL2))

    def rebooted(self):
        # The box shows its notices for board seconds before it reboots.
        with board_clock_running(self.board):
            self.assertEqual(self.board.wait_exit(), 75)
        with open(self.board.path("/run/commands.log")) as f:
            self.assertIn("reboot", f.read())


class Keyboard(SettingsCase):
    def test_a_host_name_typed_on_the_keyboard_is_saved_by_the_ok_button(self):
        self.start_tv()
        self.network_page()
        self.walk(("RIGHT", 50, None, None),
                  ("OK", 64, "/comm/kb/ctl_keyboard_page.jpg", KEYBOARD))
        # The focus starts on caps: RIGHT, RIGHT to clear, OK; DOWN to '5', OK; caps on with the 0
        # key, DOWN to 't', OK: "5T".
        self.press("RIGHT", "RIGHT", "OK", "DOWN", "OK", "0", "DOWN", "OK")
        self.wait_screen(self.shows("/comm/kb/kb_alpha_t_focus.jpg", KEYBOARD[0] + 4 + 44 * 4, KEYBOARD[1] + 47 + 76),
                         "the focus on t")
        self.wait_screen(self.shows("/comm/kb/kb_caps_normal_select.jpg", KEYBOARD[0] + 4, KEYBOARD[1] + 47),
                         "the caps mark")
        # UP three times reaches the space key past the empty cell, RIGHT the OK key.
        self.press("UP", "UP", "UP", "RIGHT")
        self.wait_screen(self.shows("/comm/kb/kb_ok_focus.jpg", KEYBOARD[0] + 4 + 44 * 6, KEYBOARD[1] + 47 + 190),
                         "the focus on OK")
        self.walk(("OK", 50, "/diff/ctl_net_dhcp_from_keyboard_page.jpg", MAIN))
        self.assertEqual(self.ini("/dvs/net_way.ini", "hostname"), "dvs")  # nothing saved before the OK button
        self.walk(("RIGHT", 57, "/diff/ctl_ok_focus.jpg", (474, 348)))
        press_key(self.board, "OK")
        self.rebooted()
        self.assertEqual(self.ini("/dvs/net_way.ini", "hostname"), "5T")
        self.assertEqual(self.ini("/dvs/net_way.ini", "netway"), "dhcp")


class EmptyTexts(SettingsCase):
    def test_an_empty_pppoe_account_survives_a_save_and_can_be_set_after_the_restart(self):
        self.start_tv()
        self.network_page()
        # PPPoE chosen with the shipped empty account and password: OK saves them empty.
        self.walk(("DOWN", 49, None, None), ("RIGHT", 51, None, None), ("RIGHT", 52, None, None),
                  ("RIGHT", 57, None, None))
        press_key(self.board, "OK")
        self.rebooted()
        self.assertEqual((self.ini("/dvs/net_way.ini", "netway"), self.ini("/dvs/net_way.ini", "pppoe_user")),
                         ("pppoe", ""))
        # The key is still there for the next save: the account typed now is stored.
        self.start_tv()
        self.network_page()
        self.walk(("DOWN", 49, None, None), ("RIGHT", 51, None, None), ("OK", 64, None, None))
        # DOWN to '1', OK; UP, UP to space past the empty cell, RIGHT to OK, OK.
        self.press("DOWN", "OK", "UP", "UP", "RIGHT")
        self.walk(("OK", 51, "/diff/ctl_net_pppoe_from_keyboard_page.jpg", MAIN), ("DOWN", 52, None, None),
                  ("DOWN", 57, None, None))
        press_key(self.board, "OK")
        self.rebooted()
        self.assertEqual(self.ini("/dvs/net_way.ini", "pppoe_user"), "1")


class StaticIp(SettingsCase):
    def static_ip_box(self):
        self.network_page()
        self.walk(("DOWN", 49, None, None), ("DOWN", 49, "/diff/ctl_network_staticip_ini_page.jpg", LEVEL2),
                  ("RIGHT", 53, None, None))

    def test_an_address_typed_into_the_ip_box_is_saved_and_the_box_reboots(self):
        self.start_tv()
        self.static_ip_box()
        self.press("1", "0", "RIGHT", "7", "7", "RIGHT", "0", "RIGHT", "7", "7")
        self.walk(("DOWN", 54, None, None), ("DOWN", 55, None, None), ("DOWN", 56, None, None),
                  ("DOWN", 57, None, None))
        press_key(self.board, "OK")
        self.wait_screen(self.shows("/diff/notice_network_set_ok_page.jpg", *CAUTION), "the notice")
        self.rebooted()
        self.assertEqual(self.ini("/dvs/net_way.ini", "netway"), "staticip")
        self.assertEqual(self.ini("/dvs/net_way.ini", "address"), "10.77.0.77")
        self.assertEqual(self.ini("/dvs/net_way.ini", "subnetmask"), "255.255.255.0")
        # The next start keeps them, and the menu shows static IP chosen.
        self.start_tv()
        self.network_page()
        self.wait_screen(self.shows("/comm/ctl_listitem_select.jpg", 278 - 20, 155), "static IP chosen")
        self.assertEqual(self.ini("/dvs/net_way.ini", "address"), "10.77.0.77")

    def test_an_emptied_group_is_refused_with_the_notice_and_nothing_is_saved(self):
        self.start_tv()
        before = self.file("/dvs/net_way.ini")
        self.static_ip_box()
        self.walk(("BACKSPACE", 53, None, None), ("DOWN", 54, None, None), ("DOWN", 55, None, None),
                  ("DOWN", 56, None, None), ("DOWN", 57, None, None))
        press_key(self.board, "OK")
        self.wait_screen(self.shows("/diff/notice_staticip_form_err_page.jpg", *CAUTION), "the form-error notice")
        self.wait_screen(self.shows("/diff/ctl_ok_focus.jpg", 474, 348), "the OK button focused again")
        self.assertEqual(self.focus(), 57)
        self.assertIsNone(self.board.proc.poll())
        self.assertEqual(self.file("/dvs/net_way.ini"), before)


class Wifi(SettingsCase):
    def wifi_list(self, downs, control):
        """Two networks around the box; the mode list's highlight `downs` down, RIGHT into its list."""
        self.start_tv()
        for words in (("45", "TKIP, AES", "(WPA-PSK)", "Infra", "Home", "Net"), ("65", "NONE", "OPEN", "Infra", "Cafe")):
            board_tool(self.board, "wifi", "add", *words)
        self.network_page()
        for _ in range(downs):
            press_key(self.board, "DOWN")
        self.wait_screen(self.shows("/comm/net_wifi_item_normal.jpg", 472, 92 + 23), "the second network listed")
        self.walk(("RIGHT", control, "/comm/network_wifi_item_focus.jpg", (472, 92)))

    def test_a_password_typed_for_an_encrypted_network_is_saved_and_the_box_reboots(self):
        self.wifi_list(3, 94)
        self.walk(("OK", 64, "/comm/kb/ctl_keyboard_page.jpg", KEYBOARD))
        # DOWN to '1', OK; DOWN to 'q', OK; UP three times to space, RIGHT to OK, OK.
        self.press("DOWN", "OK", "DOWN", "OK", "UP", "UP", "UP", "RIGHT")
        self.wait_screen(self.shows("/comm/kb/kb_ok_focus.jpg", KEYBOARD[0] + 4 + 44 * 6, KEYBOARD[1] + 47 + 190),
                         "the focus on OK")
        press_key(self.board, "OK")
        self.rebooted()
        saved = {key: self.ini("/dvs/net_way.ini", key)
                 for key in ("netway", "wifi_type", "essid", "enctype", "auth", "networktype", "wifipwd")}
        self.assertEqual(saved, dict(netway="wifi", wifi_type="dhcp", essid="Home Net", enctype="AES", auth="WPAPSK",
                                     networktype="Infra", wifipwd="1q"))
        self.assertNotIn("1q", self.board.output())

    def test_an_open_network_leads_to_the_static_ip_page_whose_ok_saves_both(self):
        self.wifi_list(4, 105)
        self.walk(("DOWN", 105, None, None),
                  ("OK", 53, "/diff/ctl_net_wifi_staticip_from_keyboard_page.jpg", MAIN),
                  ("DOWN", 54, None, None), ("DOWN", 55, None, None), ("DOWN", 56, None, None),
                  ("DOWN", 57, None, None))
        press_key(self.board, "OK")
        self.rebooted()
        saved = {key: self.ini("/dvs/net_way.ini", key)
                 for key in ("netway", "wifi_type", "essid", "enctype", "wifipwd", "address")}
        self.assertEqual(saved, dict(netway="wifi", wifi_type="staticip", essid="Cafe", enctype="NONE", wifipwd="",
                                     address="10.77.0.2"))


class Passwords(SettingsCase):
    def boxes(self, user, password):
        """Starts a board whose PPPoE and router accounts are user/password; the pixels of the PPPoE
        page's account and password boxes and of the assistance page's router boxes."""
        self.set_netway(pppoe_user=user, pppoe_pw=password, route_usrname=user, route_usrpassword=password)
        self.start_tv()
        self.network_page()
        self.walk(("DOWN", 49, "/diff/ctl_network_pppoe_ini_page.jpg", LEVEL2))
        pppoe = self.screen()
        self.walk(("MENU", 4, None, None), ("UP", 3, None, None), ("OK", 25, None, None),
                  ("UP", 29, "/diff/ctl_setup_remoteass_en_ini.jpg", LEVEL2))
        assist = self.screen()
        self.board.close()

        def box(rows, x, y):
            return [pixel(rows, x + dx, y + dy) for dy in range(2, 20) for dx in range(0, 120)]
        return (box(pppoe, 460, 129), box(pppoe, 460, 192), box(assist, 462, 248), box(assist, 462, 294))

    def test_passwords_of_equal_length_look_alike_and_the_user_names_differ(self):
        first = self.boxes("abcd", "abcd")
        self.board = type(self.board)()
        self.addCleanup(self.board.close)
        self.board.set_config("firstconf", 1)
        self.board.set_config("def_language", 1)
        second = self.boxes("wxyz", "wxyz")
        pppoe_user, pppoe_pw, router_user, router_pw = (a == b for a, b in zip(first, second))
        self.assertEqual((pppoe_user, pppoe_pw, router_user, router_pw), (False, True, False, True))


if __name__ == "__main__":
    unittest.main()
