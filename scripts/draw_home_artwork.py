#!/usr/bin/python3
"""Draws the workspace home's pictures into resources/app/, at scale 1 and 2:
the side-menu button on the blue bar ("tabMenu_back_white": three white
lines), the recommended-apps button ("recommendStar_white": a white
five-pointed star) and the add-app entry's icon ("addApp": a white plus on a
blue rounded square). Plain shapes drawn four times larger and scaled down
for smooth edges.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_home_artwork.py
"""

import math
import os

from PIL import ImageDraw

import artwork

WHITE = (255, 255, 255, 255)
BLUE = (40, 123, 255, 255)


def canvas(size, scale):
    return artwork.canvas(size * scale, size * scale), size * scale * artwork.SS


def save(img, name, size, scale):
    suffix = "" if scale == 1 else "@%dx" % scale
    artwork.done(img, size * scale, size * scale).save(os.path.join(artwork.APP, "%s%s.png" % (name, suffix)))


def menu_lines(scale):
    size = 22
    img, px = canvas(size, scale)
    d = ImageDraw.Draw(img)
    u = px / size
    for y in (5, 10, 15):
        d.rounded_rectangle([2 * u, y * u, 20 * u, (y + 2) * u], radius=u, fill=WHITE)
    save(img, "tabMenu_back_white", size, scale)


def star(scale):
    size = 28
    img, px = canvas(size, scale)
    d = ImageDraw.Draw(img)
    c = px / 2
    outer, inner = px * 0.42, px * 0.17
    points = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / 5
        points.append((c + r * math.cos(a), c + 0.04 * px + r * math.sin(a)))
    d.polygon(points, fill=WHITE)
    save(img, "recommendStar_white", size, scale)


def add_app(scale):
    size = 60
    img, px = canvas(size, scale)
    d = ImageDraw.Draw(img)
    u = px / size
    d.rounded_rectangle([0, 0, px - 1, px - 1], radius=13 * u, fill=BLUE)
    d.rounded_rectangle([27 * u, 14 * u, 33 * u, 46 * u], radius=2 * u, fill=WHITE)
    d.rounded_rectangle([14 * u, 27 * u, 46 * u, 33 * u], radius=2 * u, fill=WHITE)
    save(img, "addApp", size, scale)


def main():
    for scale in (1, 2):
        menu_lines(scale)
        star(scale)
        add_app(scale)


if __name__ == "__main__":
    main()
