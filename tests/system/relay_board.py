"""relaymate on a fresh board root, on the board's LAN of scripts/gateway-netns, with its peers
(tests/support/relay_peers.py) on the router side: what the whole-program test and the benchmark
share."""
import os
import re
import subprocess

from board import BUILD, SOURCE

SUPPORT = os.path.join(SOURCE, "tests/support")
PASSWORD = "Rtr-s3cret!pw"
# An assistance serial and a router account; the P2P server in the file does not know the serial.
SETTINGS = {"proxy_sn": "ASSIST0001XY", "route_usrname": "admin", "route_usrpassword": PASSWORD,
            "usrphone": "5550100", "defp2pip": "10.77.0.10", "defcmsip": "10.77.0.12",
            "cmsbackip": "10.77.0.12"}


def set_net_way(board, settings):
    path = board.path("/dvs/net_way.ini")
    with open(path) as f:
        text = f.read()
    for key, value in settings.items():
        text, found = re.subn(rf"(?m)^{key}(\s*)=.*$", rf"{key}\g<1>= {value}", text)
        assert found == 1, key
    with open(path, "w") as f:
        f.write(text)


# A listener on the box itself (every address, ports 80 and 9999) that notes each connection in a file.
BOX_LISTENER = """import socket, sys, threading
def listening(port):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", port)); s.listen(8)
    return s
def serve(s, port):
    while True:
        c, peer = s.accept()
        with open(sys.argv[1], "a") as f: f.write("%d %s\\n" % (port, peer[0]))
        c.close()
for port in (80, 9999): threading.Thread(target=serve, args=(listening(port), port), daemon=True).start()
open(sys.argv[1], "a").close()  # listening: the file tells
threading.Event().wait()
"""


def run_assistance(board, peers, scenario, settings=None, no_gateway=False, box_hits=None):
    """Runs relaymate to its end against the peers' `scenario` (files in the folder `peers`), with
    `settings` over SETTINGS, the default route without a gateway when `no_gateway`, and a listener
    on the box noting connections in the file `box_hits` when given; returns the finished
    gateway-netns process (relaymate's status) and relaymate's output."""
    set_net_way(board, dict(SETTINGS, **(settings or {})))
    with open(board.path("/proc/cmdline"), "w") as f:
        f.write("mem=64M console=ttyAMA0,115200 barcode=TEST1234\n")
    log = board.path("/run/relaymate.log")
    # relaymate starts once every peer listens, in the board root's /dvs, as the start-up would.
    start = ('for i in $(seq 600); do [ -e "$0/ready" ] && break; sleep 0.1; done; '
             'if [ -n "$4" ]; then python3 -c "$5" "$4" & '
             'for i in $(seq 600); do [ -e "$4" ] && break; sleep 0.1; done; fi; '
             'cd "$1/dvs" && "$2" >"$3" 2>&1; status=$?; [ -n "$4" ] && kill $!; exit $status')
    result = subprocess.run(
        ["unshare", "-rn", os.path.join(SOURCE, "scripts/gateway-netns"),
         f"exec python3 {SUPPORT}/relay_peers.py {peers} {scenario}",
         "bash", "-c", start, peers, board.root, os.path.join(BUILD, "relaymate"), log, box_hits or "",
         BOX_LISTENER],
        env=dict(os.environ, DVS_ROOT=board.root, DVS_NO_GATEWAY="1" if no_gateway else "0"),
        capture_output=True, text=True, timeout=300)
    with open(log) as f:
        return result, f.read()
