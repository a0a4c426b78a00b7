#!/usr/bin/env bash
# Runs the fuzz targets of a fuzzing build (cmake -DMORVANE_FUZZ=ON with clang, see
# scripts/test.sh).
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]   replays every regression input, then fuzzes
#                                                   each target (all three side by side) for
#                                                   SECONDS from its committed corpus
#   tests/fuzz/run.sh --merge BUILD_DIR FOLDER...     minimises the committed corpora together with
#                                                   the inputs of FOLDER/<target>/ (new seeds,
#                                                   a long run's finds) and replaces them
#
# New inputs of a run go to OUT_DIR/new/<target>/ (OUT_DIR defaults to BUILD_DIR/fuzz-out),
# never into the committed corpus; merge them with --merge BUILD_DIR OUT_DIR/new. A finding is
# written to OUT_DIR as <target>-crash-... (or -leak-, -timeout-, -oom-) and fails the run. The document target runs
# in a live headless host, so it needs an X server (xvfb-run). The environment may add
# options (FUZZ_FLAGS, e.g. -jobs=4 -workers=4) and MORVANE_FUZZ_EMBEDDED_EFFECTS=0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

merge=0
if [ "${1:-}" = "--merge" ]; then
	merge=1
	shift
fi
build="$(cd "$1" && pwd)"
shift

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/ubsan.supp"

# The host and the GL driver keep memory until exit: leaks count for the pure targets only,
# in every input (-detect_leaks) and at the exit of each process (ASAN_OPTIONS).
asan_of() {
	case "$1" in
	document) echo "detect_leaks=0" ;;
	*) echo "detect_leaks=1" ;;
	esac
}

# Per target: dictionary, time bound for one input (s), memory bound (MB), leak detection.
flags_of() {
	case "$1" in
	payload) echo "-dict=$here/payload.dict -timeout=10 -rss_limit_mb=2048 -detect_leaks=1" ;;
	obj) echo "-dict=$here/obj.dict -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -max_len=16384" ;;
	document) echo "-dict=$here/mask.dict -timeout=30 -rss_limit_mb=4096 -detect_leaks=0" ;;
	esac
}

program_of() {
	echo "$build/tests/fuzz/fuzz_$1"
}

# Seed folders read beside the committed corpus: the shipped masks as they are now.
seeds_of() {
	case "$1" in
	document) echo "$here/../../data/masks" ;;
	esac
}

if [ "$merge" = 1 ]; then
	for target in payload obj document; do
		extra=()
		for folder in "$@"; do
			[ -d "$folder/$target" ] && extra+=("$folder/$target")
		done
		[ ${#extra[@]} -eq 0 ] && continue
		merged="$(mktemp -d)"
		# shellcheck disable=SC2046
		ASAN_OPTIONS="$(asan_of "$target")" "$(program_of "$target")" -merge=1 $(flags_of "$target") "$merged" "$here/corpus/$target" "${extra[@]}"
		rm -rf "$here/corpus/$target"
		mkdir -p "$here/corpus/$target"
		cp "$merged"/* "$here/corpus/$target/"
		rm -rf "$merged"
		echo "merge: $target corpus now $(ls "$here/corpus/$target" | wc -l) inputs, $(du -sh "$here/corpus/$target" | cut -f1)"
	done
	exit 0
fi

seconds="$1"
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(payload obj document)
out="${OUT_DIR:-$build/fuzz-out}"
mkdir -p "$out"

# Every committed regression input once: each was a finding, fixed since.
for target in "${targets[@]}"; do
	regressions="$here/regressions/$target"
	if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
		# shellcheck disable=SC2046
		ASAN_OPTIONS="$(asan_of "$target")" "$(program_of "$target")" $(flags_of "$target") "$regressions"/* >"$out/$target-regressions.log" 2>&1 || {
			echo "fuzz: $target fails on a regression input (log: $out/$target-regressions.log)"
			tail -n 30 "$out/$target-regressions.log"
			exit 1
		}
		echo "fuzz: $target replays its $(ls "$regressions" | wc -l) regression inputs"
	fi
done

pids=()
for target in "${targets[@]}"; do
	scratch="$out/new/$target"
	rm -rf "$scratch"
	mkdir -p "$scratch"
	# shellcheck disable=SC2046,SC2086
	(cd "$out" && ASAN_OPTIONS="$(asan_of "$target")" exec "$(program_of "$target")" $(flags_of "$target") -max_total_time="$seconds" \
		-print_final_stats=1 -artifact_prefix="$out/$target-" ${FUZZ_FLAGS:-} \
		"$scratch" "$here/corpus/$target" $(seeds_of "$target")) >"$out/$target.log" 2>&1 &
	pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
	target="${targets[$i]}"
	if wait "${pids[$i]}"; then
		# The last status line: "#runs DONE ..." alone, "#runs: ..." with -fork.
		echo "fuzz: $target: $(grep -h -E '^#[0-9]+' "$out/$target.log" | tail -n 1)"
	else
		failed=1
		echo "fuzz: $target FOUND A FAULT (log: $out/$target.log, inputs: $out/$target-*)"
		grep -h -A 30 -E 'ERROR: |runtime error|==ERROR' "$out/$target.log" | head -n 40 || tail -n 40 "$out/$target.log"
	fi
done
exit "$failed"
