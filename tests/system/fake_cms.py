"""Fake registration servers on the router side of the board's LAN (scripts/gateway-netns), written
from the device's registration messages (all little-endian, head 0x00DD8808 and a type):

- the configured P2P server at 10.77.0.1 (UDP 1309..1312) answers every register with a wrong type
  (a free answer), so the device turns to its CMS server;
- the CMS server at 10.77.0.1 (UDP 2308..2311) answers a lookup first with a spoofed answer from
  10.77.0.3 naming 10.77.0.66, then with its own naming 10.77.0.4;
- the dynamic CMS server at 10.77.0.1 (UDP 3309..3316) names 10.77.0.1 (the CMS pair in force);
- the learned P2P server at 10.77.0.4 (UDP 1309..1312) acknowledges registers and unregisters, and
  answers a reachability test of port T with an acknowledgement carrying T, sent to the tester's
  address at port T (in the test network the router forwards nothing: the device's own address
  stands for its public one).

No real server of this protocol exists to run: these are the device maker's own services.

Every datagram the servers receive is logged as a JSON line to DIR/received: {"at": "ip:port",
"from": "ip:port", "hex": ...}. A test sends notices to the device through the Unix socket
DIR/control: a JSON request {"from": ip, "to": "ip:port", "hex": ...} is sent from a fresh socket at
`from`, and the reply lists the hex of each datagram that came back to it within 3 s.
Usage: fake_cms.py DIR"""
import json
import os
import select
import socket
import struct
import sys
import time

HEAD = 0x00DD8808
LOOKUP, FOUND, REGISTER, UNREGISTER, ACK, TEST, FREE = (0xDF8001, 0xDF8003, 0xDF8065, 0xDF807B, 0xDF8067, 0xDF8070,
                                                        0xDF8142)


def message(size, kind, texts=()):
    m = bytearray(size)
    struct.pack_into("<II", m, 0, HEAD, kind)
    for at, text in texts:
        m[at:at + len(text)] = text.encode()
    return bytes(m)


def lookup_answer(primary, secondary):
    return message(128, FOUND, ((44, primary), (64, secondary)))


def head_and_type(data):
    return struct.unpack_from("<II", data) if len(data) >= 8 else (0, 0)


def answers(at_ip, at_port, data, peer):
    """(from ip or None for the receiving socket, bytes, to) the server at at_ip:at_port sends back."""
    head, kind = head_and_type(data)
    if head != HEAD:
        return []
    if 1309 <= at_port <= 1312 and kind in (REGISTER, UNREGISTER):
        return [(None, message(100, ACK if at_ip == "10.77.0.4" else FREE), peer)]
    if 1309 <= at_port <= 1312 and kind == TEST and at_ip == "10.77.0.4" and len(data) == 100:
        port, = struct.unpack_from("<I", data, 44)
        echo = bytearray(message(100, ACK))
        struct.pack_into("<I", echo, 44, port)
        return [(None, bytes(echo), (peer[0], port))]
    if 2308 <= at_port <= 2311 and kind == LOOKUP and len(data) == 128:
        return [("10.77.0.3", lookup_answer("10.77.0.66", "10.77.0.66"), peer),
                (None, lookup_answer("10.77.0.4", "10.77.0.4"), peer)]
    if 3309 <= at_port <= 3316 and kind == LOOKUP and len(data) == 128:
        return [(None, lookup_answer("10.77.0.1", "10.77.0.1"), peer)]
    return []


def bound(ip, port, kind=socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((ip, port))
    return s


def notice(request):
    """Sends a notice from request["from"] and collects what comes back within 3 s."""
    ip, port = request["to"].split(":")
    with bound(request["from"], 0) as s:
        s.sendto(bytes.fromhex(request["hex"]), (ip, int(port)))
        replies = []
        end = time.monotonic() + 3
        while (left := end - time.monotonic()) > 0 and select.select([s], [], [], left)[0]:
            replies.append(s.recv(4096).hex())
    return {"replies": replies}


def main(folder):
    servers = {}
    for ip in ("10.77.0.1", "10.77.0.4"):
        ranges = (range(1309, 1313), range(2308, 2312), range(3309, 3317)) if ip == "10.77.0.1" else (range(1309, 1313),)
        for ports in ranges:
            for port in ports:
                servers[bound(ip, port)] = (ip, port)
    control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control.bind(os.path.join(folder, "control"))
    control.listen(4)
    log = open(os.path.join(folder, "received"), "a", buffering=1)
    while True:
        ready, _, _ = select.select(list(servers) + [control], [], [])
        for s in ready:
            if s is control:
                conn, _ = control.accept()
                with conn, conn.makefile("rw") as f:
                    f.write(json.dumps(notice(json.loads(f.readline()))) + "\n")
                continue
            data, peer = s.recvfrom(4096)
            at_ip, at_port = servers[s]
            log.write(json.dumps({"at": f"{at_ip}:{at_port}", "from": f"{peer[0]}:{peer[1]}", "hex": data.hex()}) + "\n")
            for sender, reply, to in answers(at_ip, at_port, data, peer):
                if sender is None:
                    s.sendto(reply, to)
                else:
                    with bound(sender, 0) as other:
                        other.sendto(reply, to)


if __name__ == "__main__":
    main(sys.argv[1])
