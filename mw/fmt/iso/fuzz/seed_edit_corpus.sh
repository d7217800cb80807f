#!/bin/sh
# Seeds of the ISO editor's fuzz target: one of our recordings (20 frames of
# 160x96 with AAC sound, one chunk a frame, the movie box in front).
set -e
out=$1
here=$(dirname "$0")
cp "$here/own_movie.mp4" "$out/own.mp4"
