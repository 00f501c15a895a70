#!/usr/bin/env python3
"""The page in the editor's own browser program (WebKitGTK) reaches nothing outside itself: fetch,
an image, a WebSocket and a beacon to a server on the loopback address are refused and the server
sees no request; data addresses do not load. Speaks the program's socket as the editor does.
Run under a display: xvfb-run -a isolation_test.py <tovra42-webview> <page document>"""
import http.server
import json
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

program, document = sys.argv[1], open(sys.argv[2], "rb").read()
CEILING = 120  # seconds for the page to load and answer; a loaded machine is slow, never this slow

seen = []


class Counter(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        seen.append(self.command + " " + self.path)
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counter)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d" % server.server_address[1]

ours, theirs = socket.socketpair()
# The program takes its socket on descriptor 3 and our process ID: the shell moves the one and
# keeps the other (exec runs the program in its place).
fd = theirs.fileno()
child = subprocess.Popen(
    ["bash", "-c", 'exec 3<&%d %d<&-; exec "$0" "$1"' % (fd, fd), program, str(os.getpid())],
    pass_fds=[fd],
    stdout=subprocess.DEVNULL,
)
theirs.close()


def send(kind, payload):
    ours.sendall(struct.pack("<I", len(payload) + 1) + kind + payload)


buffer = b""


def frames(until):
    """Yields the program's frames until the deadline."""
    global buffer
    while time.monotonic() < until:
        while len(buffer) >= 4:
            length = struct.unpack("<I", buffer[:4])[0]
            if len(buffer) < 4 + length:
                break
            frame, buffer = buffer[4 : 4 + length], buffer[4 + length :]
            yield frame[:1], frame[1:]
        if select.select([ours], [], [], 0.5)[0]:
            chunk = ours.recv(65536)
            if not chunk:
                return
            buffer += chunk


# Each attempt posts what came of it; a socket that neither opens nor fails is given up on.
ATTEMPTS = """
(function () {
  const url = %s;
  const post = (kind, result) => window.webkit.messageHandlers.tovra42.postMessage(JSON.stringify({ kind, result }));
  const image = (src) => new Promise((done) => { const i = new Image(); i.onload = () => done("loaded"); i.onerror = () => done("refused"); i.src = src; });
  const attempts = {
    fetch: () => fetch(url + "/fetch").then(() => "answered", () => "refused"),
    image: () => image(url + "/image"),
    websocket: () => new Promise((done) => {
      try {
        const s = new WebSocket(url.replace(/^http/, "ws") + "/socket");
        s.onopen = () => done("opened");
        s.onerror = s.onclose = () => done("refused");
      } catch (e) { done("refused"); }
      setTimeout(() => done("no answer"), 20000);
    }),
    beacon: () => Promise.resolve(navigator.sendBeacon(url + "/beacon", "x") ? "queued" : "refused"),
    "data fetch": () => fetch("data:text/plain,x").then(() => "answered", () => "refused"),
    "data image": () => image("data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs="),
  };
  (async () => {
    const results = {};
    for (const [kind, attempt] of Object.entries(attempts)) results[kind] = await attempt();
    post("done", results);
  })();
})();
""" % json.dumps(url)

results = None
try:
    deadline = time.monotonic() + CEILING
    for kind, payload in frames(deadline):
        if kind == b"w":
            send(b"g", b"juce://juce.backend/")
        elif kind == b"r":
            request, path = struct.unpack("<I", payload[:4])[0], payload[4:]
            if path == b"/":
                send(b"a", struct.pack("<IBI", request, 1, 9) + b"text/html" + document)
            else:
                send(b"a", struct.pack("<IBI", request, 0, 0))
        elif kind == b"l":
            send(b"s", ATTEMPTS.encode())
        elif kind == b"m":
            try:
                message = json.loads(payload.decode())
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("kind") == "done":
                results = message["result"]
                break
finally:
    ours.close()
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
# A beacon still on its way has had the page's teardown to arrive.
server.shutdown()

failed = False
if results is None:
    print("FAIL: the page never answered")
    failed = True
else:
    beacon = results.pop("beacon", None)
    print("attempts:", results, "beacon:", beacon)
    wrong = {kind: result for kind, result in results.items() if result != "refused"}
    if wrong:
        print("FAIL: not refused:", wrong)
        failed = True
if seen:
    print("FAIL: the server was reached:", seen)
    failed = True
print("FAIL" if failed else "ok: every load refused, the server saw nothing")
sys.exit(1 if failed else 0)
