#!/usr/bin/env bash
# Compares two CSV tables of the host program with the same columns: for every column, the
# largest difference over the rows whose time (the first column) appears in both, relative
# to the column's largest absolute value in REFERENCE; prints the worst column and that
# figure. A column that is 0 in every row of REFERENCE has no scale: it is scored by its
# largest absolute difference, and the line says so, since a figure of 0 would hide a run
# that moved it.
# Rows are matched by their times as numbers. A table in which two rows share a time is
# refused (exit 2): its rows cannot be matched. Only its last row may repeat the time of
# the row before it (the end of a run at its last output point); that last row counts.
# A value that is not a finite number on either side (nan, inf, a cut row's missing field)
# and a time of REFERENCE that RUN lacks make the error infinite and the exit status 1:
# awk's comparisons with nan are false, and would count it as no error at all.
# Usage: scripts/compare.sh REFERENCE.csv RUN.csv
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: scripts/compare.sh REFERENCE.csv RUN.csv" >&2; exit 2; fi
awk -F, -v reference="$1" -v run="$2" '
  function finite(v) { return v ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
  function refuse(text) { print "compare.sh: " text > "/dev/stderr"; bad = 1; exit 2 }
  function shared(k, second) {
    refuse(sprintf("%s has two rows at %s = %s (lines %d and %d), so its rows cannot be matched by time; only its last row may repeat the time of the row before it",
                   FILENAME, name[1], text[f, k], line[f, k], second))
  }
  FNR == 1 {
    if (NR == 1) cols = split($0, name, ","); else if ($0 != header) refuse("the tables have different columns")
    header = $0; f = NR == 1 ? 1 : 2; previous = ""; repeated = ""
    next
  }
  {
    if (!finite($1)) refuse(sprintf("%s has no number for %s at line %d: %s", FILENAME, name[1], FNR, $1))
    # Times as numbers: 0.1, 0.10 and 1e-1 are one time, and -0 is 0.
    k = sprintf("%.17g", $1 + 0)
    if (repeated != "") shared(repeated, repeatedLine)
    if ((f, k) in line) {
      if (k != previous) shared(k, FNR)
      repeated = k; repeatedLine = FNR
    } else {
      line[f, k] = FNR; text[f, k] = $1
      if (f == 1) order[++times] = k
    }
    previous = k
    for (i = 2; i <= cols; i++) value[f, k, i] = $i
  }
  END {
    if (bad) exit 2
    for (n = 1; n <= times; n++) {
      k = order[n]
      for (i = 2; i <= cols; i++) if (finite(value[1, k, i])) { a = value[1, k, i] + 0; if (a < 0) a = -a; if (a > big[i]) big[i] = a }
      if (!((2, k) in line)) { if (!missing) at = text[1, k]; missing++; continue }
      rows++
      for (i = 2; i <= cols; i++) {
        if (!finite(value[1, k, i]) || !finite(value[2, k, i])) { if (!(i in infinite)) { infinite[i] = text[1, k]; if (!first) first = i } continue }
        d = value[2, k, i] - value[1, k, i]; if (d < 0) d = -d; if (d > diff[i]) diff[i] = d
      }
    }
    if (!rows) { print "compare.sh: no time appears in both tables" > "/dev/stderr"; exit 2 }
    for (i = 2; i <= cols; i++) if (i in infinite)
      printf "compare.sh: %s is not a finite number at %s = %s (in %s or %s)\n", name[i], name[1], infinite[i], reference, run > "/dev/stderr"
    if (missing) printf "compare.sh: %s lacks %d of the times in %s, the first %s = %s\n", run, missing, reference, name[1], at > "/dev/stderr"
    if (first || missing) { printf "%s inf (%d rows compared)\n", first ? name[first] : name[1], rows; exit 1 }
    worst = 0; col = 2
    for (i = 2; i <= cols; i++) {
      e = big[i] > 0 ? diff[i] / big[i] : diff[i]
      if (e > worst) { worst = e; col = i }
    }
    if (big[col] > 0 || worst == 0) printf "%s %.3g (%d rows compared)\n", name[col], worst, rows
    else printf "%s %.3g absolute, as it is 0 in every row of %s (%d rows compared)\n", name[col], worst, reference, rows
  }' "$1" "$2"
