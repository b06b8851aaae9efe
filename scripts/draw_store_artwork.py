#!/usr/bin/python3
"""Draws the advert banner's pictures into resources/app/: the three posters
that stand in for a missing advert picture ("poster1.jpg" to "poster3.jpg")
and the two pictures a configuration's own adverts may name
("workshop_advert1.jpg", "workshop_advert2.jpg"). JPEG, 812 x 456 (twice the
tablet's item); plain shapes on a gradient, drawn four times larger and
scaled down for smooth edges; the words in DejaVu Sans Bold.

Also the detail screen's screenshot placeholder ("default 2", 168 x 300
points) and the empty app table's picture ("empty_store", 150 x 150
points), PNG at scales 1 and 2: grey line drawings on a plain ground.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_store_artwork.py
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

from artwork import APP as OUT, SS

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


GREY = (190, 195, 202, 255)


def placeholder(scale):
    """A framed landscape mark in the middle of a pale page."""
    s = scale
    img = Image.new("RGBA", (168 * s, 300 * s), (238, 240, 243, 255))
    d = ImageDraw.Draw(img)
    cx, cy = img.width // 2, img.height // 2
    d.rounded_rectangle([cx - 34 * s, cy - 26 * s, cx + 34 * s, cy + 26 * s], radius=6 * s, outline=GREY, width=3 * s)
    shade = (200, 205, 212, 255)
    d.polygon([(cx - 28 * s, cy + 20 * s), (cx - 8 * s, cy - 4 * s), (cx + 6 * s, cy + 12 * s),
               (cx + 14 * s, cy + 4 * s), (cx + 28 * s, cy + 20 * s)], fill=shade)
    d.ellipse([cx + 10 * s, cy - 18 * s, cx + 22 * s, cy - 6 * s], fill=shade)
    return img


def empty_store(scale):
    """An empty shopping bag over a dashed shelf, on white."""
    s = scale
    img = Image.new("RGBA", (150 * s, 150 * s), (255, 255, 255, 255))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([40 * s, 52 * s, 110 * s, 118 * s], radius=8 * s, outline=GREY, width=4 * s)
    d.arc([56 * s, 30 * s, 94 * s, 72 * s], 180, 360, fill=GREY, width=4 * s)
    for x in range(50, 101, 14):
        d.line([x * s, 132 * s, (x + 7) * s, 132 * s], fill=GREY, width=3 * s)
    d.line([62 * s, 85 * s, 88 * s, 85 * s], fill=GREY, width=4 * s)
    return img


def main():
    for name, top, bottom, accent, title, line in PICTURES:
        picture(top, bottom, accent, title, line).save(os.path.join(OUT, name), quality=85, optimize=True)
    for name, draw in (("default 2", placeholder), ("empty_store", empty_store)):
        for scale, suffix in ((1, ""), (2, "@2x")):
            draw(scale).save(os.path.join(OUT, name + suffix + ".png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
