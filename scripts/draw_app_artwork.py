#!/usr/bin/python3
"""Draws the app's own artwork into resources/app/: the logo, the user photo
placeholder, the settings gear, the settings row's arrow, the registration
form's asset-type marks, the safety check's picture, the splash pictures, the
workspace's default app icon, its backgrounds and its page dots, at @1x, @2x
and @3x
(the splash at the sizes its screens ask for). Plain shapes, drawn four
times larger and scaled down for smooth edges; the word in DejaVu Sans Bold.

Run with a Python that has PIL (python3-pil): /usr/bin/python3 scripts/draw_app_artwork.py
"""

import math
import sys

from PIL import Image, ImageDraw, ImageFont

from artwork import SS, canvas, done, save_png

BLUE = (30, 90, 168)
DEEP = (19, 44, 82)  # the login page
WHITE = (255, 255, 255)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def shield_points(x, y, w, h, steps=24):
    """A shield: a flat top with rounded shoulders, straight sides, then two
    curves meeting in a point at the bottom."""
    pts = []
    r = w * 0.12
    for i in range(steps + 1):  # top left shoulder
        a = math.pi + (math.pi / 2) * i / steps
        pts.append((x + r + r * math.cos(a), y + r + r * math.sin(a)))
    for i in range(steps + 1):  # top right shoulder
        a = -math.pi / 2 + (math.pi / 2) * i / steps
        pts.append((x + w - r + r * math.cos(a), y + r + r * math.sin(a)))
    side = y + h * 0.48
    pts.append((x + w, side))
    for i in range(1, steps + 1):  # right curve to the point
        t = i / steps
        cx, cy = x + w, y + h * 0.82
        px, py = x + w / 2, y + h
        qx = (1 - t) ** 2 * (x + w) + 2 * (1 - t) * t * cx + t * t * px
        qy = (1 - t) ** 2 * side + 2 * (1 - t) * t * cy + t * t * py
        pts.append((qx, qy))
    for i in range(1, steps + 1):  # left curve back up
        t = i / steps
        cx, cy = x, y + h * 0.82
        qx = (1 - t) ** 2 * (x + w / 2) + 2 * (1 - t) * t * cx + t * t * x
        qy = (1 - t) ** 2 * (y + h) + 2 * (1 - t) * t * cy + t * t * side
        pts.append((qx, qy))
    return pts


def draw_mark(d, x, y, w, h, colour, hole):
    """The mark: a shield with a keyhole cut out of it."""
    d.polygon(shield_points(x, y, w, h), fill=colour)
    cx, cy, r = x + w / 2, y + h * 0.40, w * 0.13
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=hole)
    d.polygon([(cx - r * 0.55, cy), (cx + r * 0.55, cy), (cx + r * 0.9, y + h * 0.70), (cx - r * 0.9, y + h * 0.70)],
              fill=hole)


def logo(scale):
    w, h = 160 * scale, 80 * scale
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    s = scale * SS
    draw_mark(d, 60 * s, 2 * s, 40 * s, 46 * s, WHITE + (255,), (0, 0, 0, 0))
    font = ImageFont.truetype(FONT, int(17 * s))
    text = "ORVANTA"
    spacing = 2.2 * s
    widths = [d.textlength(c, font=font) for c in text]
    total = sum(widths) + spacing * (len(text) - 1)
    tx = (w * SS - total) / 2
    for c, cw in zip(text, widths):
        d.text((tx, 56 * s), c, font=font, fill=WHITE + (255,))
        tx += cw + spacing
    return done(img, w, h)


