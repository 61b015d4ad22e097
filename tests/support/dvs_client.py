"""Clients of a running dvsd for whole-program tests.

dvsd runs in a network namespace of its own (tests/system/board.py). A small helper started inside
that namespace with nsenter makes each connection there and hands the connected socket back over a
Unix socket, so a test drives real LAN connections from its own process. dvsd keys its sessions by
the client's IP address, so every simulated client binds a loopback source address of its own
(client_ip(0) = 127.0.0.2, client_ip(1) = 127.0.0.3, ...); dvsd listens on every address.

WCP messages are built and read with struct, from the header table: 161 bytes, little-endian."""
import json
import select
import socket
import struct
import subprocess
import sys
import time
from typing import NamedTuple

PORT_RTSP, PORT_WCP, PORT_AVDT = 554, 564, 574

WCP_HEADER_SIZE = 161
WCP_MAGIC = b"WCP1.0\0\0"
# magic, mask, opcode, reserved, status, parameter block, payload length, 4 reserved bytes
_WCP_LAYOUT = struct.Struct("<8sBI8sI128sI4x")
assert _WCP_LAYOUT.size == WCP_HEADER_SIZE


def client_ip(n):
    """The loopback source address of simulated client n."""
    return f"127.0.0.{n + 2}"


def wcp_opcode(cls, command):
    return cls << 24 | command << 16 | 0x3F


WCP_LOGIN = wcp_opcode(1, 1)
# Changes nothing: the heartbeat of a client that only reads its stream, sent every HEARTBEAT_EVERY
# seconds, since dvsd drops a client silent for 45.
GET_USER_INFO = wcp_opcode(4, 2)
HEARTBEAT_EVERY = 10


def wcp_header(opcode, *, mask=0, status=0, params=b"", payload_len=0, reserved=bytes(8), magic=WCP_MAGIC):
    """A request header as a client builds it."""
    return _WCP_LAYOUT.pack(magic, mask, opcode, reserved, status, params, payload_len)


class WcpHeader(NamedTuple):
    magic: bytes
    mask: int
    opcode: int
    reserved: bytes
    status: int
    params: bytes
    payload_len: int


def parse_wcp_header(data):
    return WcpHeader(*_WCP_LAYOUT.unpack(data))


_HELPER = r"""
import json, socket, sys
chan = socket.socket(fileno=int(sys.argv[1]))
while True:
    data = chan.recv(4096)
    if not data:
        break
    req = json.loads(data)
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if req["rcvbuf"]:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, req["rcvbuf"])
        s.bind((req["src"], 0))
        s.connect((req["dst"], req["port"]))
        socket.send_fds(chan, [b"ok"], [s.fileno()])
        s.close()
    except OSError as e:
        chan.send(("error: %s" % e).encode())
"""


class Netns:
    """Connections made inside the network namespace of process `pid`."""

    def __init__(self, pid):
        self._enter = ["nsenter", "-t", str(pid), "-U", "-n", "--preserve-credentials"]
        self._chan, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self._proc = subprocess.Popen(self._enter + [sys.executable, "-c", _HELPER, str(theirs.fileno())],
                                      pass_fds=[theirs.fileno()])
        theirs.close()

    def run(self, *command):
        """Runs a command (such as `ip`) inside the namespace; raises when it fails."""
        subprocess.run(self._enter + list(command), check=True, capture_output=True, timeout=30)

    def connect(self, port, src, dst="127.0.0.1", rcvbuf=None):
        """A TCP connection from `src` to `dst`:`port` inside the namespace; raises OSError."""
        self._chan.send(json.dumps({"port": port, "src": src, "dst": dst, "rcvbuf": rcvbuf}).encode())
        msg, fds, _, _ = socket.recv_fds(self._chan, 4096, 1)
        if msg != b"ok":
            raise OSError(msg.decode() or "namespace helper ended")
        return socket.socket(fileno=fds[0])

    def close(self):
        self._chan.close()
        self._proc.wait(10)


