#!/usr/bin/env python3
"""Pixels of the highlight ring computed from its formula, independently of our C++ code.

Every intermediate value is rounded to a 32-bit float after each operation (a double holds the
exact result of one float operation well enough that rounding it once more gives the correctly
rounded float), and blends round to nearest with ties to even. Prints table rows for pixels
where a computation in double precision, or rounding half away from zero, would give another
value, so that the test pins both. The photograph beneath is the tests' Photo(W, H) pattern.

  tests/setupctrls/ring_reference.py > rows.txt
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def photo(x, y):  # (blue, green, red) as the bitmap stores them
    return ((x + y) & 0xFF, (y * 5) & 0xFF, (x * 3) & 0xFF)


def ring(w, h, strength, colour, core, c, r, mode):
    """mode: 'float' (the formula), 'double' (no float rounding), 'away' (float, ties away)."""
    F = (lambda v: v) if mode == 'double' else f32
    rnd = half_away if mode == 'away' else round  # Python's round() ties to even
    a, b = F(float(w - 1)), F(float(h - 1))
    sx, sy = F(2.0 / a), F(2.0 / b)
    x = F(F(c * sx) - 1.0)
    y = F(F(r * sy) - 1.0)
    q = F(F(x * x) + F(y * y))
    base = photo(c, r)
    if q >= 1.0:
        return base
    if q < F(0.5929):
        wt = F(0.16)
    else:
        wt = F(1.0 - F(8.0 * F(abs(F(F(math.sqrt(q)) - 0.875)))))
        if core:
            wt = F(2.0 * wt)
            if wt > 1.0:
                base = (255, 255, 255)
                wt = F(2.0 - wt)
    alpha = F(wt * F(strength))
    ring_bgr = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
    out = []
    for bc, rc in zip(base, ring_bgr):
        v = F(F(bc * F(1.0 - alpha)) + F(rc * alpha))
        out.append(int(min(max(rnd(v), 0), 255)))
    return tuple(out)


def main():
    found = {'double': [], 'away': []}
    for (w, h) in [(61, 71), (193, 57), (97, 45), (33, 33), (120, 81)]:
        for strength in (0.25, 0.5, 0.75, 1.0):
            for colour in (0x00FF0000, 0x0000FFFF, 0x000000FF):
                for core in (False, True):
                    for r in range(h):
                        for c in range(w):
                            exact = ring(w, h, strength, colour, core, c, r, 'float')
                            for mode in ('double', 'away'):
                                other = ring(w, h, strength, colour, core, c, r, mode)
                                if other != exact and sum(1 for f in found[mode] if f[:2] == (w, h)) < 2:
                                    found[mode].append((w, h, strength, colour, core, c, r, exact, other))
    for mode, rows in found.items():
        print(f'// {mode} differs:')
        for (w, h, s, colour, core, c, r, e, o) in rows:
            print(f'    RingPixel{{{w}, {h}, {s}f, 0x{colour:08X}, {str(core).lower()}, {c}, {r}, '
                  f'RGB(0x{e[2]:02X}, 0x{e[1]:02X}, 0x{e[0]:02X})}},  // {mode}: {o[2]:02X}{o[1]:02X}{o[0]:02X}')


if __name__ == '__main__':
    main()
