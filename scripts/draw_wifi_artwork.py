#!/usr/bin/python3
"""Draws the Wi-Fi deployment screen's pictures into resources/app/ at @1x and
@2x: the Wi-Fi mark lit ("wifi_on.png") and struck through ("wifi_off.png"),
the spinner ring ("spin.png"), the step markers (open "progress_0.png", done
"progress_1.png") and the small spark shown around the mark with the result
("wifi_spark.png"). Plain white shapes for the blue page, drawn four times
larger and scaled down for smooth edges.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_wifi_artwork.py
"""

import math

from artwork import save_square

WHITE = (255, 255, 255, 255)
FAINT = (255, 255, 255, 110)
RED = (255, 90, 80, 255)


def wifi_mark(d, s, colour):
    cx, cy = s / 2, s * 0.72
    width = s * 0.07
    for r in (0.52, 0.36, 0.20):
        rr = s * r
        d.arc([cx - rr, cy - rr, cx + rr, cy + rr], 225, 315, fill=colour, width=int(width))
    dot = s * 0.06
    d.ellipse([cx - dot, cy - dot, cx + dot, cy + dot], fill=colour)


def wifi_on(d, s):
    wifi_mark(d, s, WHITE)


def wifi_off(d, s):
    wifi_mark(d, s, FAINT)
    w = int(s * 0.07)
    d.line([s * 0.2, s * 0.2, s * 0.8, s * 0.8], fill=RED, width=w)


def spin(d, s):
    # A ring that thins out over three quarters, so its turning shows.
    steps = 90
    for i in range(steps):
        a0 = -90 + 270 * i / steps
        alpha = int(40 + 215 * i / steps)
        d.arc([s * 0.04, s * 0.04, s * 0.96, s * 0.96], a0, a0 + 270 / steps + 1, fill=(255, 255, 255, alpha),
              width=int(s * 0.035))


def progress_0(d, s):
    d.ellipse([s * 0.08, s * 0.08, s * 0.92, s * 0.92], outline=WHITE, width=int(s * 0.08))


def progress_1(d, s):
    d.ellipse([s * 0.08, s * 0.08, s * 0.92, s * 0.92], fill=WHITE)
    blue = (0, 162, 255, 255)
    d.line([s * 0.28, s * 0.52, s * 0.45, s * 0.68, s * 0.73, s * 0.35], fill=blue, width=int(s * 0.1), joint="curve")


def spark(d, s):
    c = s / 2
    pts = []
    for i in range(8):
        r = s * (0.48 if i % 2 == 0 else 0.14)
        a = math.pi / 4 * i - math.pi / 2
        pts.append((c + r * math.cos(a), c + r * math.sin(a)))
    d.polygon(pts, fill=WHITE)


if __name__ == "__main__":
    save_square(wifi_on, "wifi_on", 160)
    save_square(wifi_off, "wifi_off", 160)
    save_square(spin, "spin", 150)
    save_square(progress_0, "progress_0", 36)
    save_square(progress_1, "progress_1", 36)
    save_square(spark, "wifi_spark", 36)
