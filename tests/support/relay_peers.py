"""The peers of relaymate on the router side of the board's LAN. Runs as the router command of
scripts/gateway-netns (inside the router's namespace, as its root) with a folder for its files:

  10.77.0.1   the home router's web pages: a real lighttpd on ports 80 and 8080 (static pages, a
              picture, a 1 MB file, a form posted to a CGI script that records what it got);
  10.77.0.20  another host on the LAN, whose page must never be fetched (it counts connections);
  10.77.0.10  a P2P server that does not know the serial (0x21F6);
  10.77.0.12  a CMS server on all eight ports 3309..3316, naming 10.77.0.11 as the serial's P2P server;
  10.77.0.14  a host where nothing listens: the kernel refuses every datagram (a refusing server);
  10.77.0.11  a P2P server that names 10.77.0.13 as the relay server;
  10.77.0.13  the relay server: control port 8096, relay channels on 8050, and a proxy port 3128 where
              each client request becomes a 0x388A command and is written, as the client sent it
              (absolute form), into the channel relaymate opens; the answer is copied back.

The fakes follow the message tables of the relay's lookup and session. The relay server takes the
identity record, acknowledges it, sends a keep-alive in two pieces and runs one of these scenarios:
  check: fetches pages with curl directly and through its proxy, writes what it saw to
         DIR/report.json and then pushes settings with a new RTSP port (0x388C);
  bench: times a 4 MB file and a page's 10 pictures fetched in parallel, directly and through the
         relay, writes the relayed/direct throughput ratios to DIR/bench.txt and ends the
         assistance (0x3890);
  push:  pushes settings at once (0x388C): a new RTSP port, UPnP mode 2 and no random ports;
  stall: asks through the relay for a page of a router port that never answers (8081) and one whose
         page never ends (8082, the client gives up), fetches a page meanwhile, keeps the control
         connection alive until both jobs have let go of the router, writes DIR/report.json and
         ends the assistance (0x3890);
  self:  asks through the relay for pages of the box itself (Host 0.0.0.0:9999 and 127.0.0.1),
         writes what curl got to DIR/report.json and ends the assistance (0x3890).
DIR/ready appears once every peer listens. The router side's addresses go on the interface DEV (gw0,
the router end of scripts/gateway-netns, unless named).
Usage: relay_peers.py DIR [check|bench|push|stall|self] [DEV]"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

ROUTER, P2P_UNKNOWING, P2P_KNOWING, CMS, RELAY, OTHER, REFUSING = (
    "10.77.0.1", "10.77.0.10", "10.77.0.11", "10.77.0.12", "10.77.0.13", "10.77.0.20", "10.77.0.14")
RECORD = struct.Struct("<I24s24s24s5i24s64s64s32s2i")  # SKv_ProxyInfo, 288 bytes
FIELDS = ("type", "name", "ip", "gateway", "rtsp", "cmd", "av", "cmd2", "av2", "dvs_type", "admin",
          "password", "phone", "net_type", "protect")
LOOKUP = 128
NEW_RTSP_PORT = 8554

LIGHTTPD_CONF = """server.document-root = "{dir}/www"
server.bind = "{router}"
server.port = 80
$SERVER["socket"] == "{router}:8080" {{ }}
server.modules += ("mod_cgi")
server.max-keep-alive-requests = 0
cgi.assign = (".py" => "/usr/bin/python3")
server.errorlog = "/dev/stderr"
mimetype.assign = (".html" => "text/html", ".png" => "image/png", ".bin" => "application/octet-stream")
"""

FORM_CGI = """import os, sys
body = sys.stdin.read(int(os.environ.get("CONTENT_LENGTH") or 0))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../form.log"), "a") as f:
    f.write(os.environ.get("REQUEST_METHOD", "") + " " + body + "\\n")
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\nstored " + body)
"""


def decode(data):
    values = RECORD.unpack(data)
    return {k: (v.split(b"\0")[0].decode(errors="replace") if isinstance(v, bytes) else v)
            for k, v in zip(FIELDS, values)}


def encode(record):
    values = [record[k].encode() if isinstance(record[k], str) else record[k] for k in FIELDS]
    return RECORD.pack(*values)


def message(kind):
    return encode(dict({k: "" if isinstance(v, str) else 0 for k, v in decode(bytes(RECORD.size)).items()},
                       type=kind, name="SERVER"))


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError("closed")
        data += piece
    return data


def serve_udp(address, port, answer):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))

    def run():
        while True:
            data, peer = sock.recvfrom(2048)
            reply = answer(data)
            if reply:
                sock.sendto(reply, peer)
    threading.Thread(target=run, daemon=True).start()


def p2p_answer(found):
    def answer(data):
        head, kind = struct.unpack_from("<II", data)
        if len(data) != LOOKUP or head != 0xF010 or kind != 0x21F4:
            return None
        reply = bytearray(LOOKUP)
        struct.pack_into("<II12s", reply, 0, 0xF010, 0x21F5 if found else 0x21F6, data[8:20])
        if found:
            struct.pack_into("24s", reply, 20, RELAY.encode())
        return bytes(reply)
    return answer


def cms_answer(data):
    head, kind = struct.unpack_from("<II", data)
    if len(data) != LOOKUP or head != 0x00DD8808 or kind != 0xDF8001:
        return None
    reply = bytearray(LOOKUP)
    struct.pack_into("<II12s", reply, 0, 0x00DD8808, 0xDF8003, data[8:20])
    struct.pack_into("20s", reply, 44, P2P_KNOWING.encode())
    return bytes(reply)


def listener(address, port):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    sock.listen(64)
    return sock


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body


def copy(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass


class RelayServer:
    """The relay server's three ports; the control connection is driven by run()."""

    def __init__(self):
        self.control_listener = listener(RELAY, 8096)
        self.channels = listener(RELAY, 8050)
        self.proxy = listener(RELAY, 3128)
        self.control = None
        self.control_lock = threading.Lock()   # one command and its channel at a time
        threading.Thread(target=self.serve_proxy, daemon=True).start()

    def serve_proxy(self):
        while True:
            client, _ = self.proxy.accept()
            threading.Thread(target=self.relay_one, args=(client,), daemon=True).start()

    def relay_one(self, client):
        request = read_request(client)
        with self.control_lock:
            self.control.sendall(message(0x388A))
            self.channels.settimeout(60)
            channel, _ = self.channels.accept()
        channel.sendall(request)
        copy(channel, client)
        channel.close()
        client.close()

    def run(self):
        """Takes the identity record, acknowledges it and sends a keep-alive in two pieces."""
        self.control, _ = self.control_listener.accept()
        self.identity = decode(recv_exact(self.control, RECORD.size))
        self.control.sendall(message(0x3889))
        keep_alive = message(0x388B)
        self.control.sendall(keep_alive[:100])
        time.sleep(0.5)
        self.control.sendall(keep_alive[100:])


