#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again:
# when everything is present it changes nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libobs-dev obs-studio
  libdlib-dev libdlib-data
  libopencv-dev libtinyobjloader-dev zlib1g-dev libblas-dev liblapack-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev xvfb xauth x11-utils
  python3 python3-websocket ffmpeg clang libclang-rt-14-dev
  libegl1 libegl-mesa0 libgl1-mesa-dri mesa-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
