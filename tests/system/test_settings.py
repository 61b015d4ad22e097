"""Device settings over the control protocol, as an easy-setup client uses them: the box information,
the account, remote assistance, the Wi-Fi survey, and the settings a refused command must leave alone.

Records (little-endian, texts NUL-terminated in their fields): BoxInfo (948 bytes) interface name at 0,
IP at 32, mask at 48, MAC at 64, gateway at 96, DNS at 112 and 128, mode at 144, kernel at 308, software
version at 628; UserAccount (133) name at 1, password at 34; PortSetting (parameter block) random flag,
RTSP, AV, control port, UPnP mode; NetSetting (300) kind at 0, PPPoE user 4 and password 36, static
address 68, mask 84, gateway 100, DNS 116, ESSID 156, encryption 188, authentication 204, type 220,
password 236; WifiList (1553) count at 0, entries of 152 bytes from 1: signal 0, name 8, encryption 40,
authentication 56, type 72."""
import os
import struct
import sys
import time
import unittest

from board import SOURCE, Board, board_tool

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from dvs_client import (CLIENT_EASY_SETUP, MediaClient, Netns, account, admin_password,  # noqa: E402
                        parse_wcp_header, wcp_opcode)

GET_USER, CHANGE_USER = wcp_opcode(4, 2), wcp_opcode(4, 3)
SET_PORT, BOX_INFO, SET_NETWORK = wcp_opcode(8, 1), wcp_opcode(8, 7), wcp_opcode(8, 10)
GET_REMOTE, SET_REMOTE, ENABLE_HELP, GET_HELP = (wcp_opcode(8, 11), wcp_opcode(8, 12), wcp_opcode(8, 17),
                                                 wcp_opcode(8, 18))
WIFI_SURVEY = wcp_opcode(10, 3)


def text(data, at, size):
    return data[at:at + size].split(b"\0")[0].decode()


def ports(rtsp, avdt, wcp, mode, random=0):
    return struct.pack("<IIIII", random, rtsp, avdt, wcp, mode)


def network(kind, **fields):
    at = dict(user=4, password=36, address=68, mask=84, gateway=100, dns=116, essid=156, enctype=188, auth=204,
              type=220, wifipwd=236)
    size = dict(user=32, password=32, wifipwd=64, essid=32)
    record = bytearray(300)
    struct.pack_into("<I", record, 0, kind)
    for name, value in fields.items():
        record[at[name]:at[name] + size.get(name, 16)] = value.ljust(size.get(name, 16), b"\0")
    return bytes(record)


def ini_values(content):
    """{"section:key": value} of an INI file's text."""
    values, section = {}, ""
    for line in content.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line:
            key, value = line.split("=", 1)
            values[f"{section}:{key.strip()}"] = value.strip()
    return values


class Client(unittest.TestCase):
    """A board and an easy-setup client logged in on it."""
    user = None  # (name, password) of an account besides the owner's, which the client then uses

    def setUp(self):
        self.board = Board()
        self.addCleanup(self.board.close)
        if self.user:
            with open(self.board.path("/dvs/user_list.ini"), "a") as f:
                f.write("\n[user_1]\nuser_name = %s\npassword = %s\n" % self.user)
        self.board.start()
        self.assertTrue(self.board.wait_for("RTSP LISTEN ON PORT 574\n"), self.board.output())
        self.netns = Netns(self.board.proc.pid)
        self.addCleanup(self.netns.close)
        name, password = self.user or ("admin", admin_password(self.board))
        self.client = MediaClient(self.netns, 0, name, password, client_type=CLIENT_EASY_SETUP)
        self.addCleanup(self.client.close)
        self.assertEqual(self.client.login().status, 200, self.board.output())

    def ask(self, opcode, payload=b"", params=b"", reply_size=0):
        self.client.ctl.request(opcode, payload, params=params)
        header = parse_wcp_header(self.client.ctl.recv_header(timeout=30))
        body = self.client.ctl.recv_exact(header.payload_len, timeout=30)
        self.assertEqual(len(body), header.payload_len)
        if reply_size:
            self.assertEqual(header.payload_len, reply_size)
        return header, body

    def read(self, board_path):
        with open(self.board.path(board_path)) as f:
            return f.read()



