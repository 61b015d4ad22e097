"""A misbehaving home router for the UPnP client's tests, written from the UPnP IGD standard: it answers
SSDP M-SEARCH on UDP 1900 and serves a device description and WANIPConnection's control URL on
TCP 5000 at 10.77.0.1, each in the way MODE breaks it:
  foreign-location  the SSDP answer's LOCATION names another LAN host (10.77.0.9), which serves a
                    working description and control URL of its own
  no-location       the SSDP answer has no LOCATION
  silent            no SSDP answer at all
  cut-description   the description ends before the service's controlURL
  huge-description  1 MiB of description without a service
  split-description the description in two segments a moment apart, the connection kept open
  post-500          AddPortMapping by POST answered 500, by M-POST 200
  always-500        every SOAP request answered 500
  garbage-soap      SOAP answers that are no HTTP at all
  ppp-answer        answers only the search for WANPPPConnection, though its description holds only
                    WANIPConnection (as Debian's miniupnpd does when that answer comes first)
  loopback-control  the description's control URL names the box's own loopback (127.0.0.1:5000)
Runs in the router's namespace of scripts/gateway-netns until it is killed."""
import socket
import subprocess
import sys
import threading
import time

MODE = sys.argv[1]
ADDRESS = "10.77.0.1"
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
PPP_SERVICE = "urn:schemas-upnp-org:service:WANPPPConnection:1"
DESCRIPTION = (
    '<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<friendlyName>Test router</friendlyName><modelName>fake</modelName><deviceList><device><deviceList><device>"
    "<serviceList><service><serviceType>" + SERVICE + "</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>ctl/IPConn</controlURL>"
    "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
    "</device></deviceList></device></deviceList></device></root>\r\n").encode()


def ssdp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", 1900))
    while True:
        data, peer = sock.recvfrom(2048)
        searched = PPP_SERVICE if MODE == "ppp-answer" else SERVICE
        if MODE == "silent" or searched.encode() not in data:
            continue
        location = {"foreign-location": "LOCATION: http://10.77.0.9:5000/rootDesc.xml\r\n",
                    "no-location": ""}.get(MODE, f"LOCATION: http://{ADDRESS}:5000/rootDesc.xml\r\n")
        sock.sendto(f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: {searched}\r\n{location}\r\n".encode(), peer)


def answer(status, body):
    return b"HTTP/1.1 %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body


def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        if request.startswith(b"GET"):
            if MODE == "cut-description":
                conn.sendall(answer(b"200 OK", DESCRIPTION)[:DESCRIPTION.index(b"<controlURL>") + 60])
            elif MODE == "huge-description":
                conn.sendall(answer(b"200 OK", b"<root>" + b"x" * (1 << 20) + b"</root>"))
            elif MODE == "split-description":
                whole = answer(b"200 OK", DESCRIPTION)
                conn.sendall(whole[:200])
                time.sleep(0.5)
                conn.sendall(whole[200:])
                time.sleep(5)  # the length, not the end of the connection, ends the answer
            elif MODE == "loopback-control":
                conn.sendall(answer(b"200 OK", DESCRIPTION.replace(b"ctl/IPConn", b"http://127.0.0.1:5000/ctl/IPConn")))
            else:
                conn.sendall(answer(b"200 OK", DESCRIPTION))
            return
        if MODE == "garbage-soap":
            conn.sendall(b"\x00\xffnot http\r\n")
        elif MODE == "always-500" or (MODE == "post-500" and request.startswith(b"POST")):
            conn.sendall(answer(b"500 Internal Server Error", b"<s:Envelope/>"))
        else:
            conn.sendall(answer(b"200 OK", b"<s:Envelope><s:Body><u:AddPortMappingResponse/></s:Body></s:Envelope>"))


def main():
    if MODE == "foreign-location":
        subprocess.run(["ip", "addr", "add", "10.77.0.9/24", "dev", "gw0"], check=True)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", 5000))
    server.listen(8)
    # Only a router whose description can be fetched answers the search.
    threading.Thread(target=ssdp, daemon=True).start()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
