"""The editor's side of the browser program's socket (webview/FrameFormat.h), for the tests that
drive the real tovra42-webview with a page of their own: starts the program as the editor does
(its socket on descriptor 3, our process ID as its argument), holds it by the pidfd it sends as it
leaves us, and reads its frames by the editor's rule, which ends the program on a frame longer than
the editor takes."""
import array
import os
import select
import signal
import socket
import struct
import subprocess
import time

# webview/FrameFormat.h's maxIncomingFrameBytes: the editor ends the program on a longer frame.
EDITOR_FRAME_LIMIT = 2 << 20
ROOT = b"juce://juce.backend/"


class Program:
    def __init__(self, path):
        self.socket, theirs = socket.socketpair()
        # The shell moves its end to descriptor 3 and keeps our process ID (exec runs the program
        # in its place).
        fd = theirs.fileno()
        self.child = subprocess.Popen(
            ["bash", "-c", 'exec 3<&%d %d<&-; exec "$0" "$1"' % (fd, fd), path, str(os.getpid())],
            pass_fds=[fd],
            stdout=subprocess.DEVNULL,
        )
        theirs.close()
        # The process started forks and ends at once; the program is the copy, known by its pidfd.
        self.pidfd = None
        self.buffer = b""
        # The length of the frame the editor would have ended the program for, if one came.
        self.ended_for = None

    def send(self, kind, payload):
        self.socket.sendall(struct.pack("<I", len(payload) + 1) + kind + payload)

    def answer(self, request, resource):
        """Answers a resource request with (type, bytes), or as not found with None."""
        if resource is None:
            self.send(b"a", struct.pack("<IBI", request, 0, 0))
        else:
            mime_type, body = resource
            self.send(b"a", struct.pack("<IBI", request, 1, len(mime_type)) + mime_type + body)

    def frames(self, until):
        """Yields (type, payload) until the deadline, the end of the socket, or a frame the editor
        would end the program for (ended_for then says its length)."""
        while time.monotonic() < until:
            while len(self.buffer) >= 4:
                length = struct.unpack("<I", self.buffer[:4])[0]
                if length == 0 or length > EDITOR_FRAME_LIMIT:
                    self.ended_for = length
                    return
                if len(self.buffer) < 4 + length:
                    break
                frame, self.buffer = self.buffer[4 : 4 + length], self.buffer[4 + length :]
                yield frame[:1], frame[1:]
            if select.select([self.socket], [], [], 0.5)[0]:
                chunk = self.receive()
                if not chunk:
                    return
                self.buffer += chunk

    def receive(self):
        chunk, ancillary, _, _ = self.socket.recvmsg(65536, socket.CMSG_SPACE(4 * 8))
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds = array.array("i")
                fds.frombytes(data[: len(data) - len(data) % fds.itemsize])
                for fd in fds:
                    if self.pidfd is None:
                        self.pidfd = fd
                    else:
                        os.close(fd)
        return chunk

    def running(self):
        if self.pidfd is None:
            return self.child.poll() is None
        return not select.select([self.pidfd], [], [], 0)[0]

    def close(self):
        """Closes the socket, on which the program ends; killed if it lingers."""
        self.socket.close()
        if self.pidfd is not None:
            if not select.select([self.pidfd], [], [], 10)[0]:
                signal.pidfd_send_signal(self.pidfd, signal.SIGKILL)
            os.close(self.pidfd)
        try:
            self.child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
