#!/usr/bin/env bash
# Makes the filter's rare faults common and reports what it caught, with stacks:
#   removals       random-moment removals of the filter from a shown picture and a playing
#                  video (build/tools/morvane-stress) in the Release build
#   asan-removals  the same in the address-sanitizer build
#   tests          beside a processor load (busy loops, twice the cores by default), under the
#                  address and the thread sanitizer in turn: the life-cycle, demo-load and
#                  destroy-during-load tests repeated (--gtest_repeat), and destroy-during-load
#                  cycles of the harness with their teardowns timed; the thread sanitizer's
#                  reports sorted into ours and the host's by tests/tsan_check.py
#   soak           build/tools/soak with short steps
# Every count, failure and stack lands in the report folder; the summary names them.
set -uo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
# The whole script is one function, read before it runs: a run of an hour is not thrown off
# by an edit of this file meanwhile.
main() {

usage() {
	cat <<'EOF'
usage: tools/stress.sh [--quick] [--stages LIST] [--removals N] [--asan-removals N]
                       [--repeat R] [--repeat-lifecycle R2] [--cycles C] [--load L]
                       [--load-minutes M] [--jobs J]
                       [--soak-minutes S] [--build] [--report DIR]
                       [--module SO --data DIR] [--asan-module SO --asan-data DIR]

  --quick            a short run of every part, a few minutes in all: 300 and 100
                     removals, 3 and 1 repetitions, 20 cycles, a 0.5-minute soak
  --stages LIST      comma-separated, of removals, asan-removals, tests, soak (default all);
                     tests-asan and tests-tsan are the two halves of tests
  --removals N       Release removals (default 100000)
  --asan-removals N  address-sanitizer removals (default 5000)
  --repeat R         repetitions of the destroy-during-load test under each sanitizer
                     (default 500)
  --repeat-lifecycle R2  repetitions of the life-cycle and demo-load tests under each
                     sanitizer (default 10; one takes half a minute to a minute)
  --cycles C         destroy-during-load cycles of the harness under each sanitizer
                     (default 500)
  --load L           busy loops beside the sanitizer stages (default twice the cores; 0: none)
  --load-minutes M   the load's own time limit: each loop ends after M minutes whatever
                     happens (default 20); the stage stops it when it ends
  --jobs J           parallel worker processes of the harness and of the tests (default 3)
  --soak-minutes S   real time of the soak (default 3)
  --build            configures and builds what a stage needs (build, build-asan,
                     build-tsan; six compile jobs)
  --report DIR       where the outputs go (default: a new folder under /tmp)
  --module, --data   another Release module and data folder for the removals (an older
                     build, to see that the harness catches its faults)
  --asan-module, --asan-data   the same for the address-sanitizer removals
EOF
}

stages=removals,asan-removals,tests,soak
removals=100000 asan_removals=5000 repeat=500 repeat_lifecycle=10 cycles=500
load=$((2 * $(nproc))) load_minutes=20 jobs=3 soak_minutes=3 build=0 report=""
module=() asan_module=()
while [ $# -gt 0 ]; do
	case "$1" in
	--quick) removals=300 asan_removals=100 repeat=3 repeat_lifecycle=1 cycles=20 soak_minutes=0.5 ;;
	--stages) stages=$2; shift ;;
	--removals) removals=$2; shift ;;
	--asan-removals) asan_removals=$2; shift ;;
	--repeat) repeat=$2; shift ;;
	--repeat-lifecycle) repeat_lifecycle=$2; shift ;;
	--cycles) cycles=$2; shift ;;
	--load) load=$2; shift ;;
	--load-minutes) load_minutes=$2; shift ;;
	--jobs) jobs=$2; shift ;;
	--soak-minutes) soak_minutes=$2; shift ;;
	--build) build=1 ;;
	--report) report=$2; shift ;;
	--module) module+=(--module "$2"); shift ;;
	--data) module+=(--data "$2"); shift ;;
	--asan-module) asan_module+=(--module "$2"); shift ;;
	--asan-data) asan_module+=(--data "$2"); shift ;;
	-h | --help) usage; exit 0 ;;
	*) echo "stress.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
	esac
	shift
done

# Everything needs an X server: one virtual one for the whole run.
if [ -z "${DISPLAY:-}" ]; then
	exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$self" --stages "$stages" --removals "$removals" \
		--asan-removals "$asan_removals" --repeat "$repeat" --repeat-lifecycle "$repeat_lifecycle" --cycles "$cycles" --load "$load" \
		--load-minutes "$load_minutes" --jobs "$jobs" --soak-minutes "$soak_minutes" \
		${report:+--report "$report"} "${module[@]}" "${asan_module[@]}" $([ $build = 1 ] && echo --build)
fi

[ -n "$report" ] || report=$(mktemp -d /tmp/morvane-stress-report-XXXXXX)
mkdir -p "$report"
report=$(cd "$report" && pwd)
summary=()
failed=0
# What a stage's subshell counted, taken back (as globals: this runs inside main).
restore_state() { . <(sed -e 's/^declare --/declare -g/' -e 's/^declare -a/declare -ga/' "$report/.state"); }
note() { summary+=("$1"); echo "stress: $1"; }
has() { case ",$stages," in *",$1,"*) return 0 ;; esac; return 1; }

