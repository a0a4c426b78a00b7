#!/usr/bin/env bash
# Sets up, builds and runs every test (the live-host tests under a virtual X server), then
# builds and runs them all again under the address and undefined-behaviour sanitizers, and
# each fuzz target for a minute (clang).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)")

echo "== again under the address and undefined-behaviour sanitizers =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DMORVANE_ASAN=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
# The host and the GL driver keep some memory until exit; leaks are not what this run checks.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)")

echo "== fuzzing: each target 60 s from its corpus =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DMORVANE_FUZZ=ON -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_payload fuzz_obj fuzz_document
unset ASAN_OPTIONS UBSAN_OPTIONS
# Embedded effects stay off until the host's effect parser is kept away from malformed text.
MORVANE_FUZZ_EMBEDDED_EFFECTS=0 xvfb-run -a -s "-screen 0 1280x1024x24" tests/fuzz/run.sh build-fuzz 60
