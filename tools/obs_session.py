"""The real OBS Studio with this module, for tests and measurements.

ObsSession installs the built module and its data folder into the plug-in folder of a scratch
user (a private HOME), starts `obs` on a virtual X server of its own with its websocket server
on, and talks to it through the websocket protocol (version 5, RPC version 1):

    with obs_session.ObsSession(module, data_dir) as obs:
        obs.request("CreateInput", {...})
        png = obs.screenshot("my source")
        obs.log_text()

OBS and its X server are ended by their own process ids on every way out of the `with`
block (an error, a timeout, a stop signal turned into SystemExit by exit_on_signals()); should
this process die without that, the kernel sends them SIGTERM (their parent-death signal).

Uses only the system Python and Debian's python3-websocket.
"""

import base64
import ctypes
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

import websocket

MODULE_NAME = "obs-morvane-plugin"

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_CLONE_NEWNET = 0x40000000
_SIOCSIFFLAGS = 0x8914
_IFF_UP, _IFF_LOOPBACK, _IFF_RUNNING = 0x1, 0x8, 0x40


class ObsError(Exception):
    pass


def exit_on_signals():
    """Turns SIGINT, SIGTERM and SIGHUP into SystemExit(128 + signal), so `finally` blocks and
    `with` blocks end what they started."""
    def stop(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


def isolate_network():
    """Moves this process, and every process it starts from now on, into a network namespace
    of its own that holds only a loopback device, which it brings up. OBS's websocket server
    listens on every interface and has no setting to bind it to one: in here it is reachable
    from this machine's loopback alone, and nothing OBS tries to fetch leaves the machine.
    Call it before starting any thread. False when not permitted (it needs root)."""
    if _libc.unshare(_CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", _IFF_UP | _IFF_LOOPBACK | _IFF_RUNNING)
        fcntl.ioctl(s.fileno(), _SIOCSIFFLAGS, request)
    return True


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # Runs in the child between fork and exec: the kernel ends it when its parent dies.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _end_process(process, grace):
    """Ends a child by its own id: SIGTERM, then SIGKILL after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


class VirtualDisplay:
    """A private Xvfb: a free display number, a random cookie in `folder`, no TCP port."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.name = None
        self.auth_path = os.path.join(folder, "Xauthority")

    def start(self, timeout=15):
        cookie = os.urandom(16)
        entry = struct.pack(">H", 0xFFFF)  # any address and display number
        for field in (b"", b"", b"MIT-MAGIC-COOKIE-1", cookie):
            entry += struct.pack(">H", len(field)) + field
        fd = os.open(self.auth_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(entry)
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-auth", self.auth_path, "-nocursor"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        except FileNotFoundError:
            os.close(read_end)
            os.close(write_end)
            raise ObsError("cannot run Xvfb (install the xvfb package)")
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + timeout
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise ObsError("Xvfb took no display within %d s" % timeout)
                chunk = os.read(read_end, 32)
                if not chunk:
                    raise ObsError("Xvfb ended before it took a display")
                text += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.name = ":" + text.decode().strip()

    def stop(self):
        _end_process(self.process, 2)
        self.process = None


class WebSocketClient:
    """A client of obs-websocket's protocol version 5 (RPC version 1), requests only."""

    def __init__(self, port, timeout):
        self.timeout = timeout
        self.socket = websocket.create_connection(
            "ws://127.0.0.1:%d" % port, timeout=timeout, subprotocols=["obswebsocket.json"])
        hello = self._receive()
        if hello.get("op") != 0:
            raise ObsError("expected Hello, got %r" % hello)
        if hello["d"].get("authentication"):
            raise ObsError("the websocket server asks for a password")
        self._send({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}})
        identified = self._receive()
        if identified.get("op") != 2:
            raise ObsError("expected Identified, got %r" % identified)

    def _send(self, message):
        self.socket.send(json.dumps(message))

    def _receive(self):
        return json.loads(self.socket.recv())

    def request(self, request_type, data=None):
        """Sends one request and returns its responseData (a dict); ObsError when it fails."""
        request_id = uuid.uuid4().hex
        message = {"requestType": request_type, "requestId": request_id}
        if data is not None:
            message["requestData"] = data
        self._send({"op": 6, "d": message})
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            reply = self._receive()
            if reply.get("op") == 7 and reply["d"].get("requestId") == request_id:
                status = reply["d"]["requestStatus"]
                if not status.get("result"):
                    raise ObsError("%s failed (%s): %s" % (request_type, status.get("code"),
                                                            status.get("comment", "")))
                return reply["d"].get("responseData", {})
        raise ObsError("%s: no answer within %d s" % (request_type, self.timeout))

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass


class ObsSession:
    """OBS Studio with this module installed for a scratch user. `module` is the built
    module's file, `data_dir` the build tree's data folder; `extra_data` maps paths inside
    the installed data folder to files to copy there (test masks, say)."""

    def __init__(self, module, data_dir, extra_data=None, start_timeout=90, request_timeout=30,
                 keep_home=False):
        self.module = module
        self.data_dir = data_dir
        self.extra_data = extra_data or {}
        self.start_timeout = start_timeout
        self.request_timeout = request_timeout
        self.keep_home = keep_home
        self.home = None
        self.display = None
        self.process = None
        self.client = None
        self.port = None
        self.log_path = None
        self._final_log = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "obs-studio")

    def _install(self):
        plugin = os.path.join(self.config_dir, "plugins", MODULE_NAME)
        os.makedirs(os.path.join(plugin, "bin", "64bit"))
        shutil.copy(self.module, os.path.join(plugin, "bin", "64bit", MODULE_NAME + ".so"))
        data = os.path.join(plugin, "data")
        shutil.copytree(self.data_dir, data, symlinks=True)
        for relative, source in self.extra_data.items():
            target = os.path.join(data, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)

    def _write_settings(self):
        # No first-run wizard; the websocket server on, without a password or pop-ups.
        with open(os.path.join(self.config_dir, "global.ini"), "w") as out:
            out.write("[General]\nFirstRun=true\n\n"
                      "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\n"
                      "ServerPort=%d\nAuthRequired=false\nAlertsEnabled=false\n" % self.port)

    def start(self):
        self.home = tempfile.mkdtemp(prefix="morvane-obs-")
        os.makedirs(self.config_dir)
        self._install()
        self.port = free_port()
        self._write_settings()
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)

        self.display = VirtualDisplay(self.home)
        self.display.start()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_", "WAYLAND"))}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_RUNTIME_DIR=runtime, DISPLAY=self.display.name,
                   XAUTHORITY=self.display.auth_path, QT_QPA_PLATFORM="xcb")
        self.log_path = os.path.join(self.home, "obs-output.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["obs", "--disable-updater", "--disable-shutdown-check", "--multi"],
                cwd=self.home, env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)

        # The server listens once OBS has loaded everything.
        deadline = time.monotonic() + self.start_timeout
        while True:
            if self.process.poll() is not None:
                raise ObsError("obs ended (status %d) before its websocket server answered; its "
                               "output:\n%s" % (self.process.returncode, self.log_text()[-4000:]))
            try:
                self.client = WebSocketClient(self.port, self.request_timeout)
                break
            except (OSError, websocket.WebSocketException):
                if time.monotonic() > deadline:
                    raise ObsError("obs's websocket server did not answer within %d s"
                                   % self.start_timeout)
                time.sleep(0.25)

    def request(self, request_type, data=None):
        return self.client.request(request_type, data)

    def screenshot(self, source, width=None, height=None):
        """The source's picture with its filters, as OBS's GetSourceScreenshot gives it: the
        bytes of a PNG file."""
        data = {"sourceName": source, "imageFormat": "png"}
        if width:
            data["imageWidth"] = width
        if height:
            data["imageHeight"] = height
        text = self.request("GetSourceScreenshot", data)["imageData"]
        return base64.b64decode(text.split(",", 1)[1] if text.startswith("data:") else text)

    def log_text(self):
        """What OBS wrote to its standard output and error so far (its log lines); after
        stop(), all that it wrote."""
        if self._final_log is not None:
            return self._final_log
        if not self.log_path or not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in self.log_text():
            if time.monotonic() > deadline or (self.process and self.process.poll() is not None):
                return False
            time.sleep(0.2)
        return True

    def stop(self):
        if self.client:
            self.client.close()
            self.client = None
        _end_process(self.process, 10)
        if self.display:
            self.display.stop()
        if self.log_path and self._final_log is None:
            self._final_log = self.log_text()
        if self.home and not self.keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


def decode_png(data):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG (not interlaced), each row a bytes
    object of 4 bytes a pixel (RGBA)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG (depth %d, colour type %d)" % (depth, colour))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + guess) & 0xFF
        previous = line
        if channels == 3:
            rgba = bytearray(width * 4)
            rgba[0::4], rgba[1::4], rgba[2::4] = line[0::3], line[1::3], line[2::3]
            rgba[3::4] = b"\xff" * width
            line = rgba
        rows.append(bytes(line))
    return width, height, rows


if __name__ == "__main__":
    sys.exit("obs_session is a module: import it (see tests/obs/)")
