#!/usr/bin/env bash
# Compares two CSV tables of the host program with the same columns: for every column, the
# largest difference over the rows whose time appears in both, relative to the column's
# largest absolute value in REFERENCE; prints the worst column and that figure.
# Usage: scripts/compare.sh REFERENCE.csv RUN.csv
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: scripts/compare.sh REFERENCE.csv RUN.csv" >&2; exit 2; fi
awk -F, '
  FNR == 1 { if (NR == 1) split($0, name, ","); else if ($0 != header) { print "compare.sh: the tables have different columns" > "/dev/stderr"; bad = 1; exit 2 } header = $0; next }
  NR == FNR { for (i = 2; i <= NF; i++) { ref[$1, i] = $i; a = $i < 0 ? -$i : $i; if (a > big[i]) big[i] = a } seen[$1] = 1; cols = NF; next }
  ($1 in seen) { rows++; for (i = 2; i <= NF; i++) { d = $i - ref[$1, i]; if (d < 0) d = -d; if (d > diff[i]) diff[i] = d } }
  END {
    if (bad) exit 2
    if (!rows) { print "compare.sh: no time appears in both tables" > "/dev/stderr"; exit 2 }
    worst = 0; col = name[2]
    for (i = 2; i <= cols; i++) if (big[i] > 0 && diff[i] / big[i] > worst) { worst = diff[i] / big[i]; col = name[i] }
    printf "%s %.3g (%d rows compared)\n", col, worst, rows
  }' "$1" "$2"
