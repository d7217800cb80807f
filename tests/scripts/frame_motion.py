#!/usr/bin/python3
"""Frame-to-frame motion of a .y4m file by phase correlation (numpy).

frame_motion.py texture OUT.y4m W H
writes one frame of a smooth random texture (blobs of some 30 pixels, luma
30..220, grey chroma), a scene whose every part can be told from the next.

frame_motion.py FILE.y4m FIRST LAST X Y W H
For each pair of consecutive frames in FIRST..LAST (negative: counted from
the end, -1 the last) the luma of the region
(X, Y, W, H) is windowed, its normalised cross-power spectrum taken and the
correlation peak found (whole pixels), then refined by least squares on the
picture's gradients. Prints one line per pair ("dx dy") and a
last line "mean MEAN" with the mean length of the motion vectors in pixels.
"""
import sys

import numpy as np


def frames(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int([t for t in header if t.startswith(b"W")][0][1:])
        h = int([t for t in header if t.startswith(b"H")][0][1:])
        c = ([t for t in header if t.startswith(b"C")] or [b"C420"])[0]
        chroma = {b"C444": w * h * 2, b"C422": w * h}.get(c[:4], w * h // 2)
        while True:
            line = f.readline()
            if not line.startswith(b"FRAME"):
                return
            data = f.read(w * h + chroma)
            if len(data) < w * h + chroma:
                return
            yield np.frombuffer(data[: w * h], np.uint8).reshape(h, w).astype(np.float64)


def fourier_shift(img, dx, dy):
    """img moved by (dx, dy) pixels (circularly, with sub-pixel precision)."""
    h, w = img.shape
    ky = np.fft.fftfreq(h)[:, None]
    kx = np.fft.fftfreq(w)[None, :]
    return np.fft.ifft2(np.fft.fft2(img) * np.exp(-2j * np.pi * (kx * dx + ky * dy))).real


def shift(a, b, margin=8):
    """The shift of b against a (b(x) = a(x - d)) in pixels, (dx, dy): the
    whole pixels from the peak of the phase correlation, the fraction by
    least squares on the gradients (Lucas-Kanade), inside a margin."""
    win = np.outer(np.hanning(a.shape[0]), np.hanning(a.shape[1]))
    fa = np.fft.fft2((a - a.mean()) * win)
    fb = np.fft.fft2((b - b.mean()) * win)
    r = fb * np.conj(fa)
    r /= np.abs(r) + 1e-9
    corr = np.fft.ifft2(r).real
    py, px = np.unravel_index(np.argmax(corr), corr.shape)
    h, w = corr.shape
    d = np.array([px - w if px > w // 2 else px, py - h if py > h // 2 else py], np.float64)
    inner = (slice(margin, h - margin), slice(margin, w - margin))
    gy, gx = np.gradient(a)
    gx, gy = gx[inner], gy[inner]
    m = np.array([[np.sum(gx * gx), np.sum(gx * gy)], [np.sum(gx * gy), np.sum(gy * gy)]])
    for _ in range(8):
        back = fourier_shift(b, -d[0], -d[1])  # b moved back onto a
        e = (back - a)[inner]
        # back(x) ~ a(x) - g . delta: delta = -(M^-1) (g e)
        step = np.linalg.solve(m, -np.array([np.sum(gx * e), np.sum(gy * e)]))
        d += step
        if np.hypot(*step) < 1e-3:
            break
    return d[0], d[1]


def texture(path, w, h):
    rng = np.random.default_rng(45)
    f = np.fft.fft2(rng.random((h, w)))
    ky = np.fft.fftfreq(h)[:, None]
    kx = np.fft.fftfreq(w)[None, :]
    f *= np.exp(-(kx * kx + ky * ky) * 90.0**2 * 2)
    img = np.fft.ifft2(f).real
    img = (img - img.min()) / (img.max() - img.min()) * 190 + 30
    with open(path, "wb") as out:
        out.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (w, h))
        out.write(b"FRAME\n" + img.astype(np.uint8).tobytes() + bytes([128]) * (w * h // 2))


def main():
    if sys.argv[1] == "texture":
        texture(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    path = sys.argv[1]
    first, last, x, y, w, h = (int(v) for v in sys.argv[2:8])
    all_frames = [f[y : y + h, x : x + w] for f in frames(path)]
    first = first + len(all_frames) if first < 0 else first
    last = last + len(all_frames) if last < 0 else last
    prev = None
    lengths = []
    for cur in all_frames[max(first, 0) : last + 1]:
        if prev is not None:
            dx, dy = shift(prev, cur)
            print("%.3f %.3f" % (dx, dy))
            lengths.append(np.hypot(dx, dy))
        prev = cur
    print("mean %.4f" % (np.mean(lengths) if lengths else -1))


if __name__ == "__main__":
    main()