def photo(scale):
    size = 60 * scale
    img = canvas(size, size)
    d = ImageDraw.Draw(img)
    s = scale * SS
    d.ellipse((0, 0, 60 * s - 1, 60 * s - 1), fill=(232, 239, 248, 255))
    person = (120, 146, 182, 255)
    d.ellipse((21 * s, 12 * s, 39 * s, 30 * s), fill=person)  # head
    # Shoulders: the lower part of a wide ellipse, cut by the disc.
    body = canvas(size, size)
    bd = ImageDraw.Draw(body)
    bd.ellipse((10 * s, 33 * s, 50 * s, 70 * s), fill=person)
    disc = Image.new("L", body.size, 0)
    ImageDraw.Draw(disc).ellipse((0, 0, 60 * s - 1, 60 * s - 1), fill=255)
    img.paste(body, (0, 0), Image.composite(body.getchannel("A"), Image.new("L", body.size, 0), disc))
    return done(img, size, size)


def gear(scale, colour):
    size = 24 * scale
    s = scale * SS
    c = 12 * s
    mask = Image.new("L", (size * SS, size * SS), 0)
    d = ImageDraw.Draw(mask)
    teeth, outer, inner = 8, 11.2 * s, 8.6 * s
    pts = []
    for i in range(teeth):
        base = 2 * math.pi * i / teeth
        half = math.pi / teeth
        for a, r in ((base - half * 0.95, inner), (base - half * 0.45, outer), (base + half * 0.45, outer),
                     (base + half * 0.95, inner)):
            pts.append((c + r * math.cos(a), c + r * math.sin(a)))
    d.polygon(pts, fill=255)
    body = 8.0 * s
    d.ellipse((c - body, c - body, c + body, c + body), fill=255)
    hole = 3.6 * s
    d.ellipse((c - hole, c - hole, c + hole, c + hole), fill=0)
    img = Image.new("RGBA", mask.size, colour + (0,))
    img.putalpha(mask)
    return done(img, size, size)


def padchange(size):
    """The safety check's picture: a tablet in outline with the mark on its
    screen and a green check badge at its lower right."""
    img = canvas(size, size)
    d = ImageDraw.Draw(img)
    s = size * SS / 100.0
    body = (96, 112, 134, 255)
    d.rounded_rectangle((18 * s, 6 * s, 82 * s, 94 * s), radius=8 * s, fill=body)
    d.rectangle((23 * s, 14 * s, 77 * s, 84 * s), fill=(232, 239, 248, 255))
    d.ellipse((47 * s, 87 * s, 53 * s, 93 * s), fill=(200, 210, 224, 255))
    draw_mark(d, 36 * s, 28 * s, 28 * s, 34 * s, BLUE + (255,), (232, 239, 248, 255))
    green = (52, 168, 83, 255)
    d.ellipse((62 * s, 64 * s, 94 * s, 96 * s), fill=WHITE + (255,))
    d.ellipse((65 * s, 67 * s, 91 * s, 93 * s), fill=green)
    d.line([(71 * s, 80 * s), (76.5 * s, 86 * s), (85.5 * s, 74 * s)], fill=WHITE + (255,), width=int(3.2 * s),
           joint="curve")
    return done(img, size, size)


def chevron(scale):
    """The grey arrow at the end of a settings row that leads on: 16 points."""
    size = 16 * scale
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    k = size * SS / 16.0
    d.line([(5.5 * k, 2.5 * k), (11 * k, 8 * k), (5.5 * k, 13.5 * k)], fill=(160, 160, 165, 255),
           width=int(round(2 * k)), joint="curve")
    return done(im, size, size)


