"""The 640-tap prototype of the SBR QMF banks, for the decoder's and the
encoder's table generators: a Kaiser-windowed low-pass of cut-off 1.18 / 256
(beta 7), with the sign of every other block of 128 taps folded in."""
import math


def i0(x):
    s = t = 1.0; k = 1
    while t > 1e-14 * s:
        t *= (x / (2 * k)) ** 2; s += t; k += 1
    return s


def prototype():
    N, fc, beta = 640, 1.18 / 256, 7.0
    p = []
    for n in range(N):
        m = n - (N - 1) / 2.0
        h = 2 * fc * (1.0 if m == 0 else math.sin(2 * math.pi * fc * m) / (2 * math.pi * fc * m))
        w = i0(beta * math.sqrt(max(0.0, 1 - (2 * n / (N - 1) - 1) ** 2))) / i0(beta)
        p.append(h * w * (-1 if (n // 128) % 2 else 1))
    return p
