#!/usr/bin/python3
"""Draws the SDK screens' own images into resources/orvantasdkBundle.bundle/:
the back chevron (normal and pressed), the navigation bar's background and
its clear shadow, the row arrow and the settings gear. Plain shapes, drawn
four times larger and scaled down for smooth edges.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_sdk_artwork.py
"""

import math
import os

from PIL import Image, ImageDraw

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "orvantasdkBundle.bundle")
SS = 4
BLUE = (75, 147, 254, 255)
PRESSED = (40, 96, 190, 255)
GREY = (160, 160, 160, 255)


def canvas(w, h, fill=(0, 0, 0, 0)):
    return Image.new("RGBA", (w * SS, h * SS), fill)


def done(image, w, h):
    return image.resize((w, h), Image.LANCZOS)


def chevron(w, h, colour, pointing_left):
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    x0, x1 = (w * 0.62, w * 0.34) if pointing_left else (w * 0.38, w * 0.66)
    pts = [(x0 * SS, h * 0.2 * SS), (x1 * SS, h * 0.5 * SS), (x0 * SS, h * 0.8 * SS)]
    d.line(pts, fill=colour, width=int(w * 0.12 * SS), joint="curve")
    return done(im, w, h)


def bar(w, h):
    im = canvas(w, h, (248, 248, 248, 255))
    d = ImageDraw.Draw(im)
    d.rectangle([0, (h - 1) * SS, w * SS, h * SS], fill=(200, 200, 200, 255))
    return done(im, w, h)


def gear(size, colour):
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    c = size * SS / 2
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = (0.48 if i % 4 in (0, 1) else 0.36) * size * SS
        pts.append((c + r * math.cos(a), c + r * math.sin(a)))
    d.polygon(pts, fill=colour)
    r = 0.15 * size * SS
    d.ellipse([c - r, c - r, c + r, c + r], fill=(0, 0, 0, 0))
    return done(im, size, size)


def save(image, name):
    image.save(os.path.join(OUT, name), format="PNG", optimize=True)


def main():
    save(chevron(24, 24, BLUE, True), "back_off.png")
    save(chevron(24, 24, PRESSED, True), "back_on.png")
    save(Image.new("RGBA", (1, 1), (0, 0, 0, 0)), "clear.png")
    save(bar(320, 44), "navBar.png")
    save(bar(320, 64), "navBar_64.png")
    save(chevron(16, 16, GREY, False), "nav_right")
    save(gear(24, BLUE), "setting_on.png")


if __name__ == "__main__":
    main()
