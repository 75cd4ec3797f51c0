#!/usr/bin/env bash
# From the distribution medium to a running show, as a user goes: install
# each edition with its dialog, then start the installed video saver and let
# its show run in virtual time.
set -euo pipefail
export THALOS_BACKEND=headless
fail() { echo "FAILED: $*"; echo "0 passed, 1 failed"; exit 1; }

check_edition() {
  local medium=$1 program=$2 dir=$3
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  export THALOS_DRIVE_C=$work/c THALOS_WINDIR=$work/windows
  mkdir -p "$THALOS_DRIVE_C"
  # Keep the proposed directory and both sets; dismiss the final message.
  printf 'key RETURN\nwait 1000\nkey RETURN\n' > "$work/install.txt"
  THALOS_SCRIPT=$work/install.txt "$medium/thalos-install" 2>/dev/null || fail "installer exit code"
  [ -x "$THALOS_WINDIR/$program" ] || fail "$program not installed"
  for set in 256 32K; do
    for f in LOGO MOZA SCR1 BANDO BANBU ANI0 ANI1 ANI2 ANI3 ANI4 ANI5 ANI6; do
      [ -s "$THALOS_DRIVE_C/$dir/$set/$f.VMD" ] || fail "$dir/$set/$f.VMD missing"
    done
  done
  grep -q "^Directory=C:\\\\$dir" "$THALOS_WINDIR/OKU4.INI" || fail "OKU4.INI Directory"
  grep -qi "^SCRNSAVE.EXE=.*$program" "$THALOS_WINDIR/SYSTEM.INI" || fail "SYSTEM.INI entry"

  # The installed copy finds its settings and pictures and plays its show.
  printf 'wait 2500\ncapture %s\nkey A\n' "$work/show.png" > "$work/show.txt"
  THALOS_SCRIPT=$work/show.txt "$THALOS_WINDIR/$program" /s || fail "$program exit code"
  [ -s "$work/show.png" ] || fail "no capture of the show"
  # A black screen compresses to a few kilobytes; the intro is far larger.
  [ "$(stat -c %s "$work/show.png")" -gt 50000 ] || fail "the show did not draw"
}

check_edition "$1" Oku4.SCR "Oku 4 Screen Saver"
check_edition "$2" Okku4.SCR "Okku 4 Screen Saver"
echo "2 passed, 0 failed"
