#!/usr/bin/env bash
# Sets up, builds and runs every test (the live-host tests under a virtual X server), then
# builds and runs them all again under the address and undefined-behaviour sanitizers, the
# threaded ones under the thread sanitizer, and each fuzz target for a minute (clang).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's header says how long the run has taken so far.
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s) =="; }
bash scripts/setup.sh
bash scripts/build.sh
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)")

stage "again under the address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DMORVANE_ASAN=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
# The host and the GL driver keep some memory until exit; leaks are not what this run checks.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)")

stage "the threaded tests under the thread sanitizer"
# The tests whose threads meet: the filter's life cycle, demo mode and settings changes with
# the video thread running (plugin, plugin_testmode, render), the detection thread
# (face_staging), the copy pool (face_core), the test pipe (testpipe) and the lock order of
# the mask thread, the tick and the host's graphics users (maskthread), and the detection
# thread's pacing, the ring reset, hide and show, destruction during a demo load and errors in
# the mask's tick and draw (plugin_pinned, plugin_faults), and an asynchronous source's own
# thread handing its frames to the detection thread (tap), a filter destroyed in the middle of
# a load or an effect check (teardown), the detection thread's wake-up on a hand-over
# (handover), and the performance setting changed while the video thread stages under it
# (preset).
tsan_tests=(test_host_plugin test_host_plugin_testmode test_host_render test_host_face_staging
	test_unit_face_core test_unit_testpipe test_host_maskthread test_host_plugin_pinned
	test_host_plugin_faults test_host_tap test_host_teardown test_host_handover test_host_preset)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DMORVANE_TSAN=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${tsan_tests[@]}"
# Every report of every program goes to the log folder, and tests/tsan_check.py fails the
# stage on any that is ours (it says which reports it leaves to the host and Mesa, and why).
tsan_logs="$PWD/build-tsan/tsan-logs"
rm -rf "$tsan_logs"
mkdir -p "$tsan_logs"
export TSAN_OPTIONS="log_path=$tsan_logs/tsan exitcode=0 second_deadlock_stack=1"
# This build runs several times slower: the tests stretch their time bounds by this factor.
export MORVANE_TEST_TIME_SCALE=5
# Two rasterizer threads per graphics context, not one per core: the sanitizer slows every
# thread it watches. The test that counts the demo's pause and show in frames holds a busy
# video thread to its frame rate; the other runs time it.
export LP_NUM_THREADS=2
export GTEST_FILTER=-FilterTestMode.DemoModeShowsTheFolderInOrderWithPauses
tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
(cd build-tsan && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)" -R "$tsan_regex")
unset TSAN_OPTIONS MORVANE_TEST_TIME_SCALE LP_NUM_THREADS GTEST_FILTER
python3 tests/tsan_check.py "$tsan_logs" build-tsan

stage "fuzzing: each target 60 s from its corpus"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DMORVANE_FUZZ=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_payload fuzz_obj fuzz_document
unset ASAN_OPTIONS UBSAN_OPTIONS
xvfb-run -a -s "-screen 0 1280x1024x24" tests/fuzz/run.sh build-fuzz 60
stage "done"
