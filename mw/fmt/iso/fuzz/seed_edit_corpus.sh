#!/bin/sh
# Seeds of the ISO editor's fuzz target: one of our recordings (20 frames of
# 160x96 with AAC sound, one chunk a frame, the movie box in front), and the
# same file with a top-level 'uuid' box behind its media data, which the
# parse takes as an MSMP4 movie.
set -e
out=$1
here=$(dirname "$0")
cp "$here/own_movie.mp4" "$out/own.mp4"
cp "$here/own_movie.mp4" "$out/own_msmp4.mp4"
printf '\000\000\000\030uuidPROF\041\322\117\316\273\210\151\134\372\311\307\100' >> "$out/own_msmp4.mp4"
