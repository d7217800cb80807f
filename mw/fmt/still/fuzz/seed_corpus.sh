#!/bin/sh
# Seeds for the EXIF demuxer fuzz target: cjpeg files with optimised tables,
# restart markers, 4:2:0 and 4:2:2 sampling and a single table, an
# exiftool-written little-endian EXIF file with GPS tags, a maker note and a
# thumbnail, and the muxer's own big-endian files (with GPS and a thumbnail,
# and as the editor leaves it with maker text).
set -e
dir=$1
tmp=$(mktemp -d)
ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64 -frames:v 1 "$tmp/src.ppm"
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24 -frames:v 1 "$tmp/thm.jpg"
cjpeg -optimize "$tmp/src.ppm" > "$dir/optimize.jpg"
cjpeg -restart 4 "$tmp/src.ppm" > "$dir/restart.jpg"
cjpeg -sample 2x1 "$tmp/src.ppm" > "$dir/s422.jpg"
cjpeg -grayscale "$tmp/src.ppm" > "$dir/grey.jpg"
cjpeg "$tmp/src.ppm" > "$tmp/ii.jpg"
exiftool -q -overwrite_original -ExifByteOrder=Little-endian -Make=Maker -Model=Model \
  -GPSLatitude=35.5 -GPSLatitudeRef=N -GPSLongitude=139.7 -GPSLongitudeRef=E \
  -UserComment=comment "-ThumbnailImage<=$tmp/thm.jpg" "$tmp/ii.jpg"
cp "$tmp/ii.jpg" "$dir/ii_gps.jpg"
exiftool -q -overwrite_original "-MakerNotes=maker note of a camera 0123456789" "$tmp/ii.jpg"
cp "$tmp/ii.jpg" "$dir/ii_makernote.jpg"
cp "$(dirname "$0")"/own_*.jpg "$dir/"
rm -rf "$tmp"
