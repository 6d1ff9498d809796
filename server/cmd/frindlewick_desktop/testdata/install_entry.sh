#!/bin/sh
# Installs the build into a folder of its own and checks what a launcher reads: the desktop entry
# (valid, its Exec the installed program, its Icon found in the hicolor theme at each size) and the
# engine beside the desktop program.
#   install_entry.sh <build folder> <bin dir> <data dir>
set -eu
build=$1 bindir=$2 datadir=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
entry="$root/usr/$datadir/applications/dev.frindlewick.desktop.desktop"
test -f "$entry" || { echo "no desktop entry at $entry"; exit 1; }
desktop-file-validate "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
case "$exec_line" in
  */"$bindir"/frindlewick_desktop) ;;
  *) echo "Exec is $exec_line"; exit 1 ;;
esac
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 32 128 256; do
  png="$root/usr/$datadir/icons/hicolor/${size}x${size}/apps/$icon.png"
  test "$(identify -format '%wx%h' "$png")" = "${size}x${size}" || { echo "no ${size} px icon at $png"; exit 1; }
done
test -x "$root/usr/$bindir/frindlewick_desktop" && test -x "$root/usr/$bindir/frindlewick" || { echo "the programs are not side by side"; exit 1; }
echo "1 passed, 0 failed"
