#!/usr/bin/env bash
# Builds the model libraries and the host program, then runs a model through the host.
# Usage: scripts/run.sh [velmora|quensit] [host options and name=value settings]
# With nothing after the model name the model runs dosed (every dose of its load values is
# 0, which shows nothing moving): velmora with an intravenous and an inhaled dose, quensit,
# which has no lung, with an intravenous and an oral dose.
set -euo pipefail
cd "$(dirname "$0")/.."
model=velmora
case "${1:-}" in
  velmora|quensit) model=$1; shift ;;
  ""|-*|*=*) ;;
  # Neither a model nor an argument: most likely a mistyped model, so nothing is built.
  *) echo "run.sh: '$1' is neither a model nor a host argument; the models are velmora and quensit" >&2
     exit 2 ;;
esac
if [ $# -eq 0 ]; then
  case $model in
    velmora) set -- ivdose=1 inhdose=2 ;;
    quensit) set -- ivdose=1 dose=2 ;;
  esac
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
build cmake -S . -B build -G Ninja
build cmake --build build --target plimhost "$model"
rm -f "$log"
exec build/host/plimhost "build/models/lib${model}.so" "$@"
