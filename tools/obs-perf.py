#!/usr/bin/python3
"""The filter's cost in the real OBS Studio, from OBS's own statistics.

Starts OBS Studio with this module (tools/obs_session.py: a scratch user, a virtual X server,
the websocket server on), sets its canvas to 1280x720 at 30 fps, plays the looping test
video in an ffmpeg_source with the filter drawing a mask on it, and switches the filter off
and on in turns (SetSourceFilterEnabled). In every turn it samples GetStats once a second:
the mean of averageFrameRenderTime over the turn, and the renderSkippedFrames and
renderTotalFrames the turn added. It prints each turn, then the medians over the turns and
the ratio of the render times.

usage: obs-perf.py [--module FILE] [--data DIR] [--video FILE] [--mask N]
                   [--turns N] [--turn-seconds S] [--settle-seconds S]

Run it with the system Python (it needs Debian's python3-websocket); the defaults are the
build tree's module and data folder and tests/videos/astronaut-pan-720p30.mp4.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import obs_session  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", default=os.path.join(ROOT, "build", "obs-morvane-plugin.so"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "data"))
    parser.add_argument("--video", default=os.path.join(ROOT, "tests", "videos",
                                                        "astronaut-pan-720p30.mp4"))
    parser.add_argument("--mask", type=int, default=1, help='the "Mask" choice (default 1, Mask 2)')
    parser.add_argument("--turns", type=int, default=3, help="turns off and on (default 3)")
    parser.add_argument("--turn-seconds", type=float, default=8.0,
                        help="measured seconds of each half-turn (default 8)")
    parser.add_argument("--settle-seconds", type=float, default=2.0,
                        help="unmeasured seconds after each switch (default 2)")
    args = parser.parse_args()
    for path in (args.module, args.video):
        if not os.path.isfile(path):
            parser.error("no such file: " + path)
    if not os.path.isdir(args.data):
        parser.error("no such folder: " + args.data)
    if args.turns < 1 or args.turn_seconds < 1:
        parser.error("--turns and --turn-seconds must be at least 1")
    return args


def measure(obs, seconds):
    """Samples GetStats once a second for `seconds`: (mean render ms, skipped, total)."""
    first = obs.request("GetStats")
    samples = []
    last = first
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(1.0)
        last = obs.request("GetStats")
        samples.append(last["averageFrameRenderTime"])
    return (statistics.mean(samples),
            last["renderSkippedFrames"] - first["renderSkippedFrames"],
            last["renderTotalFrames"] - first["renderTotalFrames"])


def main():
    args = parse_args()
    obs_session.exit_on_signals()
    if not obs_session.isolate_network():
        print("note: no private network namespace (needs root): the websocket server listens "
              "on a free port on every interface while this runs")

    with obs_session.ObsSession(args.module, args.data) as obs:
        obs.request("SetVideoSettings", {"baseWidth": 1280, "baseHeight": 720,
                                         "outputWidth": 1280, "outputHeight": 720,
                                         "fpsNumerator": 30, "fpsDenominator": 1})
        scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
        obs.request("CreateInput", {"sceneName": scene, "inputName": "video",
                                    "inputKind": "ffmpeg_source",
                                    "inputSettings": {"local_file": os.path.abspath(args.video),
                                                      "is_local_file": True, "looping": True},
                                    "sceneItemEnabled": True})
        obs.request("CreateSourceFilter", {"sourceName": "video", "filterName": "mask",
                                           "filterKind": "morvane_filter",
                                           "filterSettings": {"Mask": args.mask}})
        wanted = "mask%d.json' successful!" % (args.mask + 1)
        if not obs.wait_for_log(wanted, 60):
            sys.exit("obs-perf: the filter did not load its mask; OBS's output:\n"
                     + obs.log_text()[-3000:])
        # The face found and tracked before anything is counted.
        time.sleep(5.0)

        results = {"off": [], "on": []}
        print("OBS Studio, 1280x720 at 30 fps, %s, Mask %d, %d turns of %.0f s"
              % (os.path.basename(args.video), args.mask + 1, args.turns, args.turn_seconds))
        for turn in range(args.turns):
            for state in ("off", "on"):
                obs.request("SetSourceFilterEnabled", {"sourceName": "video", "filterName": "mask",
                                                       "filterEnabled": state == "on"})
                time.sleep(args.settle_seconds)
                render, skipped, total = measure(obs, args.turn_seconds)
                results[state].append((render, skipped, total))
                print("  turn %d, filter %-3s  render %6.2f ms  skipped %3d of %4d"
                      % (turn + 1, state, render, skipped, total), flush=True)

        print("medians over %d turns (skipped: all turns)" % args.turns)
        medians = {}
        for state in ("off", "on"):
            medians[state] = statistics.median(r for r, _, _ in results[state])
            print("  filter %-3s  render %6.2f ms  skipped %3d of %5d"
                  % (state, medians[state], sum(s for _, s, _ in results[state]),
                     sum(t for _, _, t in results[state])))
        print("  render time on / off: %.2f" % (medians["on"] / medians["off"]))


if __name__ == "__main__":
    main()
