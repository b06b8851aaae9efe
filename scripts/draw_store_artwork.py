#!/usr/bin/python3
"""Draws the advert banner's pictures into resources/app/: the three posters
that stand in for a missing advert picture ("poster1.jpg" to "poster3.jpg")
and the two pictures a configuration's own adverts may name
("workshop_advert1.jpg", "workshop_advert2.jpg"). JPEG, 812 x 456 (twice the
tablet's item); plain shapes on a gradient, drawn four times larger and
scaled down for smooth edges; the words in DejaVu Sans Bold.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_store_artwork.py
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "app")
SS = 4
W, H = 812, 456
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
WHITE = (255, 255, 255)

# (file, top colour, bottom colour, accent, title, line below)
PICTURES = [
    ("poster1.jpg", (30, 90, 168), (19, 44, 82), (120, 180, 255), "Secure workspace", "Your apps, one place"),
    ("poster2.jpg", (22, 128, 120), (12, 64, 70), (120, 230, 200), "App store", "Install what your work needs"),
    ("poster3.jpg", (150, 70, 40), (80, 30, 24), (255, 180, 120), "Messages", "Every notice in one list"),
    ("workshop_advert1.jpg", (90, 60, 160), (40, 24, 90), (200, 170, 255), "Welcome", "Start from the workspace"),
    ("workshop_advert2.jpg", (60, 120, 40), (24, 60, 20), (190, 240, 140), "Stay safe", "Sign in, work, sign out"),
]


def gradient(top, bottom):
    img = Image.new("RGB", (W * SS, H * SS))
    d = ImageDraw.Draw(img)
    for y in range(H * SS):
        t = y / (H * SS - 1)
        d.line([(0, y), (W * SS, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)))
    return img


def picture(top, bottom, accent, title, line):
    img = gradient(top, bottom)
    d = ImageDraw.Draw(img, "RGBA")
    s = SS
    # Three rings at the right, the largest cut by the edge.
    for r, alpha in ((260, 60), (180, 90), (100, 140)):
        cx, cy = 680 * s, 228 * s
        d.ellipse((cx - r * s, cy - r * s, cx + r * s, cy + r * s), outline=accent + (alpha,), width=14 * s)
    d.rounded_rectangle((56 * s, 300 * s, 236 * s, 312 * s), radius=6 * s, fill=accent + (255,))
    big = ImageFont.truetype(FONT, 58 * s)
    small = ImageFont.truetype(FONT, 28 * s)
    d.text((56 * s, 170 * s), title, font=big, fill=WHITE)
    d.text((56 * s, 336 * s), line, font=small, fill=WHITE + (220,))
    return img.resize((W, H), Image.LANCZOS)


def main():
    for name, top, bottom, accent, title, line in PICTURES:
        picture(top, bottom, accent, title, line).save(os.path.join(OUT, name), quality=85, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
