"""What the draw_*_artwork.py scripts share: the folders their pictures go
to, and pictures drawn SS times larger than their size and scaled down for
smooth edges.

The scripts import it from this folder: run them with a Python that has PIL
(python3-pil), e.g. /usr/bin/python3 scripts/draw_app_artwork.py
"""

import os

from PIL import Image, ImageDraw

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
APP = os.path.join(ROOT, "resources", "app")
SS = 4  # supersampling


def canvas(w, h, fill=(0, 0, 0, 0)):
    """A picture of w x h points, drawn SS times larger."""
    return Image.new("RGBA", (w * SS, h * SS), fill)


def done(image, w, h):
    """A canvas scaled down to its w x h."""
    return image.resize((w, h), Image.LANCZOS)


def save_png(image, name, folder=APP):
    image.save(os.path.join(folder, name), format="PNG", optimize=True)


def save_square(draw_fn, name, size, folder=APP):
    """A transparent square of `size` points as name.png and name@2x.png:
    draw_fn(draw, side) draws it on a canvas `side` pixels wide."""
    for scale, suffix in ((1, ""), (2, "@2x")):
        px = size * scale
        img = canvas(px, px)
        draw_fn(ImageDraw.Draw(img), px * SS)
        done(img, px, px).save(os.path.join(folder, f"{name}{suffix}.png"))