class Settings(Client):
    def test_reads_box_information_account_help_state_and_a_wifi_survey(self):
        header, info = self.ask(BOX_INFO, reply_size=948)
        self.assertEqual(header.status, 203)
        mac = self.board_mac()
        self.assertEqual([text(info, at, size) for at, size in
                          ((0, 32), (32, 16), (48, 16), (64, 32), (96, 16), (112, 16), (128, 16))],
                         ["eth0", "10.77.0.2", "255.255.255.0", mac, "10.77.0.1", "10.77.0.1", ""])
        self.assertEqual(struct.unpack_from("<I", info, 144)[0], 2)
        self.assertEqual(info[148:308], bytes(160))
        self.assertEqual((text(info, 308, 80), text(info, 628, 80)), ("2.6.14", "1.4.2"))

        header, record = self.ask(GET_USER, reply_size=133)
        self.assertEqual((header.status, text(record, 1, 33), text(record, 34, 33)),
                         (203, "admin", admin_password(self.board)))
        header, _ = self.ask(GET_HELP, params=b"\xee" * 128)
        self.assertEqual(header.status, 0)  # left as the request had it
        self.assertEqual(struct.unpack_from("<I", header.params, 0)[0], 0)
        self.assertEqual([text(header.params, at, n) for at, n in ((24, 32), (56, 32), (88, 32))], ["NuLL"] * 3)
        self.assertEqual(header.params[120:], b"\xee" * 8)
        header, _ = self.ask(GET_REMOTE)
        self.assertEqual((header.status, struct.unpack_from("<II", header.params)), (203, (1, 1)))

        for words in (("45", "TKIP, AES", "(WPA-PSK)", "Infra", "Home", "Net"),
                      ("65", "NONE", "OPEN", "Infra", "Cafe"),
                      ("85", "WEP", "SHARED", "Adhoc", "Far", "away", "net")):
            board_tool(self.board, "wifi", "add", *words)
        header, wifi = self.ask(WIFI_SURVEY, reply_size=1553)
        self.assertEqual((header.status, wifi[0]), (203, 3))
        entries = [[text(wifi, 1 + 152 * k + at, n) for at, n in ((0, 8), (8, 32), (40, 16), (56, 16), (72, 16))]
                   for k in range(4)]
        self.assertEqual(entries, [["90", "Home Net", "AES", "WPAPSK", "Infra"],
                                   ["50", "Cafe", "NONE", "OPEN", "Infra"],
                                   ["10", "Far away net", "WEP", "SHARED", "Adhoc"],
                                   ["", "", "", "", ""]])
        commands = board_tool(self.board, "commands")
        for tool in ("ifconfig rausb0 up", "iwlist rausb0 scan", "iwpriv rausb0 get_site_survey"):
            self.assertIn(tool + "\tstatus 0\n", commands)

    def board_mac(self):
        self.assertTrue(self.board.wait_for("ap get mac= "))  # printed before the answer went out
        out = self.board.output()
        line = [l for l in out.splitlines() if l.startswith("ap get mac= ")]
        self.assertTrue(line, out)
        return line[-1][len("ap get mac= "):]

    def test_refused_commands_change_nothing_even_after_a_later_save(self):
        net_way, users = self.read("/dvs/net_way.ini"), self.read("/dvs/user_list.ini")
        refused = [
            (CHANGE_USER, account(b"", b"secret"), b""),
            (CHANGE_USER, account(b"admin", b"se\ncret"), b""),
            (CHANGE_USER, b"\0" + b"x" * 33 + b"secret".ljust(33, b"\0") + bytes(66), b""),
            (CHANGE_USER, account(b"admin", b"secret")[:132], b""),
            (SET_NETWORK, network(1, address=b"10.0.0", mask=b"255.255.255.0", gateway=b"10.0.0.1", dns=b"10.0.0.1"), b""),
            (SET_NETWORK, network(0, user=b"me\nx", password=b"pw"), b""),
            (SET_NETWORK, network(2)[:299], b""),
            (SET_NETWORK, network(7), b""),
            (SET_PORT, b"", ports(0, 5001, 5002, 2)),
            (SET_PORT, b"", ports(554, 70000, 5002, 2)),
            (SET_PORT, b"", ports(554, 65530, 5002, 2)),     # its test port would pass 65535
            (SET_PORT, b"", ports(0, 63400, 0, 1)),          # AV + 2200 passes the range
            (SET_PORT, b"", ports(5001, 5001, 5002, 2)),
            (SET_PORT, b"", ports(554, 564, 5002, 2)),       # the LAN control port as AV port
        ]
        for opcode, payload, params in refused:
            header, _ = self.ask(opcode, payload, params)
            self.assertEqual(header.status, 204, (hex(opcode), payload[:40], params))
        # A command that does save (all of net_way.ini from memory) writes none of the refused values.
        header, _ = self.ask(SET_REMOTE, params=struct.pack("<II", 0, 2))
        self.assertEqual(header.status, 203)
        before, after = ini_values(net_way), ini_values(self.read("/dvs/net_way.ini"))
        self.assertEqual({k for k in after if after[k] != before.get(k)}, {"netconfig:dvs_used", "netconfig:purview"})
        self.assertEqual((after["netconfig:dvs_used"], after["netconfig:purview"]), ("0", "2"))
        self.assertEqual(self.read("/dvs/user_list.ini"), users)
        self.assertTrue(self.board.wait_for(">Error    : port range is error\n"))
        self.assertEqual(self.board.proc.poll(), None)

    def test_new_ports_are_saved_and_the_answer_comes_before_the_reboot(self):
        header, _ = self.ask(SET_PORT, params=ports(1554, 6001, 6002, 2))
        self.assertEqual(header.status, 203)
        self.assertEqual(self.board.wait_exit(), 75)
        values = ini_values(self.read("/dvs/net_way.ini"))
        self.assertEqual([values["netconfig:" + k] for k in ("rtsp_port", "avdt_port", "wcp_port", "enable_upnp", "upnp")],
                         ["1554", "6001", "6002", "2", "2"])

    def test_remote_assistance_request_is_saved_before_the_reboot(self):
        help_info = (struct.pack("<II", 1, 1) + b"4711".ljust(16, b"\0") + b"root".ljust(32, b"\0")
                     + b"secret".ljust(32, b"\0") + b"0123456".ljust(32, b"\0"))
        header, _ = self.ask(ENABLE_HELP, params=help_info)
        self.assertEqual(header.status, 203)
        self.assertEqual(self.board.wait_exit(), 75)
        values = ini_values(self.read("/dvs/net_way.ini"))
        self.assertEqual([values["proxy_cms:" + k] for k in ("isneedhelp", "ishelped", "proxy_sn", "route_usrname",
                                                             "route_usrpassword", "usrphone")],
                         ["Yes", "No", "4711", "NuLL", "NuLL", "0123456"])
        self.assertNotIn("secret", self.board.output())

    def test_a_static_address_is_saved_and_the_answer_comes_before_the_reboot(self):
        header, _ = self.ask(SET_NETWORK, network(1, address=b"10.77.0.9", mask=b"255.255.255.0",
                                                  gateway=b"10.77.0.1", dns=b"10.77.0.53"))
        self.assertEqual(header.status, 203)
        self.assertEqual(self.board.wait_exit(), 75)
        values = ini_values(self.read("/dvs/net_way.ini"))
        self.assertEqual([values[k] for k in ("netconfig:netway", "static_ip:address", "static_ip:dns1")],
                         ["staticip", "10.77.0.9", "10.77.0.53"])


