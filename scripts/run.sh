#!/usr/bin/env bash
# Builds the model libraries and the host program, then runs a model through the host.
# Usage: scripts/run.sh [velmora|quensit] [host options and name=value settings]
set -euo pipefail
cd "$(dirname "$0")/.."
model=velmora
case "${1:-}" in velmora|quensit) model=$1; shift ;; esac
bash scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target plimhost "$model" >/dev/null
exec build/host/plimhost "build/models/lib${model}.so" "$@"
