#!/usr/bin/env python3
"""Checks InfoFrames as CEA-861 defines them: each record of the input file
is 31 bytes (type, version, length, then PB0..PB27). The type must be AVI
(0x82, version 2, length 13) or audio (0x84, version 1, length 10), the
bytes behind the length zero, and the header with PB0..PB[length] must sum
to 0 modulo 256. AVI: Y (PB1 bits 5-6) 0-2, the aspect (PB2 bits 4-5) 1 or
2, VIC 1-34. Audio: channel count (PB1 bits 0-2) + 1 is 2, 4 or 6 and the
allocation (PB4) below 32. Prints one line per frame, 'bad' lines for
faults; exits 1 on any."""
import sys

data = open(sys.argv[1], 'rb').read()
assert len(data) % 31 == 0, 'partial record'
bad = 0
for i in range(0, len(data), 31):
    r = data[i:i + 31]
    t, v, n = r[0], r[1], r[2]
    pb = r[3:]
    faults = []
    if (t, v, n) not in ((0x82, 2, 13), (0x84, 1, 10)):
        faults.append('header %02x %02x %02x' % (t, v, n))
    if (sum(r[:3]) + sum(pb[:n + 1])) & 0xff:
        faults.append('checksum')
    if any(pb[n + 1:]):
        faults.append('bytes behind the length')
    if t == 0x82:
        y, aspect, vic = (pb[1] >> 5) & 3, (pb[2] >> 4) & 3, pb[4] & 0x7f
        if y > 2 or aspect not in (1, 2) or not 1 <= vic <= 34:
            faults.append('AVI fields y=%d aspect=%d vic=%d' % (y, aspect, vic))
        print('AVI vic %d y %d aspect %d rep %d %s' % (vic, y, aspect, pb[5] & 0xf, ' '.join(faults) or 'ok'))
    elif t == 0x84:
        cc, ca = (pb[1] & 7) + 1, pb[4]
        if cc not in (2, 4, 6) or ca >= 32:
            faults.append('audio fields cc=%d ca=%d' % (cc, ca))
        print('audio cc %d ca %d %s' % (cc, ca, ' '.join(faults) or 'ok'))
    if faults:
        bad += 1
        print('bad record %d: %s' % (i // 31, ', '.join(faults)))
sys.exit(1 if bad else 0)
