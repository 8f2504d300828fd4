#!/usr/bin/env python3
"""Renders the top view of the card that Settings shows (600 x 426), as a PPM on stdout.

The features lie under the highlights of the Settings layout (board-image coordinates):
the 37-pin D-sub connector along the top edge (64, 0, 473 x 161), the two blocks of four
filter jumpers at the lower left (40, 352, 193 x 57) and the three-position screw terminal
for the FET supply at the lower right (540, 357, 61 x 71).

make_photo.sh turns it into the progressive JPEG with its colour profile.
"""
import math
import random
import sys

W, H = 600, 426
random.seed(8)
img = bytearray(W * H * 3)


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        i = (y * W + x) * 3
        img[i:i + 3] = bytes(max(0, min(255, int(v))) for v in c)


def get(x, y):
    i = (y * W + x) * 3
    return img[i], img[i + 1], img[i + 2]


def rect(x0, y0, x1, y1, c, shade=0):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            n = random.uniform(-shade, shade)
            put(x, y, (c[0] + n, c[1] + n, c[2] + n))


def disc(cx, cy, r, c, shine=0.0):
    for y in range(int(cy - r - 1), int(cy + r + 2)):
        for x in range(int(cx - r - 1), int(cx + r + 2)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d <= r:
                k = 1.0 + shine * (1 - d / r) - shine * 0.5
                put(x, y, (c[0] * k, c[1] * k, c[2] * k))


def blend_rect(x0, y0, x1, y1, c, a):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            o = get(x, y)
            put(x, y, tuple(o[i] * (1 - a) + c[i] * a for i in range(3)))


# Solder mask: green with a weave of fine noise and a light from the top left.
for y in range(H):
    for x in range(W):
        light = 1.0 + 0.12 * (1 - (x + y) / (W + H))
        n = random.uniform(-7, 7) + 3 * math.sin(x * 0.9) * math.sin(y * 0.7)
        put(x, y, ((18 + n) * light, (98 + n) * light, (52 + n * 0.6) * light))

# Copper traces under the mask.
trace = (40, 130, 70)
for i in range(14):
    y = 175 + i * 11
    rect(120, y, 520, y + 3, trace, 3)
for i in range(9):
    x = 260 + i * 26
    rect(x, 165, x + 3, 330, trace, 3)
for i in range(8):
    rect(60 + i * 22, 300, 63 + i * 22, 352, trace, 3)

# Board edge and mounting holes.
rect(0, 0, W, 3, (10, 60, 30))
rect(0, H - 3, W, H, (10, 60, 30))
for cx, cy in ((14, 14), (W - 15, 14), (14, H - 15), (W - 15, H - 15)):
    disc(cx, cy, 9, (200, 170, 80), 0.3)
    disc(cx, cy, 5, (20, 20, 20))

# The 37-pin D-sub: a plated shell, a dark insert in its trapezoid, two rows of pins.
rect(70, 8, 532, 156, (150, 152, 156), 6)
rect(78, 14, 524, 150, (185, 188, 192), 5)
for cx in (92, 510):
    disc(cx, 82, 11, (120, 120, 125), 0.4)
    disc(cx, 82, 5, (40, 40, 40))
for y in range(34, 132):
    t = (y - 34) / 98.0
    inset = int(10 + 16 * t)
    for x in range(112 + inset, 490 - inset):
        put(x, y, (34 + random.uniform(-4, 4), 34, 38))
for i in range(19):
    disc(142 + i * 17.5, 62, 4.2, (225, 185, 70), 0.5)
for i in range(18):
    disc(151 + i * 17.5, 104, 4.2, (225, 185, 70), 0.5)

# Chips: an optocoupler row, a driver and a regulator.
for i in range(4):
    x = 130 + i * 70
    rect(x, 200, x + 46, 236, (28, 28, 30), 4)
    for p in range(4):
        rect(x + 5 + p * 11, 194, x + 10 + p * 11, 200, (200, 200, 205))
        rect(x + 5 + p * 11, 236, x + 10 + p * 11, 242, (200, 200, 205))
    disc(x + 6, 206, 2, (60, 60, 64))
rect(420, 260, 500, 300, (25, 25, 28), 4)
for p in range(8):
    rect(424 + p * 10, 254, 429 + p * 10, 260, (200, 200, 205))
    rect(424 + p * 10, 300, 429 + p * 10, 306, (200, 200, 205))
rect(300, 270, 360, 320, (40, 40, 44), 5)
rect(304, 320, 312, 334, (200, 200, 205))
rect(326, 320, 334, 334, (200, 200, 205))
rect(348, 320, 356, 334, (200, 200, 205))

# Small parts: resistors and capacitors.
for i in range(10):
    x = 60 + i * 18
    rect(x, 262, x + 8, 284, (170, 140, 100), 6)
    rect(x + 1, 266, x + 7, 268, (160, 60, 40))
    rect(x + 1, 271, x + 7, 273, (40, 40, 40))
for cx, cy in ((250, 380), (290, 385), (330, 380), (470, 360), (500, 395)):
    disc(cx, cy, 12, (30, 60, 150), 0.5)
    disc(cx, cy, 4, (200, 200, 210))

# Filter jumpers: two blocks of four two-pin headers standing upright.
def header(x, y, closed):
    rect(x, y, x + 16, y + 32, (22, 22, 24), 3)
    disc(x + 8, y + 9, 3.2, (225, 190, 80), 0.4)
    disc(x + 8, y + 23, 3.2, (225, 190, 80), 0.4)
    if closed:
        rect(x + 1, y + 3, x + 15, y + 29, (25, 25, 120), 6)

block_left = [62, 82, 102, 122]
block_right = [150, 170, 190, 210]
for i, x in enumerate(block_left + block_right):
    header(x, 364, i in (2, 5))
# Silkscreen marks "FLT" beside each block, as white ticks.
for x in (46, 138, 142, 226):
    rect(x, 366, x + 6, 368, (235, 235, 225))
    rect(x, 380, x + 6, 382, (235, 235, 225))
    rect(x, 394, x + 6, 396, (235, 235, 225))

# Screw terminal for the FET supply: three positions.
rect(548, 362, 594, 424, (30, 120, 60), 6)
rect(548, 362, 594, 368, (20, 95, 45))
for i in range(3):
    cy = 377 + i * 18
    disc(571, cy, 7, (200, 200, 205), 0.5)
    rect(565, cy - 1, 578, cy + 1, (90, 90, 95))

# A soft shadow under the connector shell.
blend_rect(70, 156, 532, 161, (0, 30, 10), 0.35)

sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (W, H))
sys.stdout.buffer.write(bytes(img))
