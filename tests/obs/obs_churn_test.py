"""The filter churned in the real OBS Studio while a video plays: inputs with the filter added and
removed, masks, presets and demo mode switched, inputs hidden and shown, a second filter added,
and the filter removed before its input or with it. Through it all OBS answers every request and
renders every second; then it is closed, ends by itself, and its log shows no crash.

usage: obs_churn_test.py --tools DIR --module FILE --data DIR --photo FILE --video FILE
                         [--rounds N] [--seed S]
"""

import argparse
import ctypes
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

# Whole-run bound: OBS's start, the rounds, its shutdown.
RUN_LIMIT = 300
# Longest wait for an answer, or between two samples of OBS's statistics.
ANSWER_LIMIT = 10
# OBS's own banner as it shuts down in good order, and what its log shows of a crash.
SHUTDOWN_LINE = "==== Shutting down"
CRASH_MARKERS = ("Segmentation fault", "segfault", "SIGSEGV", "SIGABRT", "Aborted", "Crashed",
                 "terminate called", "AddressSanitizer", "core dumped")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

def close_main_window(display_name, auth_path):
    """Closes OBS's main window as its user would (the window manager's close: a
    WM_DELETE_WINDOW message), which makes OBS shut down in good order. A stop signal would
    kill it: this version has no handler for one. False when there is no such window."""
    env = dict(os.environ, DISPLAY=display_name, XAUTHORITY=auth_path)
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    ids = [int(m.group(1), 16) for m in re.finditer(r'^\s+(0x[0-9a-f]+) "OBS [^"]*- Profile: ', tree, re.M)]
    if not ids:
        return False
    os.environ["XAUTHORITY"] = auth_path
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        return False
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = ids[0]
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        x11.XSendEvent(display, ids[0], 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
    return True


class Churn:
    """The session and the checks made between any two requests: OBS is still running, and its
    renderer has drawn frames since the last sample a second or so before."""

    def __init__(self, obs, obs_session):
        self.obs = obs
        self.obs_session = obs_session
        self.samples = []  # (seconds, renderTotalFrames, renderSkippedFrames)
        self.longest_request = (0.0, "")
        self.requests = 0
        self.failures = []

    def request(self, kind, data=None):
        if self.obs.process.poll() is not None:
            raise self.obs_session.ObsError("OBS ended (status %s) during the churn"
                                            % self.obs.process.returncode)
        started = time.monotonic()
        reply = self.obs.request(kind, data)
        took = time.monotonic() - started
        self.requests += 1
        if took > self.longest_request[0]:
            self.longest_request = (took, kind)
        self.sample()
        return reply

    def sample(self, force=False):
        now = time.monotonic()
        if not force and self.samples and now - self.samples[-1][0] < 1.0:
            return
        stats = self.obs.request("GetStats")
        self.samples.append((time.monotonic(), stats["renderTotalFrames"], stats["renderSkippedFrames"]))

    def wait(self, seconds):
        """Lets OBS run for a while, sampling it each second."""
        end = time.monotonic() + seconds
        while True:
            self.sample()
            left = end - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.25))

    def rendering_gaps(self):
        """The sample intervals in which OBS rendered no frame, and the longest interval."""
        gaps, longest = [], 0.0
        for (t0, f0, _), (t1, f1, _) in zip(self.samples, self.samples[1:]):
            longest = max(longest, t1 - t0)
            if f1 <= f0:
                gaps.append((t1 - t0, f0, f1))
        return gaps, longest


