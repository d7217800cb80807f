#!/usr/bin/env python3
"""Writes the E-EDID fixtures of tests/fixtures/edid/: sinks the HDMI
driver meets, each built block by block with its checksum (except where a
bad one is the point): no cable (an empty file), an EDID 1.3 monitor without
extension, a DVI monitor whose CEA extension has no HDMI vendor block, an
HDMI TV, an EDID 1.2 monitor, a bad base checksum, a block map with blocks 2
and 3 in segment 1, more than four extensions, and 33 timings (one more than
the driver's slots)."""
import os

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
out = os.path.join(root, 'tests', 'fixtures', 'edid')

def checksum(block):
    assert len(block) == 127, len(block)
    return bytes(block) + bytes([(-sum(block)) & 0xff])

def dtd(pclk_10khz, ha, hb, va, vb, hf, hs, vf, vs, hmm, vmm, flags):
    """An 18-byte detailed timing descriptor."""
    return bytes([
        pclk_10khz & 0xff, pclk_10khz >> 8,
        ha & 0xff, hb & 0xff, (ha >> 8) << 4 | (hb >> 8),
        va & 0xff, vb & 0xff, (va >> 8) << 4 | (vb >> 8),
        hf & 0xff, hs & 0xff, (vf & 0xf) << 4 | (vs & 0xf),
        (hf >> 8) << 6 | (hs >> 8) << 4 | (vf >> 4) << 2 | (vs >> 4),
        hmm & 0xff, vmm & 0xff, (hmm >> 8) << 4 | (vmm >> 8),
        0, 0, flags])

# Timings used below (digital separate sync, both polarities positive).
DTD_720P60 = dtd(7425, 1280, 370, 720, 30, 110, 40, 5, 5, 800, 450, 0x1e)
DTD_1080I60 = dtd(7425, 1920, 280, 540, 22, 88, 44, 2, 5, 800, 450, 0x9e)
DTD_1080P60 = dtd(14850, 1920, 280, 1080, 45, 88, 44, 4, 5, 800, 450, 0x1e)
DTD_480P = dtd(2700, 720, 138, 480, 45, 16, 62, 9, 6, 800, 450, 0x18)
DTD_576P = dtd(2700, 720, 144, 576, 49, 12, 64, 5, 5, 800, 450, 0x18)

def text_desc(tag, text):
    t = text.encode('ascii')[:13]
    if len(t) < 13:
        t += b'\n' + b' ' * (12 - len(t))
    return bytes([0, 0, 0, tag, 0]) + t

def range_desc():
    # 23-76 Hz vertical, 15-80 kHz horizontal, 160 MHz, default GTF.
    return bytes([0, 0, 0, 0xfd, 0, 23, 76, 15, 80, 16, 0, 0x0a]) + b" " * 6

def mfg(letters):
    v = 0
    for c in letters:
        v = v << 5 | (ord(c) - 64)
    return bytes([v >> 8, v & 0xff])

def base(descs, ext, version=(1, 3), name='TEST TV'):
    """A base block: header, identification, basic parameters, the standard
    timings unused, four descriptors (the given ones, then the name and the
    range limits, then dummies) and the extension count."""
    b = bytearray([0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0])
    b += mfg('VXT') + bytes([0x34, 0x12]) + bytes([1, 0, 0, 0]) + bytes([1, 20])
    b += bytes(version)
    b += bytes([0x80, 0x50, 0x2d, 0x78, 0x0a])       # digital input, 80 x 45 cm, gamma 2.2, RGB, preferred timing
    b += bytes([0x0d, 0xc9, 0xa0, 0x57, 0x47, 0x98, 0x27, 0x12, 0x48, 0x4c])  # chromaticity
    b += bytes([0x20, 0x00, 0x00])                    # established timings: 640x480@60
    b += bytes([1, 1]) * 8                            # standard timings unused
    d = list(descs) + [text_desc(0xfc, name), range_desc()]
    while len(d) < 4:
        d.append(bytes([0, 0, 0, 0x10]) + bytes(14))
    assert len(d) == 4
    for x in d:
        b += x
    b.append(ext)
    return checksum(b)

