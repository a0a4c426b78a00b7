#!/usr/bin/env bash
# Renders each shipped mask (data/masks/mask1.json ... mask10.json) with morvane-render on the
# astronaut portrait, as the "Mask N" choice, into docs/gallery/maskN.png: the head and what
# is drawn round it, 320 pixels wide, in 8-bit colour to keep the files small.
#
#   bash scripts/gallery.sh            (after a build in build/; BUILD_DIR=... for another)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
render=$build/tools/morvane-render
if [[ ! -x $render ]]; then
	echo "gallery: no $render: build first (cmake -S . -B build && cmake --build build)" >&2
	exit 1
fi
command -v ffmpeg >/dev/null || { echo "gallery: ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 1; }
# The renderer draws through the host's graphics: give it a virtual display when there is none.
if [[ -z ${DISPLAY:-} ]] && command -v xvfb-run >/dev/null; then
	exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "${BASH_SOURCE[0]}" "$@"
fi

out=$root/docs/gallery
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in $(seq 1 10); do
	# Four seconds: the face is found and the animations and particles are under way.
	"$render" --input "$root/tests/photos/astronaut.png" --output "$tmp/mask$n.png" --frames 120 \
		--set Mask=$((n - 1)) --log "$tmp/mask$n.log" >/dev/null
	ffmpeg -loglevel error -y -i "$tmp/mask$n.png" -vf \
		"crop=256:230:95:0,scale=320:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=160[p];[b][p]paletteuse=dither=sierra2_4a" \
		"$out/mask$n.png"
	echo "$out/mask$n.png"
done
