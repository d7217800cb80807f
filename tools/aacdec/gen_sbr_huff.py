#!/usr/bin/env python3
"""Writes audio/aacdec/aacdec_sbr_huff.cpp: the SBR envelope and noise-floor
Huffman code books and the parametric-stereo IID and ICC books as binary trees of signed 8-bit node pairs (a
non-negative entry is the next node, a negative one a leaf holding the
value - 64). The 3 dB balance books are not fully known here: the time
one is missing (payloads that need it are refused) and of the frequency one
only the codeword of a zero step is relied on (the decoder refuses any other
value read with it). Each code book is listed below as its codewords in the order of
the values from the most negative delta up; a codeword's length is its bit
length, except for the short codes beginning with 0 given in `short`."""
import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'aac_common'))
from sbr_codes import T, check_complete, lengths  # noqa: E402

NAMES = {
    't_env_15': 'aacdec_sbr_t_env_15', 'f_env_15': 'aacdec_sbr_f_env_15',
    't_bal_15': 'aacdec_sbr_t_bal_15', 'f_bal_15': 'aacdec_sbr_f_bal_15',
    't_env_30': 'aacdec_sbr_t_env_30', 'f_env_30': 'aacdec_sbr_f_env_30',
    't_bal_30': 'aacdec_sbr_t_bal_30', 'f_bal_30': 'aacdec_sbr_f_bal_30',
    't_noise_30': 'aacdec_sbr_t_noise_30', 't_nbal_30': 'aacdec_sbr_t_nbal_30',
}

def build(off, codes, short):
    return build_lens(off, lengths(codes, short), codes)

# Parametric-stereo books: (offset, lengths, codewords), values from -offset up.
PS = {
    'aacdec_ps_iid_df0': (14, [17,17,17,17,16,15,13,10,9,7,6,5,4,3,1,3,4,5,6,6,8,11,13,14,14,15,17,18,18],
        [0x01FFFB,0x01FFFC,0x01FFFD,0x01FFFA,0x00FFFC,0x007FFC,0x001FFD,0x0003FE,0x0001FE,0x00007E,0x00003C,
         0x00001D,0x00000D,0x000005,0x000000,0x000004,0x00000C,0x00001C,0x00003D,0x00003E,0x0000FE,0x0007FE,
         0x001FFC,0x003FFC,0x003FFD,0x007FFD,0x01FFFE,0x03FFFE,0x03FFFF]),
    'aacdec_ps_iid_dt0': (14, [19,19,19,20,20,20,17,15,12,10,8,6,4,2,1,3,5,7,9,11,13,14,17,19,20,20,20,20,20],
        [0x07FFF9,0x07FFFA,0x07FFFB,0x0FFFF8,0x0FFFF9,0x0FFFFA,0x01FFFD,0x007FFE,0x000FFE,0x0003FE,0x0000FE,
         0x00003E,0x00000E,0x000002,0x000000,0x000006,0x00001E,0x00007E,0x0001FE,0x0007FE,0x001FFE,0x003FFE,
         0x01FFFC,0x07FFF8,0x0FFFFB,0x0FFFFC,0x0FFFFD,0x0FFFFE,0x0FFFFF]),
    'aacdec_ps_iid_df1': (30, [18,18,18,18,18,18,18,18,18,17,18,17,17,16,16,15,14,14,13,12,12,11,10,10,8,7,6,5,4,3,1,
                               3,4,5,6,7,8,9,10,11,11,12,13,14,14,15,16,16,17,17,18,17,18,18,18,18,18,18,18,18,18],
        [0x01FEB4,0x01FEB5,0x01FD76,0x01FD77,0x01FD74,0x01FD75,0x01FE8A,0x01FE8B,0x01FE88,0x00FE80,0x01FEB6,
         0x00FE82,0x00FEB8,0x007F42,0x007FAE,0x003FAF,0x001FD1,0x001FE9,0x000FE9,0x0007EA,0x0007FB,0x0003FB,
         0x0001FB,0x0001FF,0x00007C,0x00003C,0x00001C,0x00000C,0x000000,0x000001,0x000001,0x000002,0x000001,
         0x00000D,0x00001D,0x00003D,0x00007D,0x0000FC,0x0001FC,0x0003FC,0x0003F4,0x0007EB,0x000FEA,0x001FEA,
         0x001FD6,0x003FD0,0x007FAF,0x007F43,0x00FEB9,0x00FE83,0x01FEB7,0x00FE81,0x01FE89,0x01FE8E,0x01FE8F,
         0x01FE8C,0x01FE8D,0x01FEB2,0x01FEB3,0x01FEB0,0x01FEB1]),
    'aacdec_ps_iid_dt1': (30, [16,16,16,16,16,16,16,16,16,15,15,15,15,15,15,14,14,13,13,13,12,12,11,10,9,9,7,6,5,3,1,
                               2,5,6,7,8,9,10,11,11,12,12,13,13,14,14,15,15,15,15,16,16,16,16,16,16,16,16,16,16,16],
        [0x004ED4,0x004ED5,0x004ECE,0x004ECF,0x004ECC,0x004ED6,0x004ED8,0x004F46,0x004F60,0x002718,0x002719,
         0x002764,0x002765,0x00276D,0x0027B1,0x0013B7,0x0013D6,0x0009C7,0x0009E9,0x0009ED,0x0004EE,0x0004F7,
         0x000278,0x000139,0x00009A,0x00009F,0x000020,0x000011,0x00000A,0x000003,0x000001,0x000000,0x00000B,
         0x000012,0x000021,0x00004C,0x00009B,0x00013A,0x000279,0x000270,0x0004EF,0x0004E2,0x0009EA,0x0009D8,
         0x0013D7,0x0013D0,0x0027B2,0x0027A2,0x00271A,0x00271B,0x004F66,0x004F67,0x004F61,0x004F47,0x004ED9,
         0x004ED7,0x004ECD,0x004ED2,0x004ED3,0x004ED0,0x004ED1]),
    'aacdec_ps_icc_df': (7, [14,14,12,10,7,5,3,1,2,4,6,8,9,11,13],
        [0x3FFF,0x3FFE,0x0FFE,0x03FE,0x007E,0x001E,0x0006,0x0000,0x0002,0x000E,0x003E,0x00FE,0x01FE,0x07FE,0x1FFE]),
    'aacdec_ps_icc_dt': (7, [14,13,11,9,7,5,3,1,2,4,6,8,10,12,14],
        [0x3FFE,0x1FFE,0x07FE,0x01FE,0x007E,0x001E,0x0006,0x0000,0x0002,0x000E,0x003E,0x00FE,0x03FE,0x0FFE,0x3FFF]),
}

