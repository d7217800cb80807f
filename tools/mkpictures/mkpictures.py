#!/usr/bin/python3
"""mkpictures FOLDER: the pictures of the ROM file system, drawn here.

ModeSelect_clean.jpg  the start picture shown while the camera starts
                      (320 x 240: a dark blue ground, a lens and a record
                      dot in a rounded body);
no_thm.jpg            a thumbnail cell's picture for a file without one
                      (160 x 120: grey, a note sign of bars);
invalid.jpg           the picture shown for a file the camera cannot play
                      (160 x 120: dark grey, a red cross in a frame).
All are baseline JPEGs with 4:2:0 sampling, which the DSP decodes.
"""
import os
import sys

from PIL import Image, ImageDraw


def start_picture():
    img = Image.new("RGB", (320, 240))
    d = ImageDraw.Draw(img)
    for y in range(240):
        d.line([(0, y), (319, y)], fill=(10, 20 + y // 6, 60 + y // 3))
    d.rounded_rectangle([70, 70, 250, 180], radius=18, fill=(40, 44, 52), outline=(200, 200, 210), width=3)
    d.rectangle([250, 100, 285, 150], fill=(40, 44, 52), outline=(200, 200, 210), width=3)
    d.ellipse([110, 80, 200, 170], fill=(20, 22, 30), outline=(160, 170, 190), width=4)
    d.ellipse([135, 105, 175, 145], fill=(60, 90, 150))
    d.ellipse([220, 80, 238, 98], fill=(220, 30, 30))
    return img


def no_thumb():
    img = Image.new("RGB", (160, 120), (96, 96, 96))
    d = ImageDraw.Draw(img)
    d.rectangle([4, 4, 155, 115], outline=(200, 200, 200), width=2)
    d.rectangle([62, 30, 68, 80], fill=(230, 230, 230))
    d.rectangle([96, 24, 102, 74], fill=(230, 230, 230))
    d.polygon([(62, 30), (102, 20), (102, 32), (62, 42)], fill=(230, 230, 230))
    d.ellipse([46, 72, 70, 92], fill=(230, 230, 230))
    d.ellipse([80, 66, 104, 86], fill=(230, 230, 230))
    return img


def invalid():
    img = Image.new("RGB", (160, 120), (56, 56, 60))
    d = ImageDraw.Draw(img)
    d.rectangle([4, 4, 155, 115], outline=(200, 200, 200), width=2)
    d.line([(52, 32), (108, 88)], fill=(220, 40, 40), width=9)
    d.line([(52, 88), (108, 32)], fill=(220, 40, 40), width=9)
    return img


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, img in (("ModeSelect_clean.jpg", start_picture()), ("no_thm.jpg", no_thumb()),
                      ("invalid.jpg", invalid())):
        img.save(os.path.join(out, name), "JPEG", quality=90, subsampling=2, optimize=False)


main()
