#!/usr/bin/env python3
"""The electric effects' equations as the engine's documentation gives them (arc, lightning,
tornado, plasma), run in Python over the seeded generator of fx_model.py, writing what the tests
compare the engine's effects with, update by update: the arc's points (centre of mass, bounds,
ribbon half width), the lightning's wait and flash, the tornado's puffs, the plasma's arc tips.
Usage: fx_arc_model.py OUTDIR"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fx_model import DT, Generator, f32  # noqa: E402

TWO_PI = f32(6.2831855)


def scale(s, v):
    return [s * c for c in v]


def plus(a, b):
    return [a[i] + b[i] for i in range(3)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def normalised(v):
    n = math.sqrt(dot(v, v))
    return [c / n for c in v] if n > 0.0001 else v


def rotated(v, k, angle):
    """v turned by angle radians about the unit axis k (right-handed)."""
    c, s = math.cos(angle), math.sin(angle)
    return plus(plus(scale(c, v), scale(s, cross(k, v))), scale(dot(k, v) * (1 - c), k))


def spread(points):
    """Centre of mass, low and high bounds of a list of points."""
    n = len(points)
    centre = [sum(p[k] for p in points) / n for k in range(3)]
    return centre + [min(p[k] for p in points) for k in range(3)] + [max(p[k] for p in points) for k in range(3)]


class Arc:
    def __init__(self, g, n):
        self.g = g
        self.count = n | 1
        self.jitter, self.length, self.width_factor, self.half_width = 0.035, 0.0, 0.35, 0.0
        v = scale(0.3, g.direction())
        self.colour = [min(1.0, max(0.0, 0.7 + c)) for c in v] + [1.0]
        self.points = [[0.0, 0.0, 0.0] for _ in range(self.count)]
        # The arc's own frame (columns x, y, z, translation) when it is a plasma's child.
        self.axes = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 0.0]]

    def update(self):
        last = self.count - 1
        self.points = [[0.0, 0.0, i * self.length / last if last else 0.0] for i in range(self.count)]
        amplitude = self.jitter * self.length
        span = last
        while span > 1:
            s = 0
            while s + span <= last:
                d = self.g.direction()
                a, b = self.points[s], self.points[s + span]
                self.points[s + span // 2] = [(a[0] + b[0]) / 2 + d[0] * amplitude, (a[1] + b[1]) / 2 + d[1] * amplitude,
                                              (a[2] + b[2]) / 2]
                s += span
            span //= 2
        self.half_width = abs(self.points[0][2] - self.points[1][2]) * self.width_factor if self.count > 1 else 0.0

    def tip(self):
        return plus(self.axes[3], scale(self.length, self.axes[2]))


def run_electric(out, seed, n, length, updates):
    g = Generator(seed)
    arc = Arc(g, n)
    arc.length = length
    out.write("run %d %d %g %d %s\n" % (seed, n, length, updates, " ".join("%.7g" % c for c in arc.colour)))
    for i in range(updates):
        arc.update()
        out.write("%d %s %.7g\n" % (i, " ".join("%.7g" % v for v in spread(arc.points)), arc.half_width))


def run_lightning(out, seed, n, first_length, updates):
    g = Generator(seed)
    arcs = [Arc(g, 16) for _ in range(n)]
    arcs[0].length = first_length
    wait, flash, strikes = 0.0, 0.0, 0
    out.write("run %d %d %g %d\n" % (seed, n, first_length, updates))
    for i in range(updates):
        if flash > 0:
            flash = max(f32(flash - DT), 0.0)
        else:
            wait = f32(wait - DT)
            if wait <= 0:
                wait = f32(g.unit() * 10.0)
                flash = f32(g.unit() * 0.5)
                strikes += 1
                for a in arcs:
                    a.update()  # the others find no target: they stay at length 0
        out.write("%d %.7g %.7g %d %s\n" % (i, wait, flash, strikes, " ".join("%.7g" % v for v in spread(arcs[0].points))))


def run_tornado(out, n, height, updates):
    out.write("run %d %g %d\n" % (n, height, updates))
    t = 0.0
    for i in range(updates):
        t = f32(t + DT)
        points = []
        for k in range(n):
            a = f32(k / n)
            angle = t * 10 + 10 * TWO_PI * a
            r = math.cos(a) * (a * height * 0.25 + 1)
            points.append([math.sin(angle) * r, math.cos(angle) * r, a * height])
        out.write("%d %s\n" % (i, " ".join("%.7g" % v for v in spread(points))))


def run_plasma(out, seed, n, inner, updates):
    g = Generator(seed)
    outer = inner * 8
    arcs = []
    for _ in range(n):
        arc = Arc(g, 8)
        d = g.direction()
        up = [0.0, 1.0, 0.0] if abs(d[2]) > 0.9999 else [0.0, 0.0, 1.0]
        x = normalised(cross(up, d))
        arc.axes = [x, cross(d, x), d, scale(inner, d)]
        arc.length = outer - inner
        arc.jitter = 0.07
        r = 0.8 + 0.2 * g.unit()
        gr = 0.3 + 0.2 * g.unit()
        b = 0.3 + 0.2 * g.unit()
        arc.colour = [r, gr, b, 1.0]
        arcs.append(arc)
    out.write("run %d %d %g %d\n" % (seed, n, inner, updates))
    for i in range(updates):
        for arc in arcs:  # the node's update runs its children, the arcs
            arc.update()
        for arc in arcs:
            axis = g.direction()
            angle = g.unit() * 20 * math.pi / 180
            arc.axes = [rotated(c, axis, -angle) for c in arc.axes]
            arc.jitter = min(0.2, max(0.04, (g.unit() + 0.5) * arc.jitter))
            arc.update()
        tips = [a.tip() for a in arcs]
        reach = sum(math.sqrt(dot(t, t)) for t in tips) / n
        jitter = sum(a.jitter for a in arcs) / n
        out.write("%d %s %.7g %.7g\n" % (i, " ".join("%.7g" % v for v in spread(tips)), reach, jitter))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "electric.txt"), "w") as f:
        run_electric(f, 31, 16, 140.0, 60)
    with open(os.path.join(out, "lightning.txt"), "w") as f:
        run_lightning(f, 5, 3, 80.0, 1200)
    with open(os.path.join(out, "tornado.txt"), "w") as f:
        run_tornado(f, 50, 120.0, 90)
    with open(os.path.join(out, "plasma.txt"), "w") as f:
        run_plasma(f, 77, 20, 10.0, 120)


if __name__ == "__main__":
    main()