def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "120", *args], capture_output=True, timeout=180)


def count_connections(sock, counter):
    while True:
        conn, _ = sock.accept()
        counter.append(1)
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nsecret page\n")
        conn.close()


def check(relay, folder, other_hits):
    proxy = ["-x", f"http://{RELAY}:3128"]
    report = {"identity": relay.identity}
    curl("-o", os.path.join(folder, "direct.bin"), f"http://{ROUTER}/big.bin")
    relayed = curl(*proxy, "-o", os.path.join(folder, "relayed.bin"), f"http://{ROUTER}/big.bin")
    report["relayed_status"] = relayed.returncode
    report["page_8080"] = curl(*proxy, f"http://{ROUTER}:8080/index.html").stdout.decode(errors="replace")
    report["form"] = curl(*proxy, "-d", "name=box&value=42",
                          f"http://{ROUTER}:8080/cgi-bin/form.py").stdout.decode(errors="replace")
    other = curl(*proxy, f"http://{OTHER}/secret.html")
    report["other_status"] = other.returncode
    report["other_body"] = other.stdout.decode(errors="replace")
    report["other_hits"] = len(other_hits)
    with open(os.path.join(folder, "report.json.tmp"), "w") as f:
        json.dump(report, f)
    os.rename(os.path.join(folder, "report.json.tmp"), os.path.join(folder, "report.json"))
    return encode(dict(relay.identity, type=0x388C, rtsp=NEW_RTSP_PORT))


def timed_fetch(urls, proxy):
    """Seconds to fetch `urls` in parallel (through `proxy` when given) and the bytes fetched."""
    args = ["-Z", "--parallel-immediate", "--parallel-max", "10"] + (["-x", proxy] if proxy else [])
    for url in urls:
        args += ["-o", "/dev/null", "-w", "%{size_download}\n", url]
    start = time.monotonic()
    out = curl(*args)
    seconds = time.monotonic() - start
    return seconds, sum(int(n) for n in out.stdout.split())


def bench(relay, folder, other_hits):
    www = os.path.join(folder, "www")
    with open(os.path.join(www, "big4.bin"), "wb") as f:
        f.write(os.urandom(4 << 20))
    for i in range(10):
        with open(os.path.join(www, f"pic{i}.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(300 << 10))
    lines = []
    for name, urls in (("4 MB file", [f"http://{ROUTER}/big4.bin"]),
                       ("page of 10 pictures", [f"http://{ROUTER}/pic{i}.png" for i in range(10)])):
        direct_s, direct_bytes = timed_fetch(urls, None)
        relayed_s, relayed_bytes = timed_fetch(urls, f"http://{RELAY}:3128")
        ratio = (relayed_bytes / relayed_s) / (direct_bytes / direct_s)
        lines.append(f"{name}: direct {direct_bytes / direct_s / 1e6:.1f} MB/s, relayed "
                     f"{relayed_bytes / relayed_s / 1e6:.2f} MB/s, relayed/direct {ratio:.4f}"
                     f"{'' if relayed_bytes == direct_bytes else ' (relayed fetch incomplete)'}\n")
    with open(os.path.join(folder, "bench.txt"), "w") as f:
        f.writelines(lines)
    return message(0x3890)


def serve_stalled(sock, closed):
    """A router port that takes requests and never answers; notes each connection the relay ends."""
    def hold(conn):
        while conn.recv(65536):
            pass
        closed.append("stalled")
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=hold, args=(conn,), daemon=True).start()


def serve_endless(sock, closed):
    """A router port whose page never ends; notes each connection the relay ends."""
    def stream(conn):
        try:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            while True:
                conn.sendall(bytes(65536))
        except OSError:
            closed.append("endless")
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=stream, args=(conn,), daemon=True).start()


