# Puts a 'udta' box holding the given boxes at the end of an MP4's moov
# (moov behind mdat) and prints each box's payload offset, one a line:
# udta_boxes.py IN.mp4 OUT.mp4 KIND=PAYLOAD...

import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
at = 0
while at < len(d):
    size, kind = struct.unpack('>I4s', d[at:at + 8])
    if kind == b'moov':
        break
    at += size
end = at + size
udta = b''
places = []
for arg in sys.argv[3:]:
    kind, payload = arg.encode().split(b'=', 1)
    places.append(end + 8 + len(udta) + 8)
    udta += struct.pack('>I4s', 8 + len(payload), kind) + payload
udta = struct.pack('>I4s', 8 + len(udta), b'udta') + udta
d[at:at + 4] = struct.pack('>I', size + len(udta))
d[end:end] = udta
open(sys.argv[2], 'wb').write(d)
print('\n'.join(str(p) for p in places))