class GuestSettings(Client):
    """Another account than the owner's reads no passwords and changes nothing that guards the box."""
    user = ("guest", "guestpw")

    def test_reads_no_passwords_and_changes_nothing(self):
        header, record = self.ask(GET_USER, reply_size=133)
        self.assertEqual((header.status, text(record, 1, 33), record[34:67]), (203, "admin", bytes(33)))
        header, _ = self.ask(GET_HELP)
        self.assertEqual(header.params[56:88], bytes(32))
        self.assertEqual(text(header.params, 24, 32), "NuLL")
        net_way = self.read("/dvs/net_way.ini")
        for opcode, payload, params in ((CHANGE_USER, account(b"guest", b"mine"), b""),
                                        (SET_PORT, b"", ports(1554, 6001, 6002, 2)),
                                        (SET_NETWORK, network(2), b""),
                                        (SET_REMOTE, b"", struct.pack("<II", 0, 0)),
                                        (ENABLE_HELP, b"", struct.pack("<II", 1, 1)),
                                        (wcp_opcode(8, 2), b"", struct.pack("<I", 100))):
            header, _ = self.ask(opcode, payload, params)
            self.assertEqual(header.status, 219, hex(opcode))
        self.assertEqual(self.read("/dvs/net_way.ini"), net_way)
        self.assertIsNone(self.board.proc.poll())

    def test_the_owners_rights_stay_with_the_first_account_whatever_its_name(self):
        password = admin_password(self.board)

        def owner_client(n, mask):
            client = MediaClient(self.netns, n, "admin", password, client_type=CLIENT_EASY_SETUP, mask=mask)
            self.addCleanup(client.close)
            self.assertEqual(client.login().status, 200, self.board.output()[-3000:])
            return client

        def ask(client, opcode, payload=b"", mask=0):
            client.ctl.request(opcode, payload, mask=mask)
            header = parse_wcp_header(client.ctl.recv_header(timeout=30))
            return header, client.ctl.recv_exact(header.payload_len, timeout=30)

        # The guest logged in with mask 0, smaller than the owner's 3: it has no say in the owner's
        # commands. The guest's name is refused to the owner's account.
        owner = owner_client(1, 3)
        self.assertEqual(ask(owner, CHANGE_USER, account(b"guest", b"N3wpass"), 3)[0].status, 204)
        self.assertEqual(ask(owner, CHANGE_USER, account(b"admin", password.encode()), 3)[0].status, 203)
        header, record = self.ask(GET_USER, reply_size=133)
        self.assertEqual((text(record, 1, 33), record[34:67]), ("admin", bytes(33)))
        self.assertEqual(self.ask(CHANGE_USER, account(b"guest", b"stolen"))[0].status, 219)

        # The owner's other session logged in with the old name and password: it ends when they change;
        # the session that changed them keeps its rights.
        self.client.close()
        other = None
        for _ in range(100):
            other = MediaClient(self.netns, 2, "admin", password, client_type=CLIENT_EASY_SETUP, mask=4)
            self.addCleanup(other.close)
            if other.login().status == 200:
                break
            time.sleep(0.1)  # the guest's session is not yet freed
        self.assertEqual(other.reply.status, 200)
        self.assertEqual(ask(owner, CHANGE_USER, account(b"boss", b"N3wpass"), 3)[0].status, 203)
        self.assertEqual(parse_wcp_header(other.ctl.recv_header(timeout=30)).opcode, wcp_opcode(8, 15))
        self.assertTrue(other.ctl.closed_within(30))
        header, record = ask(owner, GET_USER, mask=3)
        self.assertEqual((text(record, 1, 33), text(record, 34, 33)), ("boss", "N3wpass"))
        users = ini_values(self.read("/dvs/user_list.ini"))
        self.assertEqual([users[k] for k in ("user_0:user_name", "user_0:password", "user_1:user_name",
                                              "user_1:password")], ["boss", "N3wpass", "guest", "guestpw"])


if __name__ == "__main__":
    unittest.main()