def stall(relay, folder, other_hits):
    closed = []
    threading.Thread(target=serve_stalled, args=(listener(ROUTER, 8081), closed), daemon=True).start()
    threading.Thread(target=serve_endless, args=(listener(ROUTER, 8082), closed), daemon=True).start()
    proxy = ["-x", f"http://{RELAY}:3128"]
    stalled = threading.Thread(target=curl, args=(*proxy, f"http://{ROUTER}:8081/status.html"), daemon=True)
    stalled.start()
    curl(*proxy, "--max-time", "3", "-o", "/dev/null", f"http://{ROUTER}:8082/log.bin")
    report = {"page": curl(*proxy, f"http://{ROUTER}/index.html").stdout.decode(errors="replace")}
    # The relay's silence limit is 30 s; the control connection hears from the server meanwhile.
    end = time.monotonic() + 150
    while len(closed) < 2 and time.monotonic() < end:
        with relay.control_lock:
            relay.control.sendall(message(0x388B))
        time.sleep(2)
    report["closed"] = sorted(closed)
    with open(os.path.join(folder, "report.json.tmp"), "w") as f:
        json.dump(report, f)
    os.rename(os.path.join(folder, "report.json.tmp"), os.path.join(folder, "report.json"))
    return message(0x3890)


def write_report(folder, report):
    with open(os.path.join(folder, "report.json.tmp"), "w") as f:
        json.dump(report, f)
    os.rename(os.path.join(folder, "report.json.tmp"), os.path.join(folder, "report.json"))


def relay_to_self(relay, folder, other_hits):
    proxy = ["-x", f"http://{RELAY}:3128"]
    report = {}
    for url in ("http://0.0.0.0:9999/", "http://127.0.0.1/"):
        got = curl(*proxy, "--max-time", "30", url)
        report[url] = {"status": got.returncode, "body": got.stdout.decode(errors="replace")}
    write_report(folder, report)
    return message(0x3890)


def push(relay, folder, other_hits):
    return encode(dict(relay.identity, type=0x388C, rtsp=NEW_RTSP_PORT, net_type=2, protect=0))


def main(folder, scenario, device):
    for address in (P2P_UNKNOWING, P2P_KNOWING, CMS, RELAY, OTHER, REFUSING):
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", device], check=True)
    www = os.path.join(folder, "www")
    os.makedirs(os.path.join(www, "cgi-bin"))
    with open(os.path.join(www, "index.html"), "w") as f:
        f.write("<html><body><img src='logo.png'>router status</body></html>\n")
    with open(os.path.join(www, "logo.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(4000))
    with open(os.path.join(www, "big.bin"), "wb") as f:
        f.write(os.urandom(1 << 20))
    with open(os.path.join(www, "cgi-bin", "form.py"), "w") as f:
        f.write(FORM_CGI)
    conf = os.path.join(folder, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(LIGHTTPD_CONF.format(dir=folder, router=ROUTER))
    with open(os.path.join(folder, "lighttpd.log"), "w") as log:
        router = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdout=log, stderr=log)
    # gateway-netns ends the router command when the board's command ends: lighttpd goes with it.
    signal.signal(signal.SIGTERM, lambda *_: (router.kill(), os._exit(0)))
    other_hits = []
    threading.Thread(target=count_connections, args=(listener(OTHER, 80), other_hits), daemon=True).start()
    serve_udp(P2P_UNKNOWING, 2022, p2p_answer(False))
    serve_udp(P2P_KNOWING, 2022, p2p_answer(True))
    for port in range(3309, 3317):
        serve_udp(CMS, port, cms_answer)
    relay = RelayServer()
    for _ in range(100):  # lighttpd takes a moment to listen
        if curl("-o", "/dev/null", f"http://{ROUTER}/index.html").returncode == 0:
            break
        time.sleep(0.1)
    open(os.path.join(folder, "ready"), "w").close()

    relay.run()
    end = {"check": check, "bench": bench, "push": push, "stall": stall,
           "self": relay_to_self}[scenario](relay, folder, other_hits)
    with relay.control_lock:
        relay.control.sendall(end)
    time.sleep(600)  # ended with the board's command


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "check", sys.argv[3] if len(sys.argv) > 3 else "gw0")