def splash(w, h, pixel):
    """The launch page: the blue of the login page, a little deeper at the
    foot, with the mark and the word in its middle."""
    img = Image.new("RGBA", (w, h))
    top, bottom = BLUE, DEEP
    grad = Image.new("RGBA", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        grad.putpixel((0, y), tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
    img.paste(grad.resize((w, h)), (0, 0))
    mark_w = int(min(w, h) * 0.5)
    mark = logo_for_splash(mark_w, pixel)
    img.alpha_composite(mark, ((w - mark.width) // 2, (h - mark.height) // 2 - h // 20))
    return img.convert("RGB")


def logo_for_splash(width, pixel):
    base = logo(3)
    height = int(base.height * width / base.width)
    return base.resize((width, height), Image.LANCZOS)


def radio(scale, on):
    """The asset-type mark of the registration form: a grey ring, with a
    blue dot inside when chosen."""
    size = 24 * scale
    im = canvas(size, size)
    d = ImageDraw.Draw(im)
    u = SS * scale
    d.ellipse((2 * u, 2 * u, 22 * u, 22 * u), outline=(40, 123, 255) if on else (170, 170, 170), width=int(1.5 * u))
    if on:
        d.ellipse((7 * u, 7 * u, 17 * u, 17 * u), fill=(40, 123, 255))
    return done(im, size, size)


def app_icon(scale):
    """The workspace's default app picture: a blue rounded square (the grid
    rounds its corners again) with four white tiles."""
    size = 60 * scale
    img = canvas(size, size)
    d = ImageDraw.Draw(img)
    s = scale * SS
    top, bottom = (72, 140, 226), BLUE
    for y in range(size * SS):
        t = y / max(1, size * SS - 1)
        d.line([(0, y), (size * SS, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
    for row in range(2):
        for col in range(2):
            x0, y0 = (15 + col * 16) * s, (15 + row * 16) * s
            d.rounded_rectangle((x0, y0, x0 + 13 * s, y0 + 13 * s), radius=3 * s, fill=WHITE + (235,))
    return done(img, size, size)


def workshop_bg(w, h):
    """Behind the workspace grid: a very light blue-grey, lighter at the top,
    with a faint wide arc low on the page."""
    img = Image.new("RGBA", (w, h))
    top, bottom = (250, 252, 255), (226, 234, 245)
    grad = Image.new("RGBA", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        grad.putpixel((0, y), tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
    img.paste(grad.resize((w, h)), (0, 0))
    arc = Image.new("RGBA", (w * 2, h * 2), (0, 0, 0, 0))
    ImageDraw.Draw(arc).ellipse((-w, int(h * 1.3), w * 3, h * 4), fill=(255, 255, 255, 90))
    img.alpha_composite(arc.resize((w, h), Image.LANCZOS))
    return img.convert("RGB")


def dot(scale, on):
    """A page dot of the workspace grid: grey, or the blue of the current page."""
    size = 8 * scale
    im = canvas(size, size)
    u = SS * scale
    ImageDraw.Draw(im).ellipse((0.5 * u, 0.5 * u, 7.5 * u, 7.5 * u), fill=(BLUE + (255,)) if on else (190, 196, 206, 255))
    return done(im, size, size)


def main():
    for scale in (1, 2, 3):
        suffix = "" if scale == 1 else "@%dx" % scale
        save_png(logo(scale), "loginLogo%s.png" % suffix)
        save_png(photo(scale), "loginPhoto%s.png" % suffix)
        save_png(gear(scale, WHITE), "setting_off%s.png" % suffix)
        save_png(gear(scale, (196, 216, 240)), "setting_on%s.png" % suffix)
        save_png(chevron(scale), "nav_right%s.png" % suffix)
        save_png(radio(scale, False), "select_single_off%s.png" % suffix)
        save_png(radio(scale, True), "select_single_on%s.png" % suffix)
        save_png(splash(320 * scale, 480 * scale, scale), "LaunchScreen%s.png" % suffix)
        save_png(app_icon(scale), "appIcon%s.png" % suffix)
        save_png(dot(scale, False), "dot%s.png" % suffix)
        save_png(dot(scale, True), "dot_on%s.png" % suffix)
    # Read by its file name alone: drawn at the largest size it is shown at.
    save_png(padchange(330), "padchange.png")
    save_png(splash(640, 960, 2), "Default@2x.png")
    save_png(splash(640, 1136, 2), "Default-568h@2x.png")
    save_png(splash(768, 1024, 1), "Default-Portrait~ipad.png")
    save_png(splash(1024, 768, 1), "Default-Landscape~ipad.png")
    # The grid's backgrounds are stretched over the grid.
    save_png(workshop_bg(640, 720), "workshop_bg.png")
    save_png(workshop_bg(768, 900), "workshop_bg_portrait.png")
    save_png(workshop_bg(1024, 640), "workshop_bg_landscape.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
