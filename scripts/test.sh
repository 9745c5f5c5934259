#!/usr/bin/env bash
# Builds and runs every test: in a plain build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread suites under ThreadSanitizer, then the fuzz target.
# Any failure or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

# The last line says what ran and that all passed, or which step failed.
passed=()
step=""
join() { local IFS=';'; local s="$*"; echo "${s//;/; }"; }
summary() {
  local status=$?
  if [[ $status -eq 0 ]]; then
    echo "test.sh: all passed: $(join "${passed[@]}")"
  else
    echo "test.sh: FAILED: ${step:-installing the tools}${passed[0]+ (passed before it: $(join "${passed[@]}"))}"
  fi
}
trap summary EXIT
# Runs ctest with the arguments and adds "NAME: N tests" to the passed steps.
counted_ctest() {
  local name=$1 out
  shift
  out=$(mktemp)
  ctest "$@" | tee "$out"
  passed+=("$name: $(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$out" | tail -n 1) tests")
  rm -f "$out"
}

bash scripts/deps.sh
jobs=$(nproc)

# Runs the fuzz driver DRIVER over COUNT sequences of seed 1, split across the cores;
# the first share also replays the corpus. Remaining arguments go to every share.
fuzz_shares() {
  local driver=$1 count=$2
  shift 2
  local shares=$jobs per pids=() failed=0 i
  per=$(( (count + shares - 1) / shares ))
  for ((i = 0; i < shares; i++)); do
    local corpus=(--no-corpus)
    [[ $i -eq 0 && " $* " != *" --no-corpus "* ]] && corpus=()
    mkdir -p "$driver.out/$i"
    PLIM_FUZZ_ARTIFACTS="$driver.out/$i" "$driver" "${corpus[@]}" "$@" --seed 1 \
      --first $((i * per)) --sequences "$per" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || failed=1; done
  return $failed
}

step="plain build"
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
step="plain tests"
counted_ctest "plain" --test-dir build -j "$jobs" --output-on-failure

step="AddressSanitizer + UBSan build"
cmake -S . -B build-asan -G Ninja -DPLIM_SANITIZE=address,undefined -DPLIM_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
step="AddressSanitizer + UBSan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  counted_ctest "AddressSanitizer + UBSan" --test-dir build-asan -j "$jobs" --output-on-failure

# Threads, locks and runs under ThreadSanitizer: threaded and blocking runs with host
# calls from other threads and from callbacks that call back in. Only the host's
# element accessors of model variables are exempt (runtime/HostValues.cpp says why).
step="ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja -DPLIM_SANITIZE=thread -DPLIM_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target engine_tests runtime_tests plim_fuzz
step="ThreadSanitizer thread suites"
tsan="halt_on_error=1"
TSAN_OPTIONS=$tsan build-tsan/tests/engine_tests \
  --gtest_filter='ThreadTest.*:LockTest.*:FixedBlockMemoryManagerTest.*:OdepackIntegrator.AdaptersDoNotShareTheirProblems:OdepackIntegrator.ACallLetsTheLockGo*:OdepackIntegrator.AWaitForTheLock*:OdeSolverEvents.AnEndedSearch*'
TSAN_OPTIONS=$tsan build-tsan/tests/runtime_tests \
  --gtest_filter='RunControl*:RunLifetime*:TwoLibraries*:CvodeRun.*:Debugger*:BreakpointList*:DlsodesLock*'
passed+=("ThreadSanitizer thread suites")

# The host-interface fuzz target, last, so that its findings leave every suite above run:
# its corpus and a fixed number of sequences from a fixed seed under AddressSanitizer and
# UBSan, then threaded sequences under ThreadSanitizer. PLIM_FUZZ_SEQUENCES and
# PLIM_FUZZ_TSAN_SEQUENCES set the counts (0 leaves a step out, the corpus still runs).
fuzz_failed=()
asan_fuzz="fuzz corpus and ${PLIM_FUZZ_SEQUENCES:-2000} sequences under AddressSanitizer + UBSan"
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
   UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
     fuzz_shares build-asan/fuzz/plim_fuzz "${PLIM_FUZZ_SEQUENCES:-2000}"; then
  passed+=("$asan_fuzz")
else
  fuzz_failed+=("$asan_fuzz")
fi
if [[ "${PLIM_FUZZ_TSAN_SEQUENCES:-400}" != 0 ]]; then
  tsan_fuzz="${PLIM_FUZZ_TSAN_SEQUENCES:-400} threaded fuzz sequences under ThreadSanitizer"
  if TSAN_OPTIONS=$tsan \
       fuzz_shares build-tsan/fuzz/plim_fuzz "${PLIM_FUZZ_TSAN_SEQUENCES:-400}" --threaded --no-corpus; then
    passed+=("$tsan_fuzz")
  else
    fuzz_failed+=("$tsan_fuzz")
  fi
fi
if [[ ${#fuzz_failed[@]} -gt 0 ]]; then
  step=$(join "${fuzz_failed[@]}")
  exit 1
fi
