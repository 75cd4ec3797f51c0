#!/bin/sh
# The desktop backend under a virtual X server, with the dialog demo:
#  - the screen shows exactly what the headless backend captures for the same
#    windows (the DIB window pixel for pixel, the dialog too);
#  - a foreign parent handle that names no window fails cleanly;
#  - a preview draws inside a host window and ends when the host goes away;
#  - PlaySound without a usable audio device answers FALSE and nothing breaks.
# Usage: xvfb_dialog_demo.sh DEMO WORKDIR
# Exit status: 0 passed, 77 skipped (tools missing), anything else failed.
set -u

if [ "${1:-}" != "--inside" ]; then
  DEMO=$1
  WORK=$2
  for tool in xvfb-run import convert compare; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
  mkdir -p "$WORK" || exit 1
  rm -f "$WORK"/*.png "$WORK"/ready* "$WORK"/until* "$WORK"/*.out "$WORK"/*.supp
  THALOS_BACKEND=headless THALOS_SCREEN=1024x768x32 "$DEMO" capture="$WORK/headless.png" >/dev/null ||
    { echo "FAIL: headless capture"; exit 1; }
  exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside "$DEMO" "$WORK"
fi

DEMO=$2
WORK=$3
status=0
# Sanitizer builds: the desktop's D-Bus library, which SDL loads, keeps a
# buffer until exit; that is not ours to report.
printf 'leak:libdbus-1.so\n' >"$WORK/lsan.supp"
export LSAN_OPTIONS="suppressions=$WORK/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fail() { echo "FAIL: $*"; status=1; }

# Waits up to 20 s for a file.
wait_for() {
  i=0
  while [ ! -e "$1" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ]
}

# Waits up to 20 s for a process to end.
wait_end() {
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  ! kill -0 "$1" 2>/dev/null
}

pixels_differing() {   # two PNGs, a crop geometry
  convert "$1" -crop "$3" +repage "$WORK/a.png" && convert "$2" -crop "$3" +repage "$WORK/b.png" &&
    compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1
}

THALOS_BACKEND=sdl SDL_AUDIODRIVER=no-such-audio-driver "$DEMO" ready="$WORK/ready1" until="$WORK/until1" \
  sound="$WORK/none.wav" >"$WORK/demo.out" 2>&1 &
host=$!
if wait_for "$WORK/ready1"; then
  import -window root "$WORK/xvfb.png"
  dib=$(pixels_differing "$WORK/headless.png" "$WORK/xvfb.png" 320x240+660+40)
  dialog=$(pixels_differing "$WORK/headless.png" "$WORK/xvfb.png" 360x290+0+0)
  echo "differing pixels: DIB window $dib, dialog $dialog"
  [ "$dib" = "0" ] || fail "the DIB window on screen differs from the headless capture ($dib pixels)"
  # The dialog is drawn by the same code; allow a few pixels for a caret or focus
  # change the window system may cause.
  [ -n "$dialog" ] && [ "$dialog" -le 100 ] 2>/dev/null || fail "the dialog differs ($dialog pixels)"
  grep -q "PlaySound: FALSE" "$WORK/demo.out" || fail "PlaySound without an audio device: $(cat "$WORK/demo.out")"
else
  fail "the demo did not come up: $(cat "$WORK/demo.out")"
fi

# With a (silent) audio device the default sound, converted to the device's
# format, plays in place of the missing file.
out=$(THALOS_BACKEND=sdl SDL_AUDIODRIVER=dummy "$DEMO" sound="$WORK/none.wav" ready="$WORK/ready3" \
  until="$WORK/ready3" 2>&1)
case "$out" in
  *"PlaySound: TRUE"*) echo "the default sound plays on an audio device" ;;
  *) fail "the default sound on the dummy audio device: $out" ;;
esac

out=$(THALOS_BACKEND=sdl "$DEMO" parent=0x7ffffff0 2>&1)
code=$?
[ $code -eq 3 ] && echo "a foreign parent that does not exist: $out" ||
  fail "a foreign parent that does not exist: exit $code, $out"

if command -v xwininfo >/dev/null 2>&1 && kill -0 $host 2>/dev/null; then
  id=$(xwininfo -name DIB 2>/dev/null | sed -n 's/.*Window id: \(0x[0-9a-fA-F]*\).*/\1/p')
  if [ -n "$id" ]; then
    THALOS_BACKEND=sdl "$DEMO" parent="$id" ready="$WORK/ready2" until="$WORK/until2" >"$WORK/preview.out" 2>&1 &
    preview=$!
    if wait_for "$WORK/ready2"; then
      import -window root "$WORK/preview.png"
      red=$(convert "$WORK/preview.png" -format "%[pixel:p{670,50}]" info:)
      case "$red" in
        "srgb(255,0,0)" | "red") echo "the preview drew inside the host window" ;;
        *) fail "the preview did not draw inside the host window ($red)" ;;
      esac
    else
      fail "the preview did not come up: $(cat "$WORK/preview.out")"
    fi
    touch "$WORK/until1"
    wait_end $host || fail "the host did not end"
    if wait_end $preview; then echo "the preview ended with its host window"; else
      fail "the preview outlived its host window"
      touch "$WORK/until2"
    fi
  fi
fi

touch "$WORK/until1" "$WORK/until2"
wait
exit $status
