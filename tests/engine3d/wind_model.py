#!/usr/bin/env python3
"""The wind effector's law as the engine's documentation gives it, run in Python over the engine's
seeded generator (fx_model.Generator) in single-precision steps: speed changes, gust cycles, the
noise lattice and its seven-octave turbulence, and particles pushed each update by dt x the force
at their place. Writes per update the wind's vector, gust clock and speed and every particle's
position, for the tests to compare the engine's wind with.
Usage: wind_model.py OUTDIR"""
import math
import os
import struct
import sys
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fx_model import Generator  # noqa: E402

_F = struct.Struct("<f")


def f32(x):
    return _F.unpack(_F.pack(x))[0]


N = 64
SIDE = N + 1
PI = f32(3.1415927)


class Wind:
    def __init__(self, g, wind, speeds, waits, gusts, random_wind):
        self.g = g
        self.wind = [f32(c) for c in wind]
        self.min_speed, self.max_speed = (f32(c) for c in speeds)
        self.min_wait, self.max_wait = (f32(c) for c in waits)
        self.min_gust, self.max_gust = (f32(c) for c in gusts)
        self.random_wind = random_wind
        self.clock = 0.0
        self.vector = [0.0, 0.0, 0.0]

    def between(self, a, b):
        return f32(a + f32(self.g.unit() * f32(b - a)))

    def draw_gust(self):
        self.next_gust = self.between(self.min_wait, self.max_wait)
        self.length = f32(self.g.unit() * self.min_wait)

    def draw_direction(self):
        if self.random_wind:
            d = self.g.direction()
            self.direction = [f32(d[0]), f32(d[1]), 0.0]
        else:
            self.direction = list(self.wind)

    def init(self):
        self.draw_gust()
        self.speed = self.between(self.min_speed, self.max_speed)
        self.draw_direction()
        r = self.g.r
        scale = 1.0 / 4294967295.0
        cube = array("f", [r.getrandbits(32) * scale for _ in range(N * N * N)])
        self.lattice = lambda x, y, z: cube[((x % N) * N + (y % N)) * N + (z % N)]

    def update(self, dt):
        g = self.g
        if g.r.getrandbits(32) * (1.0 / 4294967295.0) > 0.8:
            self.speed = self.between(self.min_speed, self.max_speed)
        self.vector = [f32(self.speed * c) for c in self.wind]
        self.clock = f32(self.clock + dt)
        if self.clock <= self.next_gust:
            return
        if self.clock <= f32(self.next_gust + self.length):
            s = self.between(self.min_gust, self.max_gust)
            self.vector = [f32(self.vector[k] + f32(s * self.direction[k])) for k in range(3)]
            return
        self.clock = 0.0
        self.draw_gust()
        self.draw_direction()

    def noise(self, x, y, z):
        def cell(c):
            whole = math.trunc(c)
            return whole & (N - 1), f32(c - whole)
        X, fx = cell(x)
        Y, fy = cell(y)
        Z, fz = cell(z)
        L = self.lattice

        def along_y(i, k):
            a = L(i, Y, k)
            return f32(a + f32(fy * f32(L(i, Y + 1, k) - a)))
        a0, a1 = along_y(X, Z), along_y(X, Z + 1)
        b0, b1 = along_y(X + 1, Z), along_y(X + 1, Z + 1)
        c0 = f32(a0 + f32(fx * f32(b0 - a0)))
        c1 = f32(a1 + f32(fx * f32(b1 - a1)))
        return f32(c0 + f32(fz * f32(c1 - c0)))

    def turbulence(self, x, y, z):
        w, total = 1.0, 0.0
        while True:
            x, y, z = f32(x / w), f32(y / w), f32(z / w)
            total = f32(total + f32(w * self.noise(x, y, z)))
            w = f32(w * 0.5)
            if not w > 0.01:
                return total

    def force(self, p):
        s = f32(math.sin(f32(self.turbulence(*p) * PI)))
        return [f32(s * c) for c in self.vector]


PARTICLES = [(0.0, 0.0, 0.0), (10.3, -4.7, 2.2), (-3.5, 7.25, -1.5), (100.5, 50.25, 20.125),
             (-250.3, 80.1, 5.5), (1500.0, -1200.0, 300.0)]
# name: seed, wind, (min, max speed), (min, max gust wait), (min, max gust), random wind, updates
RUNS = {
    "steady": (11, (30.0, 10.0, 0.0), (2.0, 2.0), (0.5, 1.0), (5.0, 10.0), 0, 240),
    "gusty": (2026, (5.0, 0.0, 1.0), (1.0, 3.0), (0.2, 0.6), (20.0, 40.0), 1, 240),
}
DT = f32(1.0 / 60.0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (seed, wind, speeds, waits, gusts, random_wind, updates) in RUNS.items():
        w = Wind(Generator(seed), wind, speeds, waits, gusts, random_wind)
        w.init()
        ps = [[f32(c) for c in p] for p in PARTICLES]
        with open(os.path.join(out, "wind_%s.txt" % name), "w") as f:
            f.write("run %d %s %g %g %g %g %g %g %d %d %d\n" % (seed, " ".join("%g" % c for c in wind), *speeds, *waits,
                                                               *gusts, random_wind, updates, len(ps)))
            f.write("particles %s\n" % " ".join("%.9g" % c for p in ps for c in p))
            for i in range(updates):
                w.update(DT)
                for p in ps:
                    push = w.force(p)
                    for k in range(3):
                        p[k] = f32(p[k] + f32(DT * push[k]))
                f.write("%d %s\n" % (i, " ".join("%.9g" % v for v in w.vector + [w.clock, w.speed] + [c for p in ps for c in p])))


if __name__ == "__main__":
    main()