class Connection:
    """One TCP connection of a simulated client."""

    def __init__(self, netns, port, src, dst="127.0.0.1", rcvbuf=None):
        self.sock = netns.connect(port, src, dst, rcvbuf)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        """Sends in one write, as clients do: dvsd takes at most three receives for a header."""
        self.sock.sendall(data)

    def recv_exact(self, n, timeout=10):
        """Up to n bytes; fewer when the connection ends or nothing more comes within `timeout`."""
        data = b""
        end = time.monotonic() + timeout
        while len(data) < n:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                break
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def silent_for(self, seconds):
        """True when nothing arrives (and the connection stays open) for `seconds`."""
        return not select.select([self.sock], [], [], seconds)[0]

    def closed_within(self, timeout=10):
        """True when the peer closes the connection within `timeout`; data before the end is dropped."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if select.select([self.sock], [], [], end - time.monotonic())[0]:
                try:
                    if not self.sock.recv(65536):
                        return True
                except ConnectionResetError:
                    return True
        return False

    def close(self):
        self.sock.close()


class WcpClient(Connection):
    """A control connection (WCP, port 564)."""

    def __init__(self, netns, src, port=PORT_WCP, dst="127.0.0.1"):
        super().__init__(netns, port, src, dst)

    def request(self, opcode, payload=b"", **fields):
        self.send(wcp_header(opcode, payload_len=len(payload), **fields) + payload)

    def recv_header(self, timeout=10):
        """The next 161-byte header; AssertionError when it does not come."""
        data = self.recv_exact(WCP_HEADER_SIZE, timeout)
        if len(data) != WCP_HEADER_SIZE:
            raise AssertionError(f"expected a {WCP_HEADER_SIZE}-byte header, got {len(data)} bytes")
        return data


WCP_LOGOUT = wcp_opcode(1, 2)
CLIENT_PC, CLIENT_PHONE, CLIENT_EASY_SETUP = 1, 2, 3


def login_block(user, password, *, client_type=CLIENT_PC, source=0, size_code=1, auto_bitrate=0, mask=0,
                width=0, height=0, frequency=0, tv_channel=0):
    """The 112-byte login block (first bytes of the parameter block), from its field table."""
    block = bytearray(112)
    block[2:2 + len(user)] = user.encode()
    block[35:35 + len(password)] = password.encode()
    block[68] = auto_bitrate
    block[69] = source
    block[70] = client_type
    block[71] = size_code
    struct.pack_into("<II", block, 76, tv_channel, frequency)
    struct.pack_into("<III", block, 92, mask, width, height)
    return bytes(block)


class LoginReply(NamedTuple):
    status: int
    source: int
    size_code: int
    live: int       # block 96: on 205 the live count or the user limit
    local: int      # block 100
    recording: int  # block 104
    signal: int     # block 108
    rand_port: int    # block 86: netconfig:rand_port
    enable_upnp: int  # block 88: netconfig:enable_upnp


def parse_login_reply(header):
    h = parse_wcp_header(header)
    p = h.params
    live, local, recording, signal = struct.unpack_from("<IIII", p, 96)
    return LoginReply(h.status, p[69], p[71], live, local, recording, signal, p[86],
                      struct.unpack_from("<I", p, 88)[0])


def admin_password(board):
    """The first user's password on a fresh board: the last six characters of the box serial."""
    with open(board.path("/dvs/SN"), "rb") as f:
        return f.read()[12:18].decode()


class MediaClient:
    """A PC (client type 1 or 4) or phone (type 2) client: control connection, AV connection, login.
    collect() reads the AV connection and keeps the H.264 and AAC it carried."""

    def __init__(self, netns, n, user, password, **login):
        self.ctl = WcpClient(netns, client_ip(n))
        self.av = Connection(netns, PORT_AVDT, client_ip(n))
        self.client_type = login.get("client_type", CLIENT_PC)
        self.reply = None
        self._user, self._login = user, login
        self._block = login_block(user, password, **login)

    def set_password(self, password):
        self._block = login_block(self._user, password, **self._login)

    def login(self, timeout=20):
        """Logs in; 209 (AV connection not yet taken by the device) is tried again."""
        end = time.monotonic() + timeout
        while True:
            self.ctl.request(WCP_LOGIN, params=self._block)
            self.reply = parse_login_reply(self.ctl.recv_header())
            if self.reply.status != 209 or time.monotonic() > end:
                return self.reply
            time.sleep(0.05)

    def logout(self):
        self.ctl.request(WCP_LOGOUT)

    def collect(self, seconds, first_within=30):
        """Reads the AV connection for `seconds` from its first data, which may take up to `first_within`
        seconds on a busy machine; returns (records, h264 bytes, aac bytes). Each record is a dict of its
        header fields (PC) or its packet fields (phone)."""
        end, started = time.monotonic() + first_within, False

        def done(data):
            nonlocal end, started
            if data and not started:
                end, started = time.monotonic() + seconds, True
            return time.monotonic() >= end

        return self.parse(self.read_av(done))

    def read_av(self, done):
        """The AV connection's bytes until done(the bytes so far) is true or the connection ends."""
        data = bytearray()
        while not done(data):
            if select.select([self.av.sock], [], [], 0.2)[0]:
                chunk = self.av.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        return bytes(data)

    def parse(self, data):
        """(records, h264 bytes, aac bytes) of what the AV connection carried from its start."""
        parse = parse_pc_records if self.client_type != CLIENT_PHONE else parse_phone_packets
        return parse(data)

    def close(self):
        self.ctl.close()
        self.av.close()


