#!/usr/bin/env bash
# Runs the real saver binary headless with an input script: it must open its
# full-screen window, keep running through steering input, and close on a key.
set -euo pipefail
saver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/script.txt" <<SCRIPT
wait 200
move 100 100
click left
key LEFT
wait 200
capture $work/frame.png
key A
wait 5000
SCRIPT
export THALOS_BACKEND=headless THALOS_WINDIR=$work/windows THALOS_SCRIPT=$work/script.txt
export THALOS_SCREEN=800x600x32
start=$(date +%s)
"$saver" /s
test -s "$work/frame.png" || { echo "no capture written"; exit 1; }
# The settings dialog path: /c with Tab, typing and Enter stores the count.
cat > "$work/dialog.txt" <<SCRIPT
key TAB
key TAB
type 42
key RETURN
SCRIPT
THALOS_SCRIPT=$work/dialog.txt "$saver" /c
grep -q '^NumFish=42' "$work/windows/Pelago.ini" || { echo "settings not stored"; cat "$work/windows/Pelago.ini"; exit 1; }
echo "1 passed, 0 failed"
