#!/usr/bin/env bash
# Compares two CSV tables of the host program with the same columns: for every column, the
# largest difference over the rows whose time appears in both, relative to the column's
# largest absolute value in REFERENCE; prints the worst column and that figure.
# A value that is not a finite number on either side (nan, inf, a cut row's missing field)
# and a time of REFERENCE that RUN lacks make the error infinite and the exit status 1:
# awk's comparisons with nan are false, and would count it as no error at all.
# Usage: scripts/compare.sh REFERENCE.csv RUN.csv
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: scripts/compare.sh REFERENCE.csv RUN.csv" >&2; exit 2; fi
awk -F, -v reference="$1" -v run="$2" '
  function finite(v) { return v ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
  FNR == 1 { if (NR == 1) cols = split($0, name, ","); else if ($0 != header) { print "compare.sh: the tables have different columns" > "/dev/stderr"; bad = 1; exit 2 } header = $0; next }
  NR == FNR {
    if (!($1 in seen)) order[++times] = $1
    seen[$1] = 1
    for (i = 2; i <= cols; i++) { ref[$1, i] = $i; if (finite($i)) { a = $i < 0 ? -$i : $i; if (a > big[i]) big[i] = a } }
    next
  }
  ($1 in seen) {
    if (!($1 in found)) { found[$1] = 1; rows++ }
    for (i = 2; i <= cols; i++) {
      if (!finite($i) || !finite(ref[$1, i])) { if (!(i in infinite)) { infinite[i] = $1; if (!first) first = i } continue }
      d = $i - ref[$1, i]; if (d < 0) d = -d; if (d > diff[i]) diff[i] = d
    }
  }
  END {
    if (bad) exit 2
    if (!rows) { print "compare.sh: no time appears in both tables" > "/dev/stderr"; exit 2 }
    for (i = 2; i <= cols; i++) if (i in infinite)
      printf "compare.sh: %s is not a finite number at %s = %s (in %s or %s)\n", name[i], name[1], infinite[i], reference, run > "/dev/stderr"
    missing = 0
    for (k = 1; k <= times; k++) if (!(order[k] in found)) { if (!missing) at = order[k]; missing++ }
    if (missing) printf "compare.sh: %s lacks %d of the times in %s, the first %s = %s\n", run, missing, reference, name[1], at > "/dev/stderr"
    if (first || missing) { printf "%s inf (%d rows compared)\n", first ? name[first] : name[1], rows; exit 1 }
    worst = 0; col = name[2]
    for (i = 2; i <= cols; i++) if (big[i] > 0 && diff[i] / big[i] > worst) { worst = diff[i] / big[i]; col = name[i] }
    printf "%s %.3g (%d rows compared)\n", col, worst, rows
  }' "$1" "$2"
