#!/usr/bin/env bash
# scripts/run.sh, scripts/test.sh and scripts/compare.sh as a user meets them: copies of
# the real scripts run the real host program and model libraries of BUILD_DIR, with
# stand-ins for cmake, ctest, deps.sh and the sanitizer and fuzz programs, so that builds
# and failures can be staged.
# Usage: scripts_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: counts a failure when COMMAND fails
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

repo=$tmp/repo
mkdir -p "$repo/scripts" "$tmp/bin"
cp "$src/scripts/run.sh" "$src/scripts/test.sh" "$src/scripts/compare.sh" "$repo/scripts/"
echo 'exit 0' >"$repo/scripts/deps.sh"
ln -s "$(cd "$build" && pwd)" "$repo/build"
# cmake: a build fails with a compiler's message on standard output when CMAKE_FAILS is set.
cat >"$tmp/bin/cmake" <<'STUB'
#!/bin/sh
[ -z "${CMAKE_LOG:-}" ] || echo "cmake $*" >>"$CMAKE_LOG"
if [ -n "${CMAKE_FAILS:-}" ] && [ "$1" = "--build" ]; then
  echo "quensit.cpp:12:5: error: expected ';' before '}' token"
  exit 1
fi
# With CMAKE_BUSY set, a build takes a second, (re)writes a host program into ./build
# meanwhile, and notes when it starts while another build is in progress.
if [ -n "${CMAKE_BUSY:-}" ] && [ "$1" = "--build" ]; then
  mkdir "$CMAKE_BUSY" 2>/dev/null || echo "two builds at once" >>"$CMAKE_BUSY.overlap"
  mkdir -p build/host build/models
  rm -f build/host/plimhost
  printf '#!/bin/sh\necho t,x\n' >build/host/plimhost
  sleep 1
  chmod +x build/host/plimhost
  : >build/models/libquensit.so
  rmdir "$CMAKE_BUSY" 2>/dev/null
fi
echo "-- Build files have been written"
STUB
# ctest: fails for the build directory named in CTEST_FAILS.
cat >"$tmp/bin/ctest" <<'STUB'
#!/bin/sh
case " $* " in *" --test-dir ${CTEST_FAILS:-none} "*)
  echo "50% tests passed, 3 tests failed out of 6"; exit 8 ;; esac
echo "100% tests passed, 0 tests failed out of 6"
STUB
# The programs test.sh runs itself: the fuzz drivers fail when FUZZ_FAILS is set.
for p in build-tsan/tests/engine_tests build-tsan/tests/runtime_tests; do
  mkdir -p "$repo/$(dirname "$p")"
  printf '#!/bin/sh\nexit 0\n' >"$repo/$p"
done
for p in build-asan/fuzz/plim_fuzz build-tsan/fuzz/plim_fuzz; do
  mkdir -p "$repo/$(dirname "$p")"
  printf '#!/bin/sh\n[ -z "${FUZZ_FAILS:-}" ]\n' >"$repo/$p"
