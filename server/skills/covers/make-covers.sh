#!/bin/sh
# Draws the official skills' covers (official/<skill>/cover.jpg) from the pages under pages/: each
# page is played as a one-second film by our own engine, and its frame becomes the cover.
# Usage: server/skills/covers/make-covers.sh [skill ...]   (after scripts/build; needs ffmpeg)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
engine=${FRINDLEWICK:-$root/build/frindlewick}
official="$here/../official"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
skills=${*:-"replicate long-to-short screen-demo motion-graphics presenter-pip whiteboard vintage-film lyric-video keynote collage"}
for s in $skills; do
  film="$work/$s"
  mkdir -p "$film/shots"
  cp "$here/pages/common.css" "$here/pages/common.js" "$here/pages/$s.html" "$film/shots/"
  cat > "$film/film.html" <<FILM
<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=1280, height=720">
</head>
<body>
<section>
  <iframe src="shots/$s.html#t=0,1" at="0"></iframe>
</section>
</body>
</html>
FILM
  "$engine" render --fps 1 --out "$work/$s.mp4" "$film" >/dev/null
  # The rendered video is 4:2:0; the still is taken from its one frame at high quality.
  ffmpeg -loglevel error -y -i "$work/$s.mp4" -frames:v 1 -q:v 3 "$official/$s/cover.jpg"
  echo "$s: $(wc -c < "$official/$s/cover.jpg") bytes"
done
