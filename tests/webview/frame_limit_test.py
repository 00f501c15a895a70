#!/usr/bin/env python3
"""The editor's browser program refuses to send what the editor would end it for: a page message or
a resource request's path longer than the editor takes. It says so in a notice (which the editor
writes to its trace), it keeps running, and what the page sends next still arrives. One program per
case, speaking its socket as the editor does.
Run under a display: xvfb-run -a frame_limit_test.py <tovra42-webview>"""
import base64
import sys
import time

from program_link import EDITOR_FRAME_LIMIT, ROOT, Program

program = sys.argv[1]
CEILING = 120  # seconds for a case's page to load and answer; a loaded machine is slow, never this slow
OVER = EDITOR_FRAME_LIMIT + (1 << 20)
RESOURCES = {
    b"/": (b"text/html", b"<!doctype html><title>frames</title>"),
    b"/dot.gif": (b"image/gif", base64.b64decode("R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=")),
}

HELPERS = """
const post = (text) => window.webkit.messageHandlers.tovra42.postMessage(text);
const image = (src) => new Promise((done) => {
  const i = new Image(); i.onload = () => done("loaded"); i.onerror = () => done("refused"); i.src = src;
});
"""

# name, the page's script, what the notice names, the messages that must arrive (the last ends the case)
CASES = [
    (
        "a page message longer than the editor takes",
        'post("x".repeat(%d)); post("after");' % OVER,
        "page message of %d bytes refused" % OVER,
        ["after"],
    ),
    (
        "a resource request whose path is longer than the editor takes",
        'image("/" + "p".repeat(%d)).then((long) =>'
        '  image("/dot.gif").then((dot) => post("after " + long + " " + dot)));' % OVER,
        "resource request refused: its path is longer",
        ["after refused loaded"],
    ),
]


def run(name, script, notice, expected):
    """The case's failures, as lines."""
    page = Program(program)
    notices, messages = [], []
    start = time.monotonic()
    try:
        for kind, payload in page.frames(start + CEILING):
            if kind == b"w":
                page.send(b"g", ROOT)
            elif kind == b"r":
                request, path = int.from_bytes(payload[:4], "little"), payload[4:]
                page.answer(request, RESOURCES.get(path))
            elif kind == b"l":
                page.send(b"s", (HELPERS + script).encode())
            elif kind == b"n":
                notices.append(payload.decode(errors="replace"))
            elif kind == b"m":
                messages.append(payload.decode(errors="replace"))
                if messages[-1] == expected[-1]:
                    break
        running = page.running()
    finally:
        page.close()

    seconds = time.monotonic() - start
    print("%s: notices %s, %d messages, after %.1f s" % (name, notices, len(messages), seconds))
    failures = []
    if page.ended_for is not None:
        failures.append("the editor would have ended the program: a frame of %d bytes" % page.ended_for)
    if not any(notice in n for n in notices):
        failures.append("no notice names the refusal (%r)" % notice)
    heads = [m[:80] for m in messages]
    if heads != expected:
        failures.append("messages %r, expected %r" % (heads, expected))
    if not running:
        failures.append("the program ended")
    return ["FAIL: %s: %s" % (name, f) for f in failures]


failures = [line for case in CASES for line in run(*case)]
print("\n".join(failures) or "ok: every oversized frame refused with a notice, the program kept running")
sys.exit(1 if failures else 0)
