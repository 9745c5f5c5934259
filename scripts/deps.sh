#!/usr/bin/env bash
# Installs the build and test tools that are missing; does nothing when all are there.
set -euo pipefail
# r-cran-desolve: its deSolve.so provides DLSODES (algorithm 14); libsundials-dev: CVODE (15).
packages=(cmake ninja-build g++ binutils libgtest-dev libbenchmark-dev r-cran-desolve libsundials-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
