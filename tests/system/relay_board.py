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


def run_assistance(board, peers, scenario):
    """Runs relaymate to its end against the peers' `scenario` (files in the folder `peers`); returns
    the finished gateway-netns process (relaymate's status) and relaymate's output."""
    set_net_way(board, SETTINGS)
    with open(board.path("/proc/cmdline"), "w") as f:
        f.write("mem=64M console=ttyAMA0,115200 barcode=TEST1234\n")
    log = board.path("/run/relaymate.log")
    # relaymate starts once every peer listens, in the board root's /dvs, as the start-up would.
    start = ('for i in $(seq 600); do [ -e "$0/ready" ] && break; sleep 0.1; done; '
             'cd "$1/dvs" && exec "$2" >"$3" 2>&1')
    result = subprocess.run(
        ["unshare", "-rn", os.path.join(SOURCE, "scripts/gateway-netns"),
         f"exec python3 {SUPPORT}/relay_peers.py {peers} {scenario}",
         "bash", "-c", start, peers, board.root, os.path.join(BUILD, "relaymate"), log],
        env=dict(os.environ, DVS_ROOT=board.root), capture_output=True, text=True, timeout=300)
    with open(log) as f:
        return result, f.read()
