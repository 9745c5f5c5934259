#!/usr/bin/env bash
# Builds and runs every test: once in a plain build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Any failure or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -G Ninja -DPLIM_SANITIZE=address,undefined -DPLIM_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

# Threads, locks and runs under ThreadSanitizer: threaded and blocking runs with host
# calls from other threads and from callbacks that call back in. Only the host's
# element accessors of model variables are exempt (runtime/HostValues.cpp says why).
cmake -S . -B build-tsan -G Ninja -DPLIM_SANITIZE=thread -DPLIM_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target engine_tests runtime_tests
tsan="halt_on_error=1"
TSAN_OPTIONS=$tsan build-tsan/tests/engine_tests \
  --gtest_filter='ThreadTest.*:LockTest.*:FixedBlockMemoryManagerTest.*:OdepackIntegrator.AdaptersDoNotShareTheirProblems'
TSAN_OPTIONS=$tsan build-tsan/tests/runtime_tests --gtest_filter='RunControl*:RunLifetime*:TwoLibraries*:CvodeRun.*'
