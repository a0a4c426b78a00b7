#!/usr/bin/python3
"""How many frames the mask trails a moving face in the real OBS Studio, from its recording.

The same measurement as tools/morvane-lag (see its --help), in OBS Studio 29: `morvane-lag
--make-inputs` writes the pan video (the portrait with a magenta marker, standing and panning
at PX a frame on a grey 1280x720 canvas) and the demo folder of the probe mask (a green square
on the nose). OBS starts with this module (tools/obs_session.py: a scratch user, a virtual X
server, the websocket server on), its canvas set to 1280x720 at 30 fps and its simple output
set to record "Lossless" (Ut Video in AVI: the frames OBS outputs, with no loss past its own
NV12 conversion). The video plays in an ffmpeg_source in the scene, and for each path:

  own      the filter on the media input, which hands it its own frames
  capture  the filter on the scene: it captures what is drawn

the filter draws the probe in demo mode, the face is found, and OBS records the program for
FRAMES frames (StartRecord, StopRecord). ffmpeg decodes the recording to raw RGBA and `morvane-lag
--analyse-raw` finds the marker and the square in every frame and prints the row: the lag in
frames (the mean of the medians of the pans to the right and to the left), the still jitter,
and how many frames it used. With --painted-probe D no filter is added and the square is
painted into the video D frames behind the picture: a check that the measurement reads D.

usage: obs-lag.py [--module FILE] [--data DIR] [--tool FILE] [--speed PX] [--frames N]
                  [--path own|capture|both] [--painted-probe D]

Before and after a change, alternating in one run (system Python, Debian's python3-websocket):

  for round in 1 2; do
    /usr/bin/python3 tools/obs-lag.py --module /work/base/build/obs-morvane-plugin.so \\
                                      --data /work/base/build/data
    /usr/bin/python3 tools/obs-lag.py
  done

The defaults are the build tree's module, data folder and build/tools/morvane-lag.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import obs_session  # noqa: E402

FPS = 30


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", default=os.path.join(ROOT, "build", "obs-morvane-plugin.so"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "data"))
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "morvane-lag"),
                        help="the built morvane-lag, which makes the inputs and analyses the frames")
    parser.add_argument("--speed", type=int, default=4, help="pixels a frame (default 4: 120 px/s)")
    parser.add_argument("--frames", type=int, default=2400,
                        help="frames recorded per path (default 2400: four loops at 4 px)")
    parser.add_argument("--path", choices=("own", "capture", "both"), default="both")
    parser.add_argument("--painted-probe", type=int, default=None, metavar="D",
                        help="no filter: the square painted D frames behind the picture")
    args = parser.parse_args()
    for path in (args.module, args.tool):
        if not os.path.isfile(path):
            parser.error("no such file: " + path)
    if not os.path.isdir(args.data):
        parser.error("no such folder: " + args.data)
    if not shutil.which("ffmpeg"):
        parser.error("needs ffmpeg")
    return args


def record(obs, folder, frames):
    """Records the program for `frames` frames; the recording's path and OBS's skipped frames."""
    before = obs.request("GetStats")
    obs.request("StartRecord")
    deadline = time.monotonic() + 20
    while not obs.request("GetRecordStatus").get("outputActive"):
        if time.monotonic() > deadline:
            sys.exit("obs-lag: the recording did not start; OBS's output:\n" + obs.log_text()[-3000:])
        time.sleep(0.1)
    time.sleep(frames / FPS + 0.5)
    path = obs.request("StopRecord").get("outputPath")
    deadline = time.monotonic() + 30
    while obs.request("GetRecordStatus").get("outputActive"):
        if time.monotonic() > deadline:
            sys.exit("obs-lag: the recording did not stop")
        time.sleep(0.1)
    after = obs.request("GetStats")
    if not path:
        names = sorted(os.listdir(folder))
        path = os.path.join(folder, names[-1]) if names else None
    if not path or not os.path.isfile(path):
        sys.exit("obs-lag: OBS wrote no recording into " + folder)
    skipped = {key: after[key] - before[key] for key in ("renderSkippedFrames", "outputSkippedFrames")}
    return path, skipped


def analyse(args, recording, label, header):
    """Decodes the recording and prints morvane-lag's row for it (its header too if asked)."""
    decode = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-i", recording, "-frames:v",
                               str(args.frames), "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    result = subprocess.run([args.tool, "--analyse-raw", "-", "--speed", str(args.speed),
                             "--label", label], stdin=decode.stdout, capture_output=True, text=True)
    decode.stdout.close()
    decode.wait()
    if result.returncode != 0 or decode.returncode != 0:
        sys.exit("obs-lag: the analysis failed: " + result.stderr)
    lines = result.stdout.splitlines()
    print("\n".join(lines if header else lines[1:]), flush=True)


