"""Reference of the kit's blur, independent of the client's code.

Reads on stdin: a header line "width height radius scale saturation tr tg tb ta"
(the tint's straight channels 0..1, alpha 0 for none) and then width*height*4
premultiplied RGBA bytes. Writes the expected premultiplied RGBA bytes:
three box means of an odd size with edge pixels repeated, each rounded to
nearest, then the integer saturation matrix over 256 (halves away from
zero, clamped), then the tint filled over the result.
"""
import math
import sys


def box_size(radius):
    n = int(math.floor(radius * 3 * math.sqrt(2 * math.pi) / 4 + 0.5))
    return n + 1 if n % 2 == 0 else n


def box(src, w, h, n):
    half = n // 2
    area = n * n
    rows = [[0] * (w * 4) for _ in range(h)]
    for y in range(h):
        row = src[y]
        for x in range(w):
            for c in range(4):
                s = 0
                for k in range(x - half, x + half + 1):
                    s += row[min(max(k, 0), w - 1) * 4 + c]
                rows[y][x * 4 + c] = s
    out = [[0] * (w * 4) for _ in range(h)]
    for y in range(h):
        for i in range(w * 4):
            s = 0
            for k in range(y - half, y + half + 1):
                s += rows[min(max(k, 0), h - 1)][i]
            out[y][i] = (s + area // 2) // area
    return out


def round_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def matrix(s):
    m = [0.2126 + 0.7873 * s, 0.7152 - 0.7152 * s, 0.0722 - 0.0722 * s, 0,
         0.2126 - 0.2126 * s, 0.7152 + 0.2848 * s, 0.0722 - 0.0722 * s, 0,
         0.2126 - 0.2126 * s, 0.7152 - 0.7152 * s, 0.0722 + 0.9278 * s, 0,
         0, 0, 0, 1]
    return [round_away(v * 256) for v in m]


def apply_matrix(src, w, h, m):
    out = [[0] * (w * 4) for _ in range(h)]
    for y in range(h):
        for x in range(w):
            px = src[y][x * 4:x * 4 + 4]
            for i in range(4):
                s = sum(m[i * 4 + j] * px[j] for j in range(4))
                q = (s + 128) // 256 if s >= 0 else -((-s + 128) // 256)
                out[y][x * 4 + i] = min(max(q, 0), 255)
    return out


def main():
    data = sys.stdin.buffer.read()
    nl = data.index(b"\n")
    head = data[:nl].split()
    w, h = int(head[0]), int(head[1])
    radius, scale, sat = float(head[2]), float(head[3]), float(head[4])
    tint = [float(v) for v in head[5:9]]
    raw = data[nl + 1:]
    img = [list(raw[y * w * 4:(y + 1) * w * 4]) for y in range(h)]
    blurred = radius > 1.1920928955078125e-07
    if blurred:
        n = box_size(radius * scale)
        for _ in range(3):
            img = box(img, w, h, n)
    if abs(sat - 1) > 1.1920928955078125e-07:
        img = apply_matrix(img, w, h, matrix(sat))
    ta = tint[3]
    out = bytearray()
    for y in range(h):
        for i in range(w * 4):
            v = img[y][i]
            c = i % 4
            tv = ta if c == 3 else tint[c] * ta
            out.append(min(255, max(0, int(math.floor(tv * 255 + v * (1 - ta) + 0.5)))))
    sys.stdout.buffer.write(bytes(out))


main()
