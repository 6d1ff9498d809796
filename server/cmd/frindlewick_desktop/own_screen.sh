#!/bin/sh
# Runs a command on a virtual X screen and a session bus of its own, so window tests can run beside
# each other and beside anything else: Xvfb takes the first free display itself (-displayfd), which
# two starts at once cannot both get, and both end with the command.
#   own_screen.sh program args...   (exit status: the program's, or 1 when the screen did not start)
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/fw-screen-XXXXXX")
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# Xvfb writes the display's number once it accepts connections; a loaded machine may take a while.
tries=0
until grep -q . "$dir/display" 2>/dev/null; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "own_screen: Xvfb ended before its screen was ready:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    echo "own_screen: Xvfb had no screen ready after 120 s" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
