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
