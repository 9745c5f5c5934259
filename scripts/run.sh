#!/usr/bin/env bash
# Builds the model libraries and the host program, then runs a model through the host.
# Usage: scripts/run.sh [velmora|quensit] [host options and name=value settings]
# With nothing after the model name, velmora runs on its load values with an intravenous
# and an inhaled dose (every dose of the load values is 0, which shows nothing moving).
set -euo pipefail
cd "$(dirname "$0")/.."
model=velmora
case "${1:-}" in velmora|quensit) model=$1; shift ;; esac
if [ $# -eq 0 ] && [ "$model" = velmora ]; then set -- ivdose=1 inhdose=2; fi
bash scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target plimhost "$model" >/dev/null
exec build/host/plimhost "build/models/lib${model}.so" "$@"