def run_round(churn, n, rng, scene, photo, video, demo_folder, log):
    """One round of churn: a new input with the filter, its settings switched around, and its
    removal in one of two ways; on the playing video a filter comes and goes too."""
    name = "churn-%d" % n
    as_video = n % 2 == 1
    if as_video:
        settings = {"local_file": video, "looping": True, "is_local_file": True}
        kind = "ffmpeg_source"
    else:
        settings = {"file": photo}
        kind = "image_source"
    item = churn.request("CreateInput", {"sceneName": scene, "inputName": name, "inputKind": kind,
                                         "inputSettings": settings, "sceneItemEnabled": True})["sceneItemId"]
    churn.request("CreateSourceFilter", {"sourceName": name, "filterName": "morvane",
                                         "filterKind": "morvane_filter",
                                         "filterSettings": {"Mask": rng.randrange(10)}})
    churn.wait(rng.uniform(0.2, 0.6))
    steps = ["mask", "preset", "demo", "hide", "second", "video-filter"]
    rng.shuffle(steps)
    done = []
    for step in steps:
        if step == "mask":
            churn.request("SetSourceFilterSettings", {"sourceName": name, "filterName": "morvane",
                                                      "filterSettings": {"Mask": rng.randrange(10)}})
        elif step == "preset":
            churn.request("SetSourceFilterSettings", {"sourceName": name, "filterName": "morvane",
                                                      "filterSettings": {"perfSetting": rng.randrange(4)}})
        elif step == "demo":
            churn.request("SetSourceFilterSettings", {
                "sourceName": name, "filterName": "morvane",
                "filterSettings": {"demoMode": True, "demoFolder": demo_folder, "demoInterval": 0.5,
                                   "demoDelay": 0.2}})
            churn.wait(rng.uniform(0.1, 0.8))
            churn.request("SetSourceFilterSettings", {"sourceName": name, "filterName": "morvane",
                                                      "filterSettings": {"demoMode": False}})
        elif step == "hide":
            churn.request("SetSceneItemEnabled", {"sceneName": scene, "sceneItemId": item,
                                                  "sceneItemEnabled": False})
            churn.wait(rng.uniform(0.1, 0.4))
            churn.request("SetSceneItemEnabled", {"sceneName": scene, "sceneItemId": item,
                                                  "sceneItemEnabled": True})
        elif step == "second":
            churn.request("CreateSourceFilter", {"sourceName": name, "filterName": "morvane-2",
                                                 "filterKind": "morvane_filter",
                                                 "filterSettings": {"Mask": rng.randrange(10)}})
            churn.wait(rng.uniform(0.1, 0.5))
            if rng.random() < 0.5:
                churn.request("RemoveSourceFilter", {"sourceName": name, "filterName": "morvane-2"})
        elif step == "video-filter":
            # On the video that plays throughout: removed at once, or after a while.
            churn.request("CreateSourceFilter", {"sourceName": "video", "filterName": "morvane",
                                                 "filterKind": "morvane_filter",
                                                 "filterSettings": {"Mask": rng.randrange(10)}})
            churn.wait(rng.uniform(0.0, 0.5))
            churn.request("RemoveSourceFilter", {"sourceName": "video", "filterName": "morvane"})
        done.append(step)
        churn.wait(rng.uniform(0.05, 0.3))
    # The filter removed before its input, or the input removed with its filters on it.
    if n % 3 == 0:
        churn.request("RemoveInput", {"inputName": name})
        how = "removed with its input"
    else:
        churn.request("RemoveSourceFilter", {"sourceName": name, "filterName": "morvane"})
        churn.wait(rng.uniform(0.0, 0.3))
        churn.request("RemoveInput", {"inputName": name})
        how = "removed before its input"
    log("round %d: %s with the filter: %s; the filter %s" % (n, kind, ", ".join(done), how))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tools", "--module", "--data", "--photo", "--video"):
        parser.add_argument(option, required=True)
    parser.add_argument("--rounds", type=int, default=24)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    sys.path.insert(0, args.tools)
    import obs_session

    obs_session.exit_on_signals()

    def out_of_time(*_):
        raise TimeoutError("the OBS churn test ran past %d s" % RUN_LIMIT)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_LIMIT)

    if not obs_session.isolate_network():
        print("note: no private network namespace (needs root): the websocket server listens on "
              "a free port on every interface for the test's duration")

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    print("seed %d (--seed %d repeats this run)" % (seed, seed), flush=True)
    failures = []

    def check(condition, what):
        print(("ok:   " if condition else "FAIL: ") + what, flush=True)
        if not condition:
            failures.append(what)

    def log(text):
        print(text, flush=True)

    started = time.monotonic()
    # Kept after the stop: the crash reports OBS writes lie in its configuration folder.
    session = obs_session.ObsSession(args.module, args.data, request_timeout=15, keep_home=True)
    churn = None
    closed = False
    try:
        with session as obs:
            print("OBS answered after %.1f s" % (time.monotonic() - started), flush=True)
            churn = Churn(obs, obs_session)
            scene = churn.request("GetCurrentProgramScene")["currentProgramSceneName"]
            churn.request("CreateInput", {
                "sceneName": scene, "inputName": "video", "inputKind": "ffmpeg_source",
                "inputSettings": {"local_file": os.path.abspath(args.video), "looping": True,
                                  "is_local_file": True},
                "sceneItemEnabled": True})
            demo_folder = os.path.join(obs.config_dir, "plugins", obs_session.MODULE_NAME, "data", "masks")
            churn.wait(2)
            for n in range(args.rounds):
                run_round(churn, n, rng, scene, os.path.abspath(args.photo),
                          os.path.abspath(args.video), demo_folder, log)
            churn.wait(2)
            churn.sample(force=True)
            check(obs.process.poll() is None, "OBS is still running after %d rounds" % args.rounds)
            obs.client.close()
            obs.client = None
            check(close_main_window(obs.display.name, obs.display.auth_path), "OBS's main window was found "
                  "and closed")
            try:
                obs.process.wait(60)
                closed = True
            except subprocess.TimeoutExpired:
                failures.append("OBS did not end within 60 s of its window's closing")
                print("FAIL: " + failures[-1], flush=True)
    except (obs_session.ObsError, TimeoutError, OSError) as error:
        failures.append(str(error))
        print("FAIL: %s" % error, flush=True)
    finally:
        signal.alarm(0)
        session.stop()

    if churn:
        gaps, longest = churn.rendering_gaps()
        frames = churn.samples[-1][1] - churn.samples[0][1] if churn.samples else 0
        skipped = churn.samples[-1][2] - churn.samples[0][2] if churn.samples else 0
        span = churn.samples[-1][0] - churn.samples[0][0] if churn.samples else 0
        print("%d requests answered, the longest in %.2f s (%s); %d frames rendered in %.1f s, %d skipped; "
              "samples at most %.2f s apart" % (churn.requests, churn.longest_request[0], churn.longest_request[1],
                                                frames, span, skipped, longest), flush=True)
        check(len(churn.samples) >= 10, "OBS's statistics were sampled through the run (%d samples)"
              % len(churn.samples))
        check(not gaps, "OBS rendered frames in every sampled second%s"
              % "".join(" (none in %.2f s at frame %d)" % (t, f0) for t, f0, _ in gaps[:5]))
        # A filter's creation waits for the graphics context, which the software renderer of a
        # machine running many tests at once can hold for seconds.
        check(longest < ANSWER_LIMIT, "no request and no sample waited %d s or more (the longest gap %.2f s)"
              % (ANSWER_LIMIT, longest))
    if closed:
        status = session.process.returncode if session.process else None
        check(status == 0, "closed, OBS ended by itself with status 0 (got %s)" % status)
        text = session.log_text()
        check(SHUTDOWN_LINE in text, "OBS's log shows its shutdown: %s" % SHUTDOWN_LINE)
        found = [m for m in CRASH_MARKERS if m in text]
        check(not found, "OBS's log shows no crash%s" % (" (found: %s)" % ", ".join(found) if found else ""))
        ours = [line for line in text.splitlines() if "[Morvane]" in line and
                ("failed" in line.lower() or "error" in line.lower())]
        check(not ours, "the filter logged no failure%s" % "".join("\n      " + line for line in ours[:10]))
        crashes = glob.glob(os.path.join(session.home, ".config", "obs-studio", "crashes", "*"))
        check(not crashes, "OBS wrote no crash report%s" % "".join(" " + c for c in crashes))
    if failures:
        log_lines = session.log_text().splitlines()
        print("--- OBS's output (last lines) ---\n" + "\n".join(log_lines[-60:]))
    if session.home:
        shutil.rmtree(session.home, ignore_errors=True)
    print("OBS churn test: %d failed, after %.1f s" % (len(failures), time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
