#!/usr/bin/env bash
# Installs what is missing, builds, makes the data and runs the saver: in a
# window when there is a display, otherwise headless for a few seconds of
# virtual time with a capture written to a PNG whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs"
exec bash scripts/launch.sh "$@"
