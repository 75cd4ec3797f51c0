#!/usr/bin/env bash
# Runs the built saver: full screen when a display is available, otherwise
# headless for a few seconds of virtual time, writing the last frame to a
# PNG whose path is printed. Extra arguments go to the saver (default /s).
set -euo pipefail
cd "$(dirname "$0")/.."
saver=build/saver/thalos-saver
[ -x "$saver" ] || { echo "The saver is not built: run scripts/run.sh" >&2; exit 1; }
[ $# -gt 0 ] || set -- /s

if [ "${THALOS_BACKEND:-}" != headless ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$saver" "$@"
fi

mkdir -p out
png=$PWD/out/saver.png
script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat > "$script" <<SCRIPT
wait 3000
capture $png
exit
SCRIPT
THALOS_BACKEND=headless THALOS_SCRIPT=$script "$saver" "$@"
echo "No display: ran headless for 3 s of virtual time; last frame written to $png"