def data_block(tag, payload):
    assert len(payload) <= 31
    return bytes([tag << 5 | len(payload)]) + bytes(payload)

def cea(flags, blocks, dtds=(), vcdb=True):
    """A CEA-861 revision 3 extension: flags (underscan, basic audio, YCbCr
    4:4:4, 4:2:2 in bits 7-4; native DTD count 0), data blocks and the video
    capability block (in the first CEA block only), DTDs."""
    data = b''.join(list(blocks) + ([VCDB] if vcdb else []))
    b = bytearray([0x02, 0x03, 4 + len(data), flags])
    b += data
    for x in dtds:
        b += x
    assert len(b) <= 127, len(b)
    b += bytes(127 - len(b))
    return checksum(b)

def block_map(tags):
    b = bytearray([0xf0]) + bytes(tags)
    b += bytes(127 - len(b))
    return checksum(b)

AUDIO_LPCM = data_block(1, [0x09, 0x07, 0x07])                  # LPCM, 2 channels, 32-48 kHz, 16-24 bit
VIDEO_TV = data_block(2, [4, 5, 19, 20, 2, 17, 31, 34])
VSDB = data_block(3, [0x03, 0x0c, 0x00, 0x10, 0x00, 0x80])
SPEAKERS = data_block(4, [0x01, 0x00, 0x00])
VCDB = data_block(7, [0x00, 0x40])                                # video capability: RGB range selectable
BASIC_AUDIO, YCC444, YCC422 = 0x40, 0x20, 0x10

def hdmi_tv():
    return base([DTD_720P60], 1) + cea(BASIC_AUDIO | YCC444 | YCC422, [VIDEO_TV, AUDIO_LPCM, SPEAKERS, VSDB],
                                       [DTD_1080I60])

def fixtures():
    f = {}
    f['no_cable.bin'] = b''
    f['edid13_no_ext.bin'] = base([DTD_1080P60], 0)
    f['dvi_cea.bin'] = base([DTD_1080P60], 1) + cea(0, [data_block(2, [16, 4, 2])], [DTD_720P60])
    f['hdmi_tv.bin'] = hdmi_tv()
    f['edid12.bin'] = base([DTD_1080P60], 0, version=(1, 2))
    bad = bytearray(hdmi_tv())
    bad[127] ^= 0x5a
    f['bad_checksum.bin'] = bytes(bad)
    # Base, block map, then two CEA blocks in segment 1.
    f['block_map.bin'] = (base([DTD_720P60], 3) + block_map([0x02, 0x02]) +
                          cea(BASIC_AUDIO | YCC444, [data_block(2, [4, 19]), VSDB]) +
                          cea(BASIC_AUDIO | YCC444, [data_block(2, [16, 31])], vcdb=False))
    # Five extensions: the map and four CEA blocks.
    f['many_ext.bin'] = (base([DTD_720P60], 5) + block_map([0x02] * 4) +
                         b''.join(cea(0, [data_block(2, [v]), VSDB], vcdb=(v == 4)) for v in (4, 19, 16, 31)))
    # 33 timings: two detailed timings in the base block, 31 VICs.
    vics = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
            29, 30, 31]
    # Only VICs 4 and 5 and no detailed timing: the parse adds 480i.
    f['vic4_5.bin'] = base([], 1) + cea(BASIC_AUDIO, [data_block(2, [4, 5]), VSDB])
    f['timings33.bin'] = base([DTD_480P, DTD_576P], 1) + cea(BASIC_AUDIO, [data_block(2, vics), VSDB])
    return f

def main():
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(fixtures().items()):
        with open(os.path.join(out, name), 'wb') as fh:
            fh.write(data)

if __name__ == '__main__':
    main()
