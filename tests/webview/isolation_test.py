#!/usr/bin/env python3
"""The page in the editor's own browser program (WebKitGTK) reaches nothing outside itself: fetch,
an image, a WebSocket and a beacon to a server on the loopback address are refused and the server
sees no request; data addresses do not load. Speaks the program's socket as the editor does
(program_link.py).
Run under a display: xvfb-run -a isolation_test.py <tovra42-webview> <page document>"""
import http.server
import json
import sys
import threading
import time

from program_link import ROOT, Program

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

page = Program(program)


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
    for kind, payload in page.frames(time.monotonic() + CEILING):
        if kind == b"w":
            page.send(b"g", ROOT)
        elif kind == b"r":
            request, path = int.from_bytes(payload[:4], "little"), payload[4:]
            page.answer(request, (b"text/html", document) if path == b"/" else None)
        elif kind == b"l":
            page.send(b"s", ATTEMPTS.encode())
        elif kind == b"m":
            try:
                message = json.loads(payload.decode())
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("kind") == "done":
                results = message["result"]
                break
finally:
    page.close()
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
