#!/usr/bin/python3
"""Draws the log-sending sheet's two icons into resources/app/ at @1x and @2x,
60 points square like their buttons: the mail icon ("E_share.png", a white
envelope on a rounded blue tile) and the other-apps icon ("more.png", three
white dots on a rounded grey tile). Drawn four times larger and scaled down
for smooth edges.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_share_artwork.py
"""

from artwork import save_square

WHITE = (255, 255, 255, 255)
BLUE = (40, 132, 230, 255)
GREY = (142, 148, 158, 255)


def tile(d, s, colour):
    m = s * 0.06
    d.rounded_rectangle([m, m, s - m, s - m], radius=s * 0.22, fill=colour)


def mail(d, s):
    tile(d, s, BLUE)
    left, right = s * 0.22, s * 0.78
    top, bottom = s * 0.32, s * 0.68
    w = max(1, int(s * 0.04))
    d.rounded_rectangle([left, top, right, bottom], radius=s * 0.03, outline=WHITE, width=w)
    # The flap meets in the middle, a little below the top edge.
    d.line([left + w, top + w, s / 2, s * 0.52, right - w, top + w], fill=WHITE, width=w, joint="curve")


def more(d, s):
    tile(d, s, GREY)
    r = s * 0.06
    for cx in (0.32, 0.5, 0.68):
        x, y = s * cx, s / 2
        d.ellipse([x - r, y - r, x + r, y + r], fill=WHITE)


if __name__ == "__main__":
    save_square(mail, "E_share", 60)
    save_square(more, "more", 60)
