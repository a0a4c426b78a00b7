#!/usr/bin/env python3
"""Sorts the thread sanitizer's reports of a test run into ours and the host's, and fails when
any is ours.

    python3 tests/tsan_check.py LOG_FOLDER BUILD_FOLDER

The thread-sanitizer stage (scripts/test.sh) runs the threaded tests with
TSAN_OPTIONS=log_path=LOG_FOLDER/tsan exitcode=0, so that every report of every program (the
render tool's too) lands in the folder, and then runs this check.

Frames of our module that the sanitizer could not name (it often fails for a module the host
loads) are named here with addr2line from the build folder, inlined calls included.

Only our code is instrumented. The host (libobs and its plug-ins), Mesa and the system
libraries are not: their own accesses reach the sanitizer only through the C library calls it
intercepts (memcpy, strcmp, malloc, mutexes), and the atomics and futexes they synchronise with
are invisible to it. Their stacks also stop at their first frame, for they keep no frame
pointers. The rules, which stand in for a suppressions file (the sanitizer's own matches any
frame of a report, and every stack of our callbacks has host frames below it):

  ours     a data race in which one access was made by our code (its innermost frame below the
           sanitizer's interceptors lies in the module or a program built here), a mutex
           misused by our code, a lock-order cycle with a frame of ours in any of its stacks,
           and every other report with a frame of ours;
  host     every other report: both accesses of a race made inside the host, Mesa or the system
           libraries, a mutex misused there, or a lock-order cycle whose locks are all taken
           there. Seen here: Mesa's llvmpipe threads destroying and taking their own mutexes
           (also while our code releases a texture); the host's image source reading its
           settings while the test thread writes them; the host's video thread taking its own
           mutexes in both orders around the graphics context;
  settings a race between our update callback (Plugin::MorvaneFilter::Update and
           Instance::Update) reading the filter's settings object and the host writing that
           object. The host applies new settings to the source's object on the caller's thread
           (obs_source_update) and hands the same object to the deferred update on the video
           thread, ordered by an atomic counter in libobs that the sanitizer cannot see; a
           second update while the first is read is a race inside the host's design.
"""
import glob
import os
import re
import subprocess
import sys

OURS = re.compile(r"^(obs-morvane-plugin\.so|test_[a-z0-9_]+|morvane-render|gen-[a-z0-9-]+)$")
SANITIZER = re.compile(r"^libtsan\.so")
HOST_WRITER = re.compile(r"^libobs\.so")
UPDATE_CALLBACK = ("Plugin::MorvaneFilter::Update(", "Plugin::MorvaneFilter::Instance::Update(")
# Sections of a report whose stack is an access or a lock taken; the others (where a thread,
# mutex or heap block was made) name our test programs for every report.
ACCESS = re.compile(r"^  (Read|Write|Previous|Atomic|and:|Mutex M\S+ acquired|Mutex M\S+ previously acquired)")
FRAME = re.compile(r"^\s+#\d+ (.*) \(([^()]+?)\+(0x[0-9a-f]+)\)$")


def reports(text):
    """The reports of one log: (kind, list of access stacks, whole text)."""
    found = []
    for block in re.split(r"^==================\n", text, flags=re.M):
        head = re.search(r"^WARNING: ThreadSanitizer: (.*?) \(", block, re.M)
        if not head:
            continue
        # The first stack of a report follows its heading line.
        stacks, current = [[]], None
        current = stacks[0]
        for line in block.splitlines()[1:] if block.startswith("WARNING") else block.splitlines():
            if line.startswith("WARNING: ThreadSanitizer"):
                continue
            if ACCESS.match(line):
                current = []
                stacks.append(current)
            elif line.startswith("  ") and not line.startswith("    "):
                current = None
            elif current is not None:
                frame = FRAME.match(line)
                if frame:
                    current.append([frame.group(1), os.path.basename(frame.group(2)), frame.group(3)])
        found.append((head.group(1), stacks, block))
    return found


def name_frames(all_stacks, build):
    """Names the unnamed frames of our programs and module: the function and every call
    inlined into it at that place, innermost first."""
    wanted = {}
    for stack in all_stacks:
        for frame in stack:
            if frame[0].startswith("<null>") and OURS.match(frame[1]):
                wanted.setdefault(frame[1], set()).add(frame[2])
    names = {}
    for module, offsets in wanted.items():
        paths = glob.glob(os.path.join(build, "**", module), recursive=True)
        if not paths:
            continue
        for offset in sorted(offsets):
            # A frame's address is the return address: the call lies one byte before it.
            lines = subprocess.run(["addr2line", "-f", "-C", "-i", "-e", paths[0], "%x" % (int(offset, 16) - 1)],
                                   capture_output=True, text=True).stdout.splitlines()
            names[(module, offset)] = " <- ".join(lines[0::2])
    for stack in all_stacks:
        for frame in stack:
            if (frame[1], frame[2]) in names:
                frame[0] = names[(frame[1], frame[2])]


def innermost(stack):
    """The first frame below the sanitizer's own, or None."""
    for function, module, _ in stack:
        if not SANITIZER.match(module):
            return function, module
    return None


def classify(kind, stacks):
    stacks = [stack for stack in stacks if stack]
    frames = [frame for stack in stacks for frame in stack]
    if kind.startswith(("destroy of a locked mutex", "unlock of an unlocked mutex", "double lock",
                        "read lock of a write locked mutex", "use of an invalid mutex")):
        # Misuse of a mutex: whose code misused it.
        makers = [innermost(stack) for stack in stacks]
        return "ours" if any(m and OURS.match(m[1]) for m in makers) else "host"
    if kind.startswith("data race"):
        makers = [innermost(stack) for stack in stacks]
        ours = [stack for stack, m in zip(stacks, makers) if m and OURS.match(m[1])]
        if not ours:
            return "host"
        # Our access in the update callback (inlined string copies may name its innermost
        # frames), the other made by the host.
        if (len(stacks) == 2 and len(ours) == 1
                and any(c in frame[0] for frame in ours[0] for c in UPDATE_CALLBACK)
                and any(m and HOST_WRITER.match(m[1]) for m in makers)):
            return "settings"
        return "ours"
    return "ours" if any(OURS.match(module) for _, module, _ in frames) else "host"


def main():
    folder, build = sys.argv[1], sys.argv[2]
    counts = {"ours": 0, "host": 0, "settings": 0}
    kinds = {}
    found = []
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        with open(path, errors="replace") as f:
            found += [(path, report) for report in reports(f.read())]
    name_frames([stack for _, (_, stacks, _) in found for stack in stacks], build)
    for path, (kind, stacks, block) in found:
        verdict = classify(kind, stacks)
        counts[verdict] += 1
        kinds.setdefault((verdict, kind), 0)
        kinds[(verdict, kind)] += 1
        if verdict == "ours":
            named = "\n".join("    %s (%s+%s)" % tuple(frame) for stack in stacks for frame in stack)
            print("tsan: OURS (%s):\n%s\n  the access and lock stacks, named:\n%s\n" % (os.path.basename(path), block, named))
    for (verdict, kind), n in sorted(kinds.items()):
        print("tsan: %-8s %4d x %s" % (verdict, n, kind))
    print("tsan: %d reports of ours, %d inside the host or Mesa, %d on the host's settings object"
          % (counts["ours"], counts["host"], counts["settings"]))
    return 1 if counts["ours"] else 0


if __name__ == "__main__":
    sys.exit(main())