def admin_client(test, board, n=0, **login):
    """PC client n logged in as the first user on a running `board`; closed when `test` ends."""
    netns = Netns(board.proc.pid)
    test.addCleanup(netns.close)
    client = MediaClient(netns, n, "admin", admin_password(board), **login)
    test.addCleanup(client.close)
    test.assertEqual(client.login().status, 200, board.output())
    return client


def box_request(time_text="", zone_id=0, zone="", server="", task_id=0, task=b""):
    """The 190-byte record of the clock and task commands."""
    b = bytearray(190)
    b[0:len(time_text)] = time_text.encode()
    struct.pack_into("<I", b, 32, zone_id)
    b[36:36 + len(zone)] = zone.encode()
    b[68:68 + len(server)] = server.encode()
    struct.pack_into("<I", b, 100, task_id)
    b[104:104 + len(task)] = task
    return bytes(b)


def record_task(start, end, name, disk=0, size_code=1, source=3):
    """A packed 86-byte task; times as year:month:day:hour:minute of the board clock."""
    t = bytearray(86)
    fmt = lambda s: time.strftime("%Y:%m:%d:%H:%M", time.gmtime(s)).encode()
    t[1:1 + 16] = fmt(start)
    t[21:21 + 16] = fmt(end)
    t[41] = disk
    t[42:42 + len(name)] = name.encode()
    t[75] = size_code
    t[76] = source
    return bytes(t)


def account(name, password):
    """The 133-byte UserAccount record of the account commands."""
    return b"\0" + name.ljust(33, b"\0")[:33] + password.ljust(33, b"\0")[:33] + bytes(66)


def ir_key_params(key, name):
    """The parameter block of the infrared learn and send commands: slot number and table name."""
    return struct.pack("<I", key) + name.encode().ljust(68, b"\0")


def ir_length_params(n):
    """The parameter block of an infrared table upload of `n` bytes."""
    return bytes(68) + struct.pack("<I", n)


_AVDT_HEADER = struct.Struct("<BIHBBIIBBB")
assert _AVDT_HEADER.size == 20


def parse_pc_records(data):
    """Records with the 20-byte header; an incomplete last record is left out, and so is the video of
    a frame whose last pack did not arrive."""
    records, video, audio = [], bytearray(), bytearray()
    whole = 0  # video bytes up to the last frame end
    at = 0
    while at + 20 <= len(data):
        kind, length, tv, source, size, seq, ms, nal, field_end, frame_end = _AVDT_HEADER.unpack_from(data, at)
        if at + 20 + length > len(data):
            break
        payload = data[at + 20:at + 20 + length]
        records.append(dict(type=kind, length=length, tv=tv, source=source, size=size, seq=seq, ms=ms,
                            nal=nal, field_end=field_end, frame_end=frame_end))
        if kind == 15:
            video += payload
            if frame_end:
                whole = len(video)
        elif kind == 10:
            audio += payload
        else:
            raise AssertionError(f"unexpected record type {kind} at byte {at}")
        at += 20 + length
    return records, bytes(video[:whole]), bytes(audio)


def parse_phone_packets(data):
    """Phone packets: big-endian length, then little-endian code and sub-header."""
    packets, video, audio = [], bytearray(), bytearray()
    at = 0
    while at + 8 <= len(data):
        (length,) = struct.unpack_from(">I", data, at)
        (code,) = struct.unpack_from("<I", data, at + 4)
        if at + 4 + length > len(data):
            break
        if code == 210:
            kind, chn, size, source, idx1, idx2, ms, zero, n = struct.unpack_from("<BBBBIIIII", data, at + 8)
            assert length == 28 + n and idx1 == idx2 and zero == 0, (length, n, idx1, idx2, zero)
            video += data[at + 32:at + 32 + n]
            packets.append(dict(code=code, kind=chr(kind), size=size, source=source, index=idx1, ms=ms, n=n))
        elif code == 211:
            kind, pos, z0, z1, ms, zero, n = struct.unpack_from("<BBBBIII", data, at + 8)
            assert length == 20 + n and kind == ord("b") and (pos, z0, z1, zero) == (0, 0, 0, 0)
            audio += data[at + 24:at + 24 + n]
            packets.append(dict(code=code, kind=chr(kind), ms=ms, n=n))
        else:
            raise AssertionError(f"unexpected packet code {code} at byte {at}")
        at += 4 + length
    return packets, bytes(video), bytes(audio)
