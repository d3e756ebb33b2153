#!/usr/bin/env python3
"""The flame's equations as the engine's documentation gives them, run in Python over the engine's
seeded generator in single-precision steps: a particle due at each interval while burning, rising
at up to half the flame's size per second and accelerating by its size, pushed by the wind
effectors it names (wind_model.Wind), freed at the end of its lifetime. Writes per update the
number of particles alive, their centre of mass, bounds and mean colour.
Usage: flame_model.py OUTDIR"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fx_model import Generator  # noqa: E402
from wind_model import Wind, f32  # noqa: E402


def normalised(v):
    length = f32(math.sqrt(f32(f32(f32(v[0] * v[0]) + f32(v[1] * v[1])) + f32(v[2] * v[2]))))
    if not length > 0.0001:
        return v
    inv = f32(1.0 / length)
    return [f32(inv * c) for c in v]


class Flame:
    def __init__(self, g, count, lifetime, interval, size, base, winds):
        self.g, self.count, self.lifetime, self.interval = g, count, f32(lifetime), f32(interval)
        self.size, self.base, self.winds = f32(size), [f32(c) for c in base], winds
        self.timer = 0.0
        self.slots = [None] * count

    def spawn(self, i):
        g = self.g
        n = normalised([g.signed(), g.signed(), g.signed()])
        vz = f32(self.size * f32(abs(n[2]) * 0.5))
        colour = [min(1.0, max(0.0, f32(self.base[c] + f32(0.2 * g.unit())))) for c in range(3)] + [self.base[3]]
        self.slots[i] = {"age": f32(0.0001), "p": [0.0, 0.0, 0.0], "v": [0.0, 0.0, vz], "size": self.size, "c": colour}

    def update(self, dt):
        self.timer = f32(self.timer - dt)
        due = False
        if self.timer <= 0:
            self.timer = self.interval
            due = True
        for i, s in enumerate(self.slots):
            if s is not None:
                s["age"] = f32(s["age"] + dt)
                if s["age"] >= self.lifetime:
                    self.slots[i] = None
                    continue
                s["v"][2] = f32(s["v"][2] + f32(dt * s["size"]))
                s["p"] = [f32(s["p"][k] + f32(dt * s["v"][k])) for k in range(3)]
                for w in self.winds:
                    push = w.force(s["p"])
                    s["p"] = [f32(s["p"][k] + f32(dt * push[k])) for k in range(3)]
            elif due:
                self.spawn(i)
                due = False

    def stats(self):
        alive = [s for s in self.slots if s is not None]
        n = len(alive)
        if n == 0:
            return [0] + [0.0] * 12
        centre = [sum(s["p"][k] for s in alive) / n for k in range(3)]
        lo = [min(s["p"][k] for s in alive) for k in range(3)]
        hi = [max(s["p"][k] for s in alive) for k in range(3)]
        colour = [sum(s["c"][k] for s in alive) / n for k in range(3)]
        return [n] + centre + lo + hi + colour


# name: seed, particle slots, lifetime, interval, size, base colour, wind (None or its parameters),
# updates; dt 1/60 s. The wind updates before the flame in each frame, as the scene's tree orders them.
RUNS = {
    "plain": (5, 20, 2.0, 0.1, 30.0, [0.8, 0.0, 0.0, 0.6], None, 300),
    "windy": (9, 30, 1.5, 0.05, 20.0, [0.2, 0.5, 0.9, 0.8], ((40.0, 0.0, 0.0), (1.0, 1.5), (0.3, 0.8), (10.0, 30.0), 0), 20),
}
DT = f32(1.0 / 60.0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (seed, count, lifetime, interval, size, base, wind, updates) in RUNS.items():
        g = Generator(seed)
        winds = []
        if wind:
            winds = [Wind(g, *wind)]
        flame = Flame(g, count, lifetime, interval, size, base, winds)
        with open(os.path.join(out, "flame_%s.txt" % name), "w") as f:
            w = " ".join("%g" % c for c in (wind[0] + wind[1] + wind[2] + wind[3] + (wind[4],))) if wind else "none"
            f.write("run %d %d %g %g %g %s %d %s\n" % (seed, count, lifetime, interval, size,
                                                     " ".join("%g" % c for c in base), updates, w))
            for i in range(updates):
                for wd in winds:
                    if i == 0:
                        wd.init()
                    wd.update(DT)
                flame.update(DT)
                f.write("%d %s\n" % (i, " ".join("%.9g" % v for v in flame.stats())))


if __name__ == "__main__":
    main()
