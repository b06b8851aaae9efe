"""The coordinate arithmetic written again from its formulas: reads lines
"transform LAT LON", "lat X Y", "lon X Y" or "haversine LAT1 LON1 LAT2 LON2"
and prints the results with full precision, one line each."""

import math
import sys

PI = 3.141592653589793
A = 6378245.0
EE = 0.006693421622965943
A_1_EE = 6335552.717000426

BOXES = [
    (30.246414, 41.858652, 72.921871, 80.480465), (29.942243, 45.419018, 80.480465, 82.062496),
    (28.278584, 47.358673, 82.062496, 85.503904), (27.735403, 49.133805, 85.503904, 87.70117),
    (27.111294, 49.248684, 87.70117, 89.019529), (27.813167, 48.205151, 89.019529, 91.041014),
    (26.954718, 45.192361, 91.041014, 93.677732), (27.033033, 44.944066, 93.677732, 95.171873),
    (28.201154, 44.129657, 95.171873, 96.13867), (27.890876, 43.431648, 96.13867, 97.54492),
    (21.180144, 42.918889, 97.54492, 101.85156), (21.589341, 42.596229, 101.85156, 107.828123),
    (3.454936, 42.466695, 107.828123, 111.945308), (7.304353, 45.171711, 111.945308, 115.636715),
    (11.98201, 49.913504, 115.636715, 119.15234), (21.23477, 53.4008, 119.15234, 124.249996),
    (39.729722, 53.60989, 124.249996, 126.007808), (41.068309, 52.767324, 126.007808, 128.117183),
    (41.464685, 49.686586, 128.117183, 130.578121), (42.768523, 48.302685, 130.578121, 134.269527),
]


def in_china(lat, lon):
    return any(b[0] <= lat <= b[1] and b[2] <= lon <= b[3] for b in BOXES)


def two_thirds(s):
    return (s + s) / 3


def whole_root(x):
    return math.sqrt(abs(int(x)))  # int() truncates toward zero


def lat_offset(x, y):
    return (-100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * whole_root(x)
            + two_thirds(20 * math.sin(6 * PI * x) + 20 * math.sin(2 * PI * x))
            + two_thirds(20 * math.sin(PI * y) + 40 * math.sin(PI * y / 3))
            + two_thirds(160 * math.sin(PI * y / 12) + 320 * math.sin(PI * y / 30)))


def lon_offset(x, y):
    return (300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * whole_root(x)
            + two_thirds(20 * math.sin(6 * PI * x) + 20 * math.sin(2 * PI * x))
            + two_thirds(20 * math.sin(PI * x) + 40 * math.sin(PI * x / 3))
            + two_thirds(150 * math.sin(PI * x / 12) + 300 * math.sin(PI * x / 30)))


def transform(lat, lon):
    if not in_china(lat, lon):
        return lat, lon
    x, y = lon - 105, lat - 35
    rad = lat / 180 * PI
    m = 1 - EE * math.sin(rad) ** 2
    s = math.sqrt(m)
    d_lat = lat_offset(x, y) * 180 / ((A_1_EE / (m * s)) * PI)
    d_lon = lon_offset(x, y) * 180 / ((A / s) * math.cos(rad) * PI)
    return lat + d_lat, lon + d_lon


def haversine(lat1, lon1, lat2, lon2):
    r = PI / 180
    h = (math.sin((lat2 - lat1) * r / 2) ** 2
         + math.cos(lat1 * r) * math.cos(lat2 * r) * math.sin((lon2 - lon1) * r / 2) ** 2)
    return 2 * math.atan2(math.sqrt(h), math.sqrt(1 - h)) * 6367.0


for line in sys.stdin:
    word, *args = line.split()
    v = [float(a) for a in args]
    if word == "transform":
        out = transform(*v)
    elif word == "lat":
        out = (lat_offset(*v),)
    elif word == "lon":
        out = (lon_offset(*v),)
    else:
        out = (haversine(*v),)
    print(" ".join(repr(x) for x in out))
