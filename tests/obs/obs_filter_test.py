"""The filter in the real OBS Studio: added at its defaults to a picture source through OBS's
websocket, it loads Mask 2 and draws it on the astronaut's face, and leaves the picture away
from the head as it was.

usage: obs_filter_test.py --tools DIR --module FILE --data DIR --photo FILE
"""

import argparse
import os
import signal
import sys
import time

# The face of tests/photos/astronaut.png (512x512): centre and half size of a box around it.
FACE_X, FACE_Y, FACE_HALF = 223, 127, 45
# Rows far below the head: the suit and the flag.
FAR_ROWS = range(420, 512)
# A pixel "changed" when a colour channel moved by more than this.
CHANGED = 24
# Whole-run bound: OBS start, mask load, face detection and the screenshots.
RUN_LIMIT = 240


def changed_pixels(a, b, xs, ys):
    count = 0
    for y in ys:
        row_a, row_b = a[y], b[y]
        for x in xs:
            i = x * 4
            if max(abs(row_a[i + c] - row_b[i + c]) for c in range(3)) > CHANGED:
                count += 1
    return count


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tools", "--module", "--data", "--photo"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.tools)
    import obs_session

    obs_session.exit_on_signals()

    def out_of_time(*_):
        raise TimeoutError("the OBS test ran past %d s" % RUN_LIMIT)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_LIMIT)

    if not obs_session.isolate_network():
        print("note: no private network namespace (needs root): the websocket server listens on "
              "a free port on every interface for the test's duration")

    failures = []

    def check(condition, what):
        print(("ok:   " if condition else "FAIL: ") + what, flush=True)
        if not condition:
            failures.append(what)

    started = time.monotonic()
    session = obs_session.ObsSession(args.module, args.data)
    try:
        with session as obs:
            print("OBS answered after %.1f s" % (time.monotonic() - started), flush=True)
            scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
            obs.request("CreateInput", {"sceneName": scene, "inputName": "portrait",
                                        "inputKind": "image_source",
                                        "inputSettings": {"file": os.path.abspath(args.photo)},
                                        "sceneItemEnabled": True})
            # The picture loads on OBS's side: wait for its full size.
            plain = None
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    plain = obs_session.decode_png(obs.screenshot("portrait"))
                    if plain[:2] == (512, 512):
                        break
                except obs_session.ObsError:
                    pass
                time.sleep(0.5)
            check(plain is not None and plain[:2] == (512, 512), "the plain picture is 512x512")
            if failures:
                return 1

            obs.request("CreateSourceFilter", {"sourceName": "portrait", "filterName": "morvane",
                                               "filterKind": "morvane_filter", "filterSettings": {}})
            # Read from the scratch user's plug-in folder, where the module was installed.
            installed = os.path.join(obs.config_dir, "plugins", obs_session.MODULE_NAME, "data",
                                     "masks", "mask2.json")
            loaded_line = "[Morvane] Loading mask '%s' successful!" % installed
            loaded = obs.wait_for_log(loaded_line, 30)
            check(loaded, "OBS logged: " + loaded_line)

            # Detection takes some frames: the mask is drawn once the face is found.
            face_xs = range(FACE_X - FACE_HALF, FACE_X + FACE_HALF + 1)
            face_ys = range(FACE_Y - FACE_HALF, FACE_Y + FACE_HALF + 1)
            face_area = len(face_xs) * len(face_ys)
            masked, on_face = None, 0
            deadline = time.monotonic() + 60
            while loaded and time.monotonic() < deadline:
                masked = obs_session.decode_png(obs.screenshot("portrait"))
                on_face = changed_pixels(plain[2], masked[2], face_xs, face_ys)
                if on_face >= face_area // 20:
                    break
                time.sleep(0.5)
            print("mask drawn after %.1f s: %d of %d face pixels changed"
                  % (time.monotonic() - started, on_face, face_area), flush=True)
            check(on_face >= face_area // 20, "Mask 2 changes at least 5% of the face")
            if masked:
                far = changed_pixels(plain[2], masked[2], range(512), FAR_ROWS)
                check(far <= 512 * len(FAR_ROWS) // 200,
                      "the picture far from the head is unchanged (%d pixels differ)" % far)

            # Disabled, the filter passes the picture through again: the change was its own.
            obs.request("SetSourceFilterEnabled", {"sourceName": "portrait",
                                                   "filterName": "morvane", "filterEnabled": False})
            time.sleep(1)
            bare = obs_session.decode_png(obs.screenshot("portrait"))
            back = changed_pixels(plain[2], bare[2], face_xs, face_ys)
            check(back <= face_area // 200, "disabled, the filter leaves the face as it was "
                  "(%d pixels differ)" % back)
    except (obs_session.ObsError, TimeoutError, OSError) as error:
        failures.append(str(error))
        print("FAIL: %s" % error, flush=True)
    finally:
        signal.alarm(0)
        if failures:
            log = session.log_text()
            print("--- OBS's output (last lines) ---\n" + "\n".join(log.splitlines()[-60:]))

    print("OBS test: %d failed, after %.1f s" % (len(failures), time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
