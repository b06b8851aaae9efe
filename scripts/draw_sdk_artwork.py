#!/usr/bin/python3
"""Draws the SDK screens' own images into resources/orvantasdkBundle.bundle/:
the back chevron (normal and pressed), the navigation bar's background and
its clear shadow, the row arrow and the settings gear (blue and white); the
secure keyboard's delete and caps keys and the password field's eye (open
and struck through); the gesture lock's head (at its largest side, 80
points; the smaller screens scale it down); the login page's button (normal
and pressed) and its auto-login check box (off and on). Also the logo a
host application puts in its own main bundle ("orvanta_user_h.png"), for
the tests' main bundle.
Plain shapes, drawn four times larger and scaled down for smooth edges.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_sdk_artwork.py
"""

import math
import os

from PIL import Image, ImageDraw

from artwork import ROOT, SS, canvas, done, save_png

OUT = os.path.join(ROOT, "resources", "orvantasdkBundle.bundle")
HOST = os.path.join(ROOT, "tests", "sdk", "ui", "host_bundle")
BLUE = (75, 147, 254, 255)
PRESSED = (40, 96, 190, 255)
GREY = (160, 160, 160, 255)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
BUTTON = (17, 104, 196, 255)
BUTTON_PRESSED = (10, 72, 140, 255)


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


def button(w, h, colour):
    """A flat face with a lighter top edge; stretched to the button."""
    im = canvas(w, h, colour)
    d = ImageDraw.Draw(im)
    top = tuple(min(255, c + 40) for c in colour[:3]) + (255,)
    d.rectangle([0, 0, w * SS, SS], fill=top)
    return done(im, w, h)


def checkbox(size, ticked):
    """A white rounded box with a grey edge, seen on dark and light pages;
    ticked, a blue tick inside."""
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = size * SS
    lw = max(1, int(size * 0.08 * SS))
    box = [0.08 * u, 0.08 * u, 0.92 * u, 0.92 * u]
    d.rounded_rectangle(box, radius=0.18 * u, fill=WHITE, outline=(150, 160, 175, 255), width=lw)
    if ticked:
        d.line([(0.26 * u, 0.52 * u), (0.44 * u, 0.7 * u), (0.76 * u, 0.32 * u)], fill=BUTTON,
               width=int(size * 0.13 * SS), joint="curve")
    return done(im, size, size)


def user_photo(size):
    """A head and shoulders in white on a round blue-grey face."""
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = size * SS
    d.ellipse([0, 0, u, u], fill=(120, 150, 190, 255))
    r = 0.19 * u
    d.ellipse([0.5 * u - r, 0.2 * u, 0.5 * u + r, 0.2 * u + 2 * r], fill=WHITE)
    d.ellipse([0.2 * u, 0.62 * u, 0.8 * u, 1.22 * u], fill=WHITE)
    # Keep the shoulders inside the round face.
    mask = canvas(size, size)
    ImageDraw.Draw(mask).ellipse([0, 0, u, u], fill=WHITE)
    out = canvas(size, size)
    out.paste(im, (0, 0), mask)
    return done(out, size, size)


def save(image, name, folder=OUT):
    os.makedirs(folder, exist_ok=True)
    save_png(image, name, folder)


def main():
    save(chevron(24, 24, BLUE, True), "back_off.png")
    save(chevron(24, 24, PRESSED, True), "back_on.png")
    save(Image.new("RGBA", (1, 1), (0, 0, 0, 0)), "clear.png")
    save(bar(320, 44), "navBar.png")
    save(bar(320, 64), "navBar_64.png")
    save(chevron(16, 16, GREY, False), "nav_right")
    save(gear(24, BLUE), "setting_on.png")
    save(gear(24, WHITE), "setting_off.png")
    save(button(24, 40, BUTTON), "login_nomal.png")
    save(button(24, 40, BUTTON_PRESSED), "login_hit.png")
    save(checkbox(20, False), "checkbox_off.png")
    save(checkbox(20, True), "checkbox_on.png")
    save(backspace(24, 17, BLACK), "backspace_iphone.png")
    save(backspace(32, 23, BLACK), "backspace_ipad.png")
    save(capslock(18, BLACK), "capslock_iphone.png")
    save(capslock(24, BLACK), "capslock_ipad.png")
    save(eye(25, GREY, False), "ShowSafeCode.png")
    save(eye(25, GREY, True), "HiddenSafeCode.png")
    save(head(80), "head.png")
    save(user_photo(120), "orvanta_user_h.png", HOST)


if __name__ == "__main__":
    main()
