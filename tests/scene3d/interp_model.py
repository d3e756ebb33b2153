#!/usr/bin/env python3
"""A model of the eased Hermite (TCB2) and cubic Bezier segments between two float keys, written
from the formulas in double precision, and a table of cases for the key-track tests:
  tcb2   t0 v0 easeIn0 easeOut0 inTangent0 outTangent0  t1 v1 ... tick expected
  bezier t0 v0 inTangent0 outTangent0 flags0  t1 v1 ... tick expected
Usage: interp_model.py OUTFILE"""
import random
import sys


def ease(u, e1, e2):
    if u == 0 or u == 1 or e1 + e2 == 0:
        return u
    s = e1 + e2
    if s > 1:
        e1, e2 = e1 / s, e2 / s
    k = 1 / (2 - e1 - e2)
    if u < e1:
        return k / e1 * u * u
    if u < 1 - e2:
        return k * (2 * u - e1)
    return 1 - k / e2 * (1 - u) ** 2


def tcb2(a, b, u):
    """a, b: (time, value, easeIn, easeOut, inTangent, outTangent)"""
    ue = ease(u, a[3], b[2])
    h0 = 2 * ue ** 3 - 3 * ue ** 2 + 1
    h1 = 3 * ue ** 2 - 2 * ue ** 3
    h2 = ue ** 3 - 2 * ue ** 2 + ue
    h3 = ue ** 3 - ue ** 2
    return h0 * a[1] + h1 * b[1] + h2 * a[5] + h3 * b[4]


def bezier(a, b, u):
    """a, b: (time, value, inTangent, outTangent, flags)"""
    if (a[4] & 0x1C00) == 0x800 or (b[4] & 0x380) == 0x100:
        return b[1] if u == 1 else a[1]
    third = (b[0] - a[0]) / 3
    p0, p1, p2, p3 = a[1], a[1] + a[3] * third, b[1] + b[2] * third, b[1]
    return (1 - u) ** 3 * p0 + 3 * u * (1 - u) ** 2 * p1 + 3 * u * u * (1 - u) * p2 + u ** 3 * p3


def main():
    rng = random.Random(35)
    lines = []
    for _ in range(200):
        t0 = rng.randrange(-2000, 2000)
        t1 = t0 + rng.randrange(1, 1000)
        eases = [rng.choice([0.0, 0.0, rng.uniform(0, 1), rng.uniform(0, 0.5)]) for _ in range(4)]
        a = (t0, rng.uniform(-50, 50), eases[0], eases[1], rng.uniform(-2, 2), rng.uniform(-2, 2))
        b = (t1, rng.uniform(-50, 50), eases[2], eases[3], rng.uniform(-2, 2), rng.uniform(-2, 2))
        a = tuple(round(x, 4) if isinstance(x, float) else x for x in a)
        b = tuple(round(x, 4) if isinstance(x, float) else x for x in b)
        tick = rng.randrange(t0, t1)
        lines.append("tcb2 %s %s %d %.9g" % (" ".join(map(str, a)), " ".join(map(str, b)), tick,
                                             tcb2(a, b, (tick - t0) / (t1 - t0))))
    for _ in range(200):
        t0 = rng.randrange(-2000, 2000)
        t1 = t0 + rng.randrange(1, 1000)
        flags = [rng.choice([0, 0, 0x800, 0x100, 0x400, 0x80, 0x900]) for _ in range(2)]
        a = (t0, round(rng.uniform(-50, 50), 4), round(rng.uniform(-1, 1), 4), round(rng.uniform(-1, 1), 4), flags[0])
        b = (t1, round(rng.uniform(-50, 50), 4), round(rng.uniform(-1, 1), 4), round(rng.uniform(-1, 1), 4), flags[1])
        tick = rng.randrange(t0, t1)
        lines.append("bezier %s %s %d %.9g" % (" ".join(map(str, a)), " ".join(map(str, b)), tick,
                                               bezier(a, b, (tick - t0) / (t1 - t0))))
    with open(sys.argv[1], "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
