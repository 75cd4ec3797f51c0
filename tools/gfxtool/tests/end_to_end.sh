#!/usr/bin/env bash
# gfxtool end to end: builds a palette, converts it between forms, draws it
# as PNGs, converts PNGs back to bitmaps in both forms, and checks that bad
# input gives a message and a non-zero exit. Uses ImageMagick, when it is
# installed, as an independent reader of what gfxtool writes.
set -u
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { grep -q -- "$2" "$1"; }
status() {  # expected exit, command...: the exit status and a message on stderr
  local want=$1
  shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] && { [ "$want" -eq 0 ] || [ -s err.txt ]; }
}
magick=0
if command -v identify >/dev/null 2>&1 && identify -version 2>/dev/null | grep -q ImageMagick; then magick=1; fi

check "help" status 0 "$tool" --help
check "fixture palette" status 0 "$tool" fixture pal.ppl
"$tool" info pal.ppl >info.txt
check "info: kind" has info.txt "kind: palette (PPAL)"
check "info: shade map" has info.txt "shadeBits 5 (32 light levels), hazeBits 3 (8 haze levels)"
check "info: translucency" has info.txt "colours 10..25, 4 levels (2 tables)"
check "info: stored size" has info.txt "stored size: $(stat -c %s pal.ppl)"

check "palette to RIFF" status 0 "$tool" palette pal.ppl pal.pal --riff
check "RIFF size" test "$(stat -c %s pal.pal)" -eq 1048
"$tool" info pal.pal >riff.txt
check "info: RIFF" has riff.txt "kind: palette (RIFF)"
check "RIFF back to resource" status 0 "$tool" palette pal.pal back.ppl --ppal
"$tool" info back.ppl >back.txt
check "resource without maps" has back.txt "shade map: none"
check "maps from plain colours" status 0 "$tool" maps back.ppl maps.ppl --shade-bits 4 --haze-bits 2 --haze 0,40,60 \
  --translucent 30,8,3
"$tool" info maps.ppl >maps.txt
check "info: built shade map" has maps.txt "shadeBits 4 (16 light levels), hazeBits 2 (4 haze levels)"
check "info: built translucency map" has maps.txt "colours 30..37, 3 levels (1 table)"
check "maps: bad translucency range" status 2 "$tool" maps back.ppl x.ppl --translucent 250,10,3
check "swatch" status 0 "$tool" topng pal.ppl swatch.png
check "swatch of the converted palette" status 0 "$tool" topng back.ppl swatch2.png
check "same colours after RIFF round trip" cmp -s swatch.png swatch2.png
check "shade sheet" status 0 "$tool" topng pal.ppl shade.png --shade
check "translucency sheet" status 0 "$tool" topng pal.ppl transl.png --translucency
check "no shade map to show" status 1 "$tool" topng back.ppl x.png --shade

check "PNG to resource bitmap" status 0 "$tool" frompng swatch.png sw.pbm --palette pal.ppl
check "PNG to DIB" status 0 "$tool" frompng swatch.png sw.bmp --palette pal.ppl --form dib
check "DIB size" test "$(stat -c %s sw.bmp)" -eq $((1078 + 256 * 256))
"$tool" info sw.pbm >bm.txt
check "info: bitmap" has bm.txt "size: 256 x 256, 8 bits per pixel"
check "bitmap back to PNG" status 0 "$tool" topng sw.pbm sw.png --palette pal.ppl
check "DIB back to PNG through its own colours" status 0 "$tool" topng sw.bmp sw2.png
check "both forms hold the same pixels" cmp -s sw.png sw2.png
check "transparent flags" status 0 "$tool" frompng swatch.png t.pbm --palette pal.ppl --transparent --embed-palette
"$tool" info t.pbm >t.txt
check "info: draw kind" has t.txt "draw kind transparent"
check "info: embedded palette" has t.txt "palette: own"

if [ "$magick" -eq 1 ]; then
  check "ImageMagick reads the DIB" sh -c "identify sw.bmp | grep -Eq 'BMP3? 256x256 .* 8-bit'"
  # Squares 16..239 are palette colours that match themselves exactly.
  check "nearest colours of the swatch are exact" sh -c \
    "[ \"\$(compare -metric AE -crop 256x224+0+16 swatch.png sw.png null: 2>&1)\" = 0 ]"
  check "ImageMagick reads the shade sheet" sh -c "identify shade.png | grep -q '1024x1024'"
  convert -size 4x2 xc:none -fill '#FF0000' -draw 'point 1,0' -draw 'point 3,1' alpha.png
  check "PNG with alpha" status 0 "$tool" frompng alpha.png a.pbm --palette pal.ppl --transparent
  check "alpha bitmap back to PNG" status 0 "$tool" topng a.pbm a.png --palette pal.ppl
  check "transparent pixels are index 0" sh -c \
    "convert a.png -alpha extract -depth 8 txt:- | grep -c 'gray(0)' | grep -qx 6"
else
  echo "skip: ImageMagick not installed, no independent reader checks"
fi

printf 'garbage\n' >garbage.bin
head -c 700 pal.ppl >cut.ppl
check "missing file" status 1 "$tool" info nothere.ppl
check "garbage file" status 1 "$tool" info garbage.bin
check "cut palette" status 1 "$tool" info cut.ppl
check "cut palette as --palette" status 1 "$tool" frompng swatch.png x.pbm --palette cut.ppl
check "not a PNG" status 1 "$tool" frompng garbage.bin x.pbm --palette pal.ppl
check "frompng without palette" status 2 "$tool" frompng swatch.png x.pbm
check "unknown command" status 2 "$tool" frobnicate
check "unknown option" status 2 "$tool" info pal.ppl --bogus

[ "$failures" -eq 0 ] && echo "gfxtool end to end: all checks passed" || echo "gfxtool end to end: $failures failed"
[ "$failures" -eq 0 ]