def main():
    args = parse_args()
    obs_session.exit_on_signals()
    if not obs_session.isolate_network():
        print("note: no private network namespace (needs root): the websocket server listens "
              "on a free port on every interface while this runs")
    work = tempfile.mkdtemp(prefix="morvane-obs-lag-")
    try:
        make = [args.tool, "--make-inputs", work, "--speed", str(args.speed)]
        if args.painted_probe is not None:
            make += ["--painted-probe", str(args.painted_probe)]
        subprocess.run(make, check=True)
        recordings = os.path.join(work, "recordings")
        os.mkdir(recordings)
        paths = ["own", "capture"] if args.path == "both" else [args.path]

        with obs_session.ObsSession(args.module, args.data) as obs:
            obs.request("SetVideoSettings", {"baseWidth": 1280, "baseHeight": 720,
                                             "outputWidth": 1280, "outputHeight": 720,
                                             "fpsNumerator": FPS, "fpsDenominator": 1})
            for category, name, value in (("Output", "Mode", "Simple"),
                                          ("SimpleOutput", "RecQuality", "Lossless"),
                                          ("SimpleOutput", "FilePath", recordings)):
                obs.request("SetProfileParameter", {"parameterCategory": category,
                                                    "parameterName": name,
                                                    "parameterValue": value})
            scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
            obs.request("CreateInput", {"sceneName": scene, "inputName": "video",
                                        "inputKind": "ffmpeg_source",
                                        "inputSettings": {"local_file": os.path.join(work, "pan.mp4"),
                                                          "is_local_file": True, "looping": True},
                                        "sceneItemEnabled": True})
            print("OBS Studio, 1280x720 at 30 fps, %s, %d px a frame (%d px/s), %d frames a path"
                  % (args.module, args.speed, args.speed * FPS, args.frames), flush=True)
            for index, path in enumerate(paths):
                target = "video" if path == "own" else scene
                label = path
                if args.painted_probe is None:
                    loads = obs.log_text().count("lag-probe.json")
                    obs.request("CreateSourceFilter", {
                        "sourceName": target, "filterName": "lag", "filterKind": "morvane_filter",
                        "filterSettings": {"drawmask": True, "demoMode": True,
                                           "demoFolder": os.path.join(work, "probe"),
                                           "demoInterval": 1e9, "demoDelay": 0.0}})
                    deadline = time.monotonic() + 60
                    while obs.log_text().count("lag-probe.json") <= loads:
                        if time.monotonic() > deadline:
                            sys.exit("obs-lag: the filter did not load the probe; OBS's "
                                     "output:\n" + obs.log_text()[-3000:])
                        time.sleep(0.2)
                    # The model loaded, the face found and tracked before anything is recorded.
                    time.sleep(6.0)
                else:
                    label += " painted %d" % args.painted_probe
                    time.sleep(2.0)
                recording, skipped = record(obs, recordings, args.frames)
                analyse(args, recording, label, header=index == 0)
                if skipped["renderSkippedFrames"] or skipped["outputSkippedFrames"]:
                    print("%-17s   OBS skipped %d frames in rendering and %d in the output meanwhile"
                          % ("", skipped["renderSkippedFrames"], skipped["outputSkippedFrames"]))
                os.remove(recording)
                if args.painted_probe is None:
                    obs.request("RemoveSourceFilter", {"sourceName": target, "filterName": "lag"})
                    time.sleep(1.0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
