#!/usr/bin/env bash
# Sets up, builds and runs every test (the live-host tests under a virtual X server), then
# builds and runs them all again under the address and undefined-behaviour sanitizers.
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
