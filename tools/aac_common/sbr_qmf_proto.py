"""The 640-tap prototype of the SBR QMF banks, for the decoder's and the
encoder's table generators: the designed half in sbr_qmf_proto.txt (see
sbr_qmf_design.py), mirrored about tap 320 (tap 0 is 0), with the sign of
every other block of 128 taps folded in."""
import os


def prototype():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sbr_qmf_proto.txt')
    with open(path) as f:
        h = [float(line) for line in f if line.strip() and not line.startswith('#')]
    assert len(h) == 320
    p = [0.0] + [h[320 - n] for n in range(1, 320)] + h
    return [v * (-1 if (n // 128) % 2 else 1) for n, v in enumerate(p)]
