#!/usr/bin/env bash
# Builds the model libraries and the host program, then runs a model through the host.
# Usage: scripts/run.sh [velmora|quensit] [host options and name=value settings]
# With nothing after the model name the model runs dosed (every dose of its load values is
# 0, which shows nothing moving): velmora with an intravenous and an inhaled dose, quensit,
# which has no lung, with an intravenous and an oral dose.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
usage: bash scripts/run.sh [velmora|quensit] [plimhost options and name=value ...]

Builds the model libraries and the host program into build/ (the build's output appears
only when it fails), then runs the model, velmora unless quensit is named, through
build/host/plimhost with the arguments that follow. With nothing after the model name the
model runs dosed: velmora with ivdose=1 inhdose=2, quensit with ivdose=1 dose=2.

The host program, to which run.sh gives LIBRARY and the arguments:
TEXT
}
model=velmora
case "${1:-}" in
  velmora|quensit) model=$1; shift ;;
  ""|-*|*=*) ;;
  # Neither a model nor an argument: most likely a mistyped model, so nothing is built.
  *) echo "run.sh: '$1' is neither a model nor a host argument; the models are velmora and quensit" >&2
     exit 2 ;;
esac
help=
for arg in "$@"; do
  case $arg in --help|-h) help=1 ;; esac
done
if [ -n "$help" ]; then
  usage
  set -- --help
elif [ $# -eq 0 ]; then
  case $model in
    velmora) set -- ivdose=1 inhdose=2 ;;
    quensit) set -- ivdose=1 dose=2 ;;
  esac
fi
# One build at a time in this clone: a second build that relinks the host program while
# the first starts it fails that run ("Text file busy"). The lock ends before the run, so
# runs go on side by side.
mkdir -p build
exec 9>build/.run.lock
if ! flock -n 9; then
  echo "run.sh: waiting for another run.sh's build in build/ to end" >&2
  flock 9
fi
bash scripts/deps.sh >&2
# The build's output is shown only when it fails; standard output is the run's table.
log=$(mktemp)
build() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed (its output is above)" >&2
    exit 1
  fi
}
# A first build takes minutes: say so rather than sit silent.
if [ ! -x build/host/plimhost ] || [ ! -f "build/models/lib${model}.so" ]; then
  echo "run.sh: building the host program and lib${model}.so in build/ (a first build takes a few minutes)" >&2
fi
build cmake -S . -B build -G Ninja
build cmake --build build --target plimhost "$model"
rm -f "$log"
exec 9>&-
if [ -n "$help" ]; then exec build/host/plimhost --help; fi
exec build/host/plimhost "build/models/lib${model}.so" "$@"
