#!/usr/bin/env bash
# Sets up, builds and runs the filter with its default settings on a sample picture.
# Usage: scripts/demo.sh [PICTURE] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
input="${1:-tests/photos/astronaut.png}"
output="${2:-out/astronaut-filtered.png}"
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p "$(dirname "$output")"
# Without a desktop the renderer runs a private virtual X server for itself.
build/tools/morvane-render --input "$input" --output "$output" --log "${output%.png}.log"
echo "The filtered picture is $(realpath "$output"); the host's log is $(realpath "${output%.png}.log")."
