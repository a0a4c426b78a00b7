#!/usr/bin/python3
"""What one filter adds to the processor time of the whole process, all threads together (the
software rasterizer's included): morvane-render runs FRAMES frames of a video with the filter,
and the same run with the filter "deactivated", in alternating turns, several rounds; each
run's user + system time comes from the system's own accounting of the finished child
(wait4). Prints, per build, the processor time per frame each case took and what the filter
adds, per round, with the median and the spread.

It starts a private X server (Xvfb) of its own for the runs, which takes a free display
number by itself (-displayfd), so that no X server's time is counted with the process's and
no other program's server is shared.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", metavar="DIR",
                        help="a build folder whose tools/morvane-render (and so whose module) "
                             "to run; give it twice or more to compare builds within one run "
                             "(default: build/ of this repository)")
    parser.add_argument("--input", default=os.path.join(REPO, "tests/videos/astronaut-pan-720p30.mp4"),
                        help="the video (default: %(default)s)")
    parser.add_argument("--frames", type=int, default=240, help="frames per run (default %(default)s)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of both cases (default %(default)s)")
    parser.add_argument("--with", dest="with_settings", action="append", default=[], metavar="KEY=VALUE",
                        help="a setting of the filter in the case measured (default: none, the "
                             "filter's defaults)")
    parser.add_argument("--against", action="append", metavar="KEY=VALUE",
                        help="a setting of the filter in the case compared with (default: "
                             "deactivated=true); give the same as --with to see the noise of a "
                             "comparison that adds nothing")
    parser.add_argument("--keep", metavar="DIR", help="keep each run's picture and log in DIR")
    args = parser.parse_args()
    if args.frames < 1 or args.rounds < 1:
        parser.error("--frames and --rounds must be at least 1")
    args.build = args.build or [os.path.join(REPO, "build")]
    args.against = args.against if args.against is not None else ["deactivated=true"]
    for build in args.build:
        if not os.access(os.path.join(build, "tools/morvane-render"), os.X_OK):
            parser.error("no tools/morvane-render in " + build)
    if not os.path.isfile(args.input):
        parser.error("cannot read " + args.input)
    return args


def run(build, settings, args, folder, tag):
    """One morvane-render run: (user + system seconds, wall seconds) of the finished child."""
    command = [os.path.join(build, "tools/morvane-render"), "--input", args.input,
               "--frames", str(args.frames), "--output", os.path.join(folder, tag + ".png"),
               "--log", os.path.join(folder, tag + ".log")]
    for setting in settings:
        command += ["--set", setting]
    start = time.monotonic()
    with open(os.path.join(folder, tag + ".out"), "w") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    if child.returncode != 0:
        with open(os.path.join(folder, tag + ".out")) as out:
            sys.exit("filter-cost: %s failed (%d):\n%s\n(its files are kept in %s)"
                     % (" ".join(command), child.returncode, out.read(), folder))
    return usage.ru_utime + usage.ru_stime, wall


def spread(values):
    return "median %7.2f  min %7.2f  max %7.2f" % (statistics.median(values), min(values), max(values))


def start_display():
    """A private Xvfb: (its process, its display name)."""
    if not shutil.which("Xvfb"):
        sys.exit("filter-cost: no Xvfb (install the xvfb package)")
    read, write = os.pipe()
    # -noreset: an X server resets when its last client leaves, and a run that connects again
    # at once (morvane-render looks at the display before the host opens it) can be refused.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        sys.exit("filter-cost: Xvfb took no display")
    return server, ":" + number.strip().decode()


def main():
    args = parse_args()
    server, display = start_display()
    os.environ["DISPLAY"] = display
    os.environ.pop("XAUTHORITY", None)
    try:
        measure(args)
    finally:
        server.terminate()
        server.wait()


def measure(args):
    folder = args.keep or tempfile.mkdtemp(prefix="filter-cost-")
    os.makedirs(folder, exist_ok=True)
    cases = [("with", args.with_settings), ("against", args.against)]
    print("filter-cost: %s, %d frames a run, %d round(s)" % (args.input, args.frames, args.rounds))
    print("  with:    %s" % (" ".join(args.with_settings) or "(the filter's defaults)"))
    print("  against: %s" % (" ".join(args.against) or "(the filter's defaults)"), flush=True)

    # Every (build, case) once a round; every other round in the reverse order, so that a
    # drift of the machine's speed falls on both sides alike.
    order = [(b, c) for b in range(len(args.build)) for c in range(len(cases))]
    cpu = {(b, c): [] for b, c in order}
    wall = {(b, c): [] for b, c in order}
    for r in range(args.rounds):
        for b, c in (order if r % 2 == 0 else order[::-1]):
            seconds, elapsed = run(args.build[b], cases[c][1], args, folder,
                                   "b%d-%s-r%d" % (b, cases[c][0], r + 1))
            cpu[(b, c)].append(seconds * 1000.0 / args.frames)
            wall[(b, c)].append(elapsed)
            print("  round %d  build %d  %-7s  %7.2f ms per frame (user+sys %6.2f s, wall %5.1f s)"
                  % (r + 1, b + 1, cases[c][0], seconds * 1000.0 / args.frames, seconds, elapsed),
                  flush=True)

    print("processor ms per frame of the whole process (user+sys over %d frames):" % args.frames)
    for b, build in enumerate(args.build):
        added = [w - a for w, a in zip(cpu[(b, 0)], cpu[(b, 1)])]
        print("  build %d: %s" % (b + 1, build))
        print("    with     %s" % spread(cpu[(b, 0)]))
        print("    against  %s" % spread(cpu[(b, 1)]))
        print("    added    %s   (each round: %s)"
              % (spread(added), " ".join("%+.2f" % a for a in added)))
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
