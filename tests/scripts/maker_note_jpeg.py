# A JPEG with an EXIF block whose maker note (tag 0x927c) is the 24 bytes
# "VMNOTE0123456789abcdefgh": maker_note_jpeg.py IN.jpg OUT.jpg.

import struct, sys
j = open(sys.argv[1], 'rb').read()
note = b'VMNOTE0123456789abcdefgh'
make = b'Velomarchix\0'
ifd0 = 8
make_at = ifd0 + 2 + 2 * 12 + 4
exif_at = make_at + len(make)
note_at = exif_at + 2 + 12 + 4
t = b'MM\x00\x2a' + struct.pack('>I', ifd0)
t += struct.pack('>H', 2) + struct.pack('>HHII', 0x010f, 2, len(make), make_at)
t += struct.pack('>HHII', 0x8769, 4, 1, exif_at) + struct.pack('>I', 0) + make
t += struct.pack('>H', 1) + struct.pack('>HHII', 0x927c, 7, len(note), note_at) + struct.pack('>I', 0) + note
app1 = b'Exif\0\0' + t
open(sys.argv[2], 'wb').write(j[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + j[2:])
