#!/usr/bin/env bash
# The fuzz driver refuses an input file it cannot open and a count that is no number,
# with a message and a failing exit, instead of reporting them as run.
set -u
fuzz=$1
failed=0
# expect WHAT EXIT TEXT COMMAND...: COMMAND exits with EXIT and its output holds TEXT.
expect() {
  local what=$1 code=$2 text=$3 out rc
  shift 3
  out=$("$@" 2>&1)
  rc=$?
  if [[ $rc -ne $code || "$out" != *"$text"* ]]; then
    echo "FAIL: $what: exit $rc, output: $out"
    failed=1
  fi
}
missing=$(mktemp -u /tmp/plim-fuzz-missing-XXXXXX)
expect "a missing input file" 2 "cannot open input file $missing" "$fuzz" --sequences 0 "$missing"
expect "a count that is no number" 2 "--sequences: 'abc'" "$fuzz" --no-corpus --sequences abc
expect "a count with trailing text" 2 "--sequences: '5x'" "$fuzz" --no-corpus --sequences 5x
expect "a negative count" 2 "--first: '-1'" "$fuzz" --no-corpus --first -1
expect "a count from the environment that is no number" 2 "PLIM_FUZZ_SEQUENCES: 'abc'" \
  env PLIM_FUZZ_SEQUENCES=abc "$fuzz" --no-corpus
expect "no sequences at all" 0 "0 corpus inputs and 0 sequences" "$fuzz" --no-corpus --sequences 0
exit $failed
