#!/usr/bin/python3
"""Draws the SDK screens' own images into resources/orvantasdkBundle.bundle/:
the back chevron (normal and pressed), the navigation bar's background and
its clear shadow, the row arrow and the settings gear; the secure
keyboard's delete and caps keys, the password field's eye (open and
struck through) and the gesture lock's head (at its largest side, 80
points; the smaller screens scale it down). Plain shapes, drawn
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
BLACK = (0, 0, 0, 255)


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


def backspace(w, h, colour):
    """A key cap pointing left with a cross inside."""
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    lw = max(1, int(h * 0.09 * SS))
    top, bottom, tip = h * 0.12 * SS, h * 0.88 * SS, w * 0.06 * SS
    body, right = w * 0.34 * SS, w * 0.94 * SS
    mid = h * 0.5 * SS
    d.line([(tip, mid), (body, top), (right, top), (right, bottom), (body, bottom), (tip, mid)],
           fill=colour, width=lw, joint="curve")
    cx, r = (body + right) / 2, h * 0.17 * SS
    d.line([(cx - r, mid - r), (cx + r, mid + r)], fill=colour, width=lw)
    d.line([(cx - r, mid + r), (cx + r, mid - r)], fill=colour, width=lw)
    return done(im, w, h)


def capslock(size, colour):
    """An outlined arrow pointing up over a bar."""
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = size * SS
    lw = max(1, int(size * 0.08 * SS))
    pts = [(0.5 * u, 0.08 * u), (0.9 * u, 0.5 * u), (0.68 * u, 0.5 * u), (0.68 * u, 0.72 * u),
           (0.32 * u, 0.72 * u), (0.32 * u, 0.5 * u), (0.1 * u, 0.5 * u), (0.5 * u, 0.08 * u)]
    d.line(pts, fill=colour, width=lw, joint="curve")
    d.rectangle([0.32 * u, 0.82 * u, 0.68 * u, 0.92 * u], fill=colour)
    return done(im, size, size)


def eye(size, colour, struck):
    """An eye: two arcs, a pupil; struck through when the code is shown."""
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = size * SS
    lw = max(1, int(size * 0.07 * SS))
    box = [0.08 * u, 0.22 * u, 0.92 * u, 0.78 * u]
    d.ellipse(box, outline=colour, width=lw)
    r = 0.13 * u
    d.ellipse([0.5 * u - r, 0.5 * u - r, 0.5 * u + r, 0.5 * u + r], fill=colour)
    if struck:
        d.line([(0.15 * u, 0.85 * u), (0.85 * u, 0.15 * u)], fill=colour, width=lw)
    return done(im, size, size)


def head(size):
    """A person's head and shoulders, white, on a blue disc."""
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = size * SS
    d.ellipse([0, 0, u - 1, u - 1], fill=BLUE)
    mask = canvas(size, size)
    m = ImageDraw.Draw(mask)
    r = 0.17 * u
    m.ellipse([0.5 * u - r, 0.38 * u - r, 0.5 * u + r, 0.38 * u + r], fill=(255, 255, 255, 255))
    m.ellipse([0.2 * u, 0.62 * u, 0.8 * u, 1.3 * u], fill=(255, 255, 255, 255))
    # The shoulders stay inside the disc.
    disc = canvas(size, size)
    ImageDraw.Draw(disc).ellipse([0, 0, u - 1, u - 1], fill=(255, 255, 255, 255))
    inside = Image.new("L", (u, u), 0)
    inside.paste(mask.getchannel("A"), (0, 0), disc.getchannel("A"))
    im.paste((255, 255, 255, 255), (0, 0), inside)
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
    save(backspace(24, 17, BLACK), "backspace_iphone.png")
    save(backspace(32, 23, BLACK), "backspace_ipad.png")
    save(capslock(18, BLACK), "capslock_iphone.png")
    save(capslock(24, BLACK), "capslock_ipad.png")
    save(eye(25, GREY, False), "ShowSafeCode.png")
    save(eye(25, GREY, True), "HiddenSafeCode.png")
    save(head(80), "head.png")


if __name__ == "__main__":
    main()
