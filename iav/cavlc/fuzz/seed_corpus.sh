#!/bin/sh
# Seeds for the CAVLC decoder fuzz target: Baseline pictures from ffmpeg's
# libx264, each an IDR or a P picture behind the stream's parameter sets,
# with 4-byte start codes.
set -e
dir=$1
tmp=$(mktemp -d)
for q in 10 36; do
  ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -qp $q -x264-params partitions=i4x4:bframes=0:slices=1:threads=1 \
    -f h264 "$tmp/s$q.264"
done
python3 - "$tmp" "$dir" <<'PY'
import re, sys, os
tmp, out = sys.argv[1], sys.argv[2]
for f in sorted(os.listdir(tmp)):
    s = open(os.path.join(tmp, f), 'rb').read()
    nals = [n.rstrip(b'\0') for n in re.split(b'\x00\x00\x01', s)[1:]]
    ps = [n for n in nals if n[0] & 31 in (7, 8)]
    k = 0
    for n in nals:
        if n[0] & 31 in (1, 5):
            pic = b''.join(b'\0\0\0\1' + x for x in ps + [n])
            open(os.path.join(out, '%s_%d' % (f, k)), 'wb').write(pic)
            k += 1
PY
rm -rf "$tmp"