done
chmod +x "$tmp"/bin/* "$repo"/build-*/*/*
export PATH="$tmp/bin:$PATH"

# run.sh with nothing after the model name runs it dosed: a column of amounts moves.
moves() {  # moves FILE COLUMN: some row after the header has a value other than 0 there
  awk -F, -v c="$2" 'NR > 1 && $c + 0 != 0 { found = 1 } END { exit !found }' "$1"
}
bash "$repo/scripts/run.sh" quensit >"$tmp/out" 2>"$tmp/err"
check "run.sh quensit finishes" test $? -eq 0
check "run.sh says nothing of a build when the programs are there" test "$(grep -c '^run.sh: ' "$tmp/err")" = 0
check "run.sh quensit prints quensit's states" grep -q '^t,av,aucplas,' "$tmp/out"
check "run.sh quensit gives a dose: av moves" moves "$tmp/out" 2
check "run.sh quensit gives a dose: am moves" moves "$tmp/out" 7
bash "$repo/scripts/run.sh" >"$tmp/out" 2>"$tmp/err"
check "run.sh finishes" test $? -eq 0
check "run.sh runs velmora: alung moves" moves "$tmp/out" 2

# A first word that is neither a model nor an argument names the models; nothing is built.
CMAKE_LOG="$tmp/cmake.log" bash "$repo/scripts/run.sh" quensitt >"$tmp/out" 2>"$tmp/err"
check "run.sh exits 2 for an unknown model" test $? -eq 2
check "run.sh names the two models" grep -q "'quensitt' is neither a model nor a host argument; the models are velmora and quensit" "$tmp/err"
check "run.sh builds nothing for an unknown model" test ! -e "$tmp/cmake.log"
check "run.sh runs nothing for an unknown model" test ! -s "$tmp/out"
bash "$repo/scripts/run.sh" ivdose=1 stoptime=0.2 >"$tmp/out" 2>"$tmp/err"
check "run.sh takes settings without a model name and runs velmora" grep -q '^t,alung,' "$tmp/out"

# --help shows run.sh's own usage with the model, then the host program's.
bash "$repo/scripts/run.sh" --help >"$tmp/out" 2>"$tmp/err"
check "run.sh --help exits 0" test $? -eq 0
check "run.sh --help names the models" grep -q '^usage: bash scripts/run.sh \[velmora|quensit\] ' "$tmp/out"
check "run.sh --help shows the host's usage" grep -q '^usage: plimhost LIBRARY ' "$tmp/out"
check "run.sh --help states the option forms" grep -q -- '--rtol=1e-8, --columns=av' "$tmp/out"
check "run.sh --help states the printed digits" grep -q '10 significant digits' "$tmp/out"
check "run.sh --help runs nothing" test "$(grep -c '^t,' "$tmp/out")" = 0

# A first build says so, and two runs started at once in one clone build one after the
# other and both run: a build that rewrites the host program while the other run starts
# it would lose that run ("Text file busy").
fresh=$tmp/fresh
mkdir -p "$fresh/scripts"
cp "$src/scripts/run.sh" "$fresh/scripts/"
echo 'exit 0' >"$fresh/scripts/deps.sh"
for k in 1 2; do
  CMAKE_BUSY="$tmp/busy" bash "$fresh/scripts/run.sh" quensit x=1 >"$tmp/out$k" 2>"$tmp/err$k" &
  eval "pid$k=\$!"
done
wait "$pid1"; status1=$?
wait "$pid2"; status2=$?
check "two run.sh at once: the first finishes ($(cat "$tmp/err1"))" test "$status1" -eq 0 -a "$(cat "$tmp/out1")" = "t,x"
check "two run.sh at once: the second finishes ($(cat "$tmp/err2"))" test "$status2" -eq 0 -a "$(cat "$tmp/out2")" = "t,x"
check "two run.sh at once build one after the other" test ! -e "$tmp/busy.overlap"
check "run.sh says on standard error that it builds the first time" \
  test "$(cat "$tmp/err1" "$tmp/err2" | grep -c '^run.sh: building the host program and libquensit.so in build/')" = 1

# compare.sh: the worst column's largest difference relative to its largest reference
# value; a value that is not a finite number, a cut row or a reference time missing from
# the run is an infinite error and a failure.
printf 't,av,ca\n0,1,2\n0.1,0.5,1\n0.2,0.25,0.5\n' >"$tmp/ref.csv"
compare() {  # compare RUN_ROWS: compare.sh's line, then its status
  printf 't,av,ca\n%b' "$1" >"$tmp/run.csv"
  bash "$repo/scripts/compare.sh" "$tmp/ref.csv" "$tmp/run.csv" 2>"$tmp/err"
  echo "status $?"
}
check "compare.sh measures the worst column" test "$(compare '0,1,2\n0.1,0.54,1\n0.2,0.25,0.6\n0.3,0,0\n')" = \
  "$(printf 'ca 0.05 (3 rows compared)\nstatus 0')"
for rows in '0,1,2\n0.1,0.5,1\n0.2,nan,0.5\n' '0,1,2\n0.1,0.5,1\n0.2,-nan,0.5\n' '0,1,2\n0.1,0.5,1\n0.2,inf,0.5\n' \
            '0,1,2\n0.1,0.5,1\n0.2,-inf,0.5\n' '0,1,2\n0.1,0.5,1\n0.2,\n'; do
  check "compare.sh counts a value that is not a finite number as an infinite error: $rows" \
    test "$(compare "$rows")" = "$(printf 'av inf (3 rows compared)\nstatus 1')"
done
check "compare.sh names where" grep -q "av is not a finite number at t = 0.2" "$tmp/err"
compare '0,1,2\n0.2,0.25,0.5\n' >"$tmp/out"
check "compare.sh fails when the run lacks a time of the reference" test "$(cat "$tmp/out")" = \
  "$(printf 't inf (2 rows compared)\nstatus 1')"
check "compare.sh says which time is missing" grep -q "lacks 1 of the times in .*, the first t = 0.1" "$tmp/err"
cp "$tmp/ref.csv" "$tmp/run.csv"
sed -i 's/0.5$/nan/' "$tmp/ref.csv"
check "compare.sh counts a reference value that is not a finite number as an infinite error" \
  test "$(bash "$repo/scripts/compare.sh" "$tmp/ref.csv" "$tmp/run.csv" 2>/dev/null)" = "ca inf (3 rows compared)"

# Rows are matched by their times as numbers, and a table whose rows share a time cannot be
# matched: refused, but for a last row that repeats the time before it (the end of a run at
# its last output point), which counts in place of that row.
printf 't,av,ca\n0,1,2\n0.1,0.5,1\n0.2,0.25,0.5\n' >"$tmp/ref.csv"
check "compare.sh matches times as numbers" test "$(compare '0,1,2\n1e-1,0.5,1\n0.20,0.25,0.5\n')" = \
  "$(printf 'av 0 (3 rows compared)\nstatus 0')"
check "compare.sh takes a repeated last row in place of the one before it" \
  test "$(compare '0,1,2\n0.1,0.5,1\n0.2,0.25,0.5\n0.2,0.25,0.6\n')" = "$(printf 'ca 0.05 (3 rows compared)\nstatus 0')"
for rows in '0,1,2\n0.1,0.5,1\n0.1,0.5,1\n0.2,0.25,0.5\n' '0,1,2\n0.1,0.5,1\n0.2,0.25,0.5\n0.1,0.5,1\n' \
            '0,1,2\n0.1,0.5,1\n0.10,0.5,1\n0.2,0.25,0.5\n'; do
  check "compare.sh refuses a run whose rows share a time: $rows" test "$(compare "$rows")" = "status 2"
  check "compare.sh says which rows share a time: $rows" grep -q "run.csv has two rows at t = 0.1 (lines [0-9] and [0-9]), so its rows cannot be matched by time" "$tmp/err"
done
cp "$tmp/ref.csv" "$tmp/shared.csv"
printf '0.1,0.5,1\n0.2,0.25,0.5\n' >>"$tmp/shared.csv"
bash "$repo/scripts/compare.sh" "$tmp/shared.csv" "$tmp/ref.csv" >"$tmp/out" 2>"$tmp/err"
check "compare.sh refuses a reference whose rows share a time" test $? -eq 2 -a ! -s "$tmp/out"
check "compare.sh names the reference's shared time" grep -q "shared.csv has two rows at t = 0.1 (lines 3 and 5)" "$tmp/err"
# A column that is 0 in every row of the reference is scored by its absolute difference,
# and the line says so; 0 there would hide a run that moved it.
check "compare.sh scores a column that is 0 in the reference absolutely" \
  test "$(printf 't,av,ca\n0,0,2\n0.1,0,1\n' >"$tmp/zero.csv"; printf 't,av,ca\n0,0.5,2\n0.1,0,1.1\n' >"$tmp/run.csv"
          bash "$repo/scripts/compare.sh" "$tmp/zero.csv" "$tmp/run.csv"; echo "status $?")" = \
  "$(printf 'av 0.5 absolute, as it is 0 in every row of %s (2 rows compared)\nstatus 0' "$tmp/zero.csv")"
check "compare.sh ranks an absolute score with the relative ones" \
  test "$(printf 't,av,ca\n0,0.01,2\n0.1,0,1.1\n' >"$tmp/run.csv"; bash "$repo/scripts/compare.sh" "$tmp/zero.csv" "$tmp/run.csv")" = \
  "ca 0.05 (2 rows compared)"

# The same on the host program's own tables: an undosed run against a dosed one is far off,
# and a run from t = 1e9, whose times 10 digits would not tell apart, matches itself.
plimhost() { "$build/host/plimhost" "$build/models/lib$1.so" "${@:2}" 2>/dev/null; }
plimhost quensit >"$tmp/undosed.csv"
plimhost quensit ivdose=1 dose=2 >"$tmp/dosed.csv"
line=$(bash "$repo/scripts/compare.sh" "$tmp/undosed.csv" "$tmp/dosed.csv")
check "compare.sh scores a dosed run against an undosed one ($line)" \
  awk -v l="$line" 'BEGIN { split(l, w, " "); exit !(w[2] > 1 && w[3] == "absolute,") }'
plimhost velmora ivdose=1 ialg=5 nstp=100 zzticg=1e9 stoptime=1000000024 >"$tmp/t9.csv"
check "the host program's times from t = 1e9 are all apart" test "$(cut -d, -f1 "$tmp/t9.csv" | sort -u | wc -l)" = 242
check "compare.sh scores a table from t = 1e9 against itself 0" \
  test "$(bash "$repo/scripts/compare.sh" "$tmp/t9.csv" "$tmp/t9.csv")" = "alung 0 (241 rows compared)"

# A failed build shows its errors.
CMAKE_FAILS=1 bash "$repo/scripts/run.sh" quensit >"$tmp/out" 2>"$tmp/err"
check "run.sh exits 1 when the build fails" test $? -eq 1
check "run.sh shows the build's error" grep -q "error: expected ';'" "$tmp/err"
check "run.sh runs nothing after a failed build" test ! -s "$tmp/out"

# test.sh ends with one line: what ran and that all passed, or what failed.
last() { tail -n 1 "$tmp/out"; }
PLIM_FUZZ_SEQUENCES=4 PLIM_FUZZ_TSAN_SEQUENCES=2 bash "$repo/scripts/test.sh" >"$tmp/out" 2>&1
check "test.sh passes" test $? -eq 0
check "test.sh says all passed and what ran: $(last)" test "$(last)" = \
  "test.sh: all passed: plain: 6 tests; AddressSanitizer + UBSan: 6 tests; ThreadSanitizer thread suites; fuzz corpus and 4 sequences under AddressSanitizer + UBSan; 2 threaded fuzz sequences under ThreadSanitizer"
CTEST_FAILS=build-asan bash "$repo/scripts/test.sh" >"$tmp/out" 2>&1
check "test.sh fails when a suite fails" test $? -ne 0
check "test.sh says which step failed: $(last)" test "$(last)" = \
  "test.sh: FAILED: AddressSanitizer + UBSan tests (passed before it: plain: 6 tests)"
FUZZ_FAILS=1 PLIM_FUZZ_SEQUENCES=4 PLIM_FUZZ_TSAN_SEQUENCES=0 bash "$repo/scripts/test.sh" >"$tmp/out" 2>&1
check "test.sh fails when the fuzz target fails" test $? -ne 0
check "test.sh names the failed fuzz run: $(last)" test "$(last)" = \
  "test.sh: FAILED: fuzz corpus and 4 sequences under AddressSanitizer + UBSan (passed before it: plain: 6 tests; AddressSanitizer + UBSan: 6 tests; ThreadSanitizer thread suites)"

[ "$failures" -eq 0 ]