def build_lens(off, lens, codes):
    check_complete(lens)
    nodes = [[None, None]]
    for i, (c, l) in enumerate(zip(codes, lens)):
        n = 0
        for b in range(l - 1, -1, -1):
            bit = (c >> b) & 1
            if b == 0:
                assert nodes[n][bit] is None
                nodes[n][bit] = (i - off) - 64
            else:
                if nodes[n][bit] is None:
                    nodes.append([None, None])
                    nodes[n][bit] = len(nodes) - 1
                n = nodes[n][bit]
    assert len(nodes) < 128 and all(e is not None for nd in nodes for e in nd)
    return nodes

def emit(lines, name, nodes):
    lines.append('const int8_t %s[%d][2] = {' % (name, len(nodes)))
    for i in range(0, len(nodes), 8):
        lines.append('    ' + ', '.join('{%d, %d}' % tuple(ab) for ab in nodes[i:i + 8]) + ',')
    lines.append('};')
    lines.append('')

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', 'audio', 'aacdec', 'aacdec_sbr_huff.cpp')
    lines = ['// Generated by tools/aacdec/gen_sbr_huff.py: the SBR envelope and noise',
             '// Huffman code books as trees of node pairs (negative: leaf, value - 64).',
             '#include "aacdec_sbr_dec.h"', '']
    for key, name in NAMES.items():
        if key not in T:
            # No code book listed: the decoder refuses the payloads that need it.
            lines.append('const int8_t (*const %s)[2] = nullptr;' % name)
            lines.append('')
            continue
        emit(lines, name, build(*T[key]))
    for name, (off, lens, codes) in PS.items():
        emit(lines, name, build_lens(off, lens, codes))
    open(out, 'w').write('\n'.join(lines))

main()