configure() { # tree, extra cmake options...
	local tree=$1; shift
	[ $build = 1 ] || return 0
	cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null || exit 2
}
make_targets() { # tree, targets...
	local tree=$1; shift
	if [ $build = 1 ]; then
		cmake --build "$tree" -j6 --target "$@" >"$report/build-$(basename "$tree").log" 2>&1 ||
			{ echo "stress.sh: building $tree failed (see $report/build-$(basename "$tree").log)" >&2; exit 2; }
	fi
	for target in "$@"; do
		[ -n "$(find "$tree" -name "$target" -type f -perm -u+x -print -quit 2>/dev/null)" ] ||
			{ echo "stress.sh: $tree has no $target: build it or pass --build" >&2; exit 2; }
	done
}

# The processor load: busy loops, each ended by its own time limit should this script die.
load_pids=()
start_load() {
	[ "$load" -gt 0 ] || return 0
	for _ in $(seq "$load"); do
		timeout "${load_minutes}m" sh -c 'while :; do :; done' &
		load_pids+=($!)
	done
	echo "stress: a load of $load busy loops (for at most $load_minutes min)"
}
stop_load() {
	[ ${#load_pids[@]} -gt 0 ] && kill "${load_pids[@]}" 2>/dev/null
	wait "${load_pids[@]}" 2>/dev/null
	load_pids=()
}
trap 'stop_load' EXIT
trap 'exit 130' INT TERM

# The harness's summary figures, one line.
harness_line() { # output file
	grep -E "^(removals|cycles|crashes|stalls|sanitizer|teardowns|destroys|verdict) " "$1" | tr -s ' ' | paste -sd';' -
}

run_harness() { # name, binary, options...
	local name=$1 binary=$2; shift 2
	local out="$report/$name.txt"
	echo "== $name =="
	"$binary" --report "$report/$name" "$@" 2>&1 | tee "$out" | grep -v "^morvane-stress: [0-9.]* min"
	local rc=${PIPESTATUS[0]}
	[ "$rc" = 0 ] || failed=1
	note "$name: $(harness_line "$out")"
}

# What a sanitizer prints when it stops a program (the thread sanitizer's go to its log folder).
deadly='ERROR: AddressSanitizer|runtime error:|ERROR: ThreadSanitizer'

# Repeats some tests of one program under a sanitizer in J processes; a process that dies
# is counted and started again for the repetitions it had left.
run_tests() { # name, program, filter, repetitions
	local name=$1 program=$2 filter=$3 total=$4
	local share=$(((total + jobs - 1) / jobs))
	local dir="$report/$name"
	mkdir -p "$dir"
	for job in $(seq "$jobs"); do
		(
			left=$share run=0
			while [ "$left" -gt 0 ] && [ "$run" -lt 20 ]; do
				out="$dir/job$job-run$run.txt"
				"$program" --gtest_filter="$filter" --gtest_repeat="$left" >"$out" 2>&1
				rc=$?
				done_now=$(grep -c "^\[==========\] .* ran\." "$out")
				# Whole when every repetition ended and no sanitizer stopped it (gtest's
				# own failure status is 1); otherwise it died in the next one.
				if [ "$done_now" -ge "$left" ] && [ "$rc" -le 1 ] && ! grep -q -E "$deadly" "$out"; then
					echo "$rc ok" >"$out.end"
					break
				fi
				echo "$rc died" >"$out.end"
				left=$((left - done_now - 1))
				run=$((run + 1))
			done
		) &
	done
	wait
	local ok failures died iterations
	ok=$(cat "$dir"/job*-run*.txt | grep -c -E '^\[       OK \] \S+ \([0-9]+ ms\)$')
	failures=$(cat "$dir"/job*-run*.txt | grep -c -E '^\[  FAILED  \] \S+ \([0-9]+ ms\)$')
	iterations=$(cat "$dir"/job*-run*.txt | grep -c "^\[==========\] .* ran\.")
	died=0
	for end in "$dir"/*.end; do
		read -r rc how <"$end"
		if [ "$how" = died ]; then
			died=$((died + 1))
			echo "-- $name: $(basename "${end%.end}") died (status $rc); the end of its output:"
			if grep -q -E "$deadly" "${end%.end}"; then
				grep -E -A40 "$deadly" "${end%.end}" | head -60
			else
				tail -30 "${end%.end}"
			fi
		fi
	done
	if [ "$failures" -gt 0 ]; then
		echo "-- $name: the failures:"
		cat "$dir"/job*-run*.txt | grep -E -B12 '^\[  FAILED  \] \S+ \([0-9]+ ms\)$' | grep -E "Failure|Expected|Which is|Value of|actual|FAILED|error" | head -40
	fi
	[ "$failures" = 0 ] && [ "$died" = 0 ] || failed=1
	note "$name: $iterations repetitions ($ok passed, $failures failed), $died process(es) died; outputs in $dir"
}

# The tests meant: the filter's life cycle, demo mode's loads, and destruction during a long
# demo load.
testmode_filter='FilterLifeCycle.*:FilterTestMode.DemoMode*:FilterTestMode.AnEmptyOrMissingDemoFolderLoadsNothing'
pinned_filter='FilterThreads.DestroyingDuringALongDemoLoad*'
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}

if has removals; then
	make_targets build morvane-stress
	run_harness removals-release build/tools/morvane-stress --removals "$removals" --jobs "$jobs" --fps 120 \
		--in-flight 4 "${module[@]}"
fi

has tests && stages="$stages,tests-asan,tests-tsan"
if has asan-removals || has tests-asan; then
	configure build-asan -DMORVANE_ASAN=ON -DMORVANE_BUILD_BENCH=OFF
	make_targets build-asan morvane-stress test_host_plugin_testmode test_host_plugin_pinned
fi
asan_env() {
	export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}
if has asan-removals; then
	(asan_env; run_harness removals-asan build-asan/tools/morvane-stress --removals "$asan_removals" --jobs "$jobs" \
		--fps 120 "${asan_module[@]}"; declare -p summary failed >"$report/.state")
	restore_state
fi

if has tests-tsan; then
	configure build-tsan -DMORVANE_TSAN=ON -DMORVANE_BUILD_BENCH=OFF
	make_targets build-tsan morvane-stress test_host_plugin_testmode test_host_plugin_pinned
fi
if has tests-asan || has tests-tsan; then
	start_load
fi
# The demo test that counts its pause and show in frames holds the host to its frame rate,
# which no build keeps beside a load; the other time bounds stretch by the given factor.
without_frame_count="${testmode_filter/FilterTestMode.DemoMode\*:/}"
if has tests-asan; then
	(
		asan_env
		filter=$testmode_filter
		if [ "$load" -gt 0 ]; then
			filter=$without_frame_count
			export MORVANE_TEST_TIME_SCALE=${MORVANE_TEST_TIME_SCALE:-3}
		fi
		run_tests tests-asan-testmode build-asan/tests/test_host_plugin_testmode "$filter" "$repeat_lifecycle"
		run_tests tests-asan-pinned build-asan/tests/test_host_plugin_pinned "$pinned_filter" "$repeat"
		run_harness demo-load-asan build-asan/tools/morvane-stress --mode demo-load --removals "$cycles" \
			--jobs "$jobs" --source picture
		declare -p summary failed >"$report/.state"
	)
	restore_state
fi
if has tests-tsan; then
	(
		# As the thread-sanitizer stage of scripts/test.sh runs them: every report to a log
		# folder, the time bounds stretched, the test that counts frames left out.
		logs="$report/tsan-logs"
		mkdir -p "$logs"
		export TSAN_OPTIONS="log_path=$logs/tsan exitcode=0 second_deadlock_stack=1"
		export MORVANE_TEST_TIME_SCALE=5
		run_tests tests-tsan-testmode build-tsan/tests/test_host_plugin_testmode "$without_frame_count" \
			"$repeat_lifecycle"
		run_tests tests-tsan-pinned build-tsan/tests/test_host_plugin_pinned "$pinned_filter" "$repeat"
		run_harness demo-load-tsan build-tsan/tools/morvane-stress --mode demo-load --removals "$cycles" \
			--jobs "$jobs" --source picture --stall-seconds 300
		unset TSAN_OPTIONS MORVANE_TEST_TIME_SCALE
		/usr/bin/python3 tests/tsan_check.py "$logs" build-tsan >"$report/tsan-check.txt"
		rc=$?
		grep -v "^tsan: .*x " "$report/tsan-check.txt" | head -200
		[ $rc = 0 ] || failed=1
		note "tsan reports: $(tail -1 "$report/tsan-check.txt")"
		declare -p summary failed >"$report/.state"
	)
	restore_state
fi
stop_load

if has soak; then
	make_targets build soak
	echo "== soak =="
	build/tools/soak --input tests/videos/astronaut-pan-720p30.mp4 --video-minutes 100000 --fps 60 --step 0.5 \
		--sample 2 --warmup-minutes 0.1 --real-minutes-limit "$soak_minutes" >"$report/soak.txt" 2>&1
	# The soak judges memory over hours; a short one reports it, and fails on what a short
	# run can show: a stall, a held video thread, a warning or error line.
	sed -n '/== soak summary ==/,$p' "$report/soak.txt"
	grep -q -E "stalled|video held|log lines" <(grep "^verdict" "$report/soak.txt") && failed=1
	grep -q "^verdict" "$report/soak.txt" || { failed=1; tail -40 "$report/soak.txt"; }
	note "soak (memory is judged by long soaks only): $(grep -E "^(verdict|longest pause|setting steps|shutdown)" "$report/soak.txt" | tr -s ' ' | paste -sd';' -)"
fi

echo
echo "== stress summary (outputs in $report) =="
printf '%s\n' "${summary[@]}"
echo "verdict: $([ $failed = 0 ] && echo PASS || echo FAIL)"
exit $failed
}
main "$@"
