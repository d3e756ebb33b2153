#!/usr/bin/env python3
"""The particle effects' equations as the engine's documentation gives them, run in Python over a
seeded generator (Python's own Mersenne Twister, given the engine's 69069-seeded state), writing
what the tests compare the engine's effects with: per update, the phase, the number of particles
alive, their centre of mass, their bounds and their mean colour.
Usage: fx_model.py OUTDIR"""
import math
import os
import random
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Generator:
    """The engine's draws: 32-bit outputs of MT19937 seeded with the 1998 linear-congruential rule."""

    def __init__(self, seed):
        words, x = [], (seed | 1) & 0xFFFFFFFF
        for _ in range(624):
            words.append(x)
            x = (x * 69069) & 0xFFFFFFFF
        self.r = random.Random()
        self.r.setstate((3, tuple(words) + (624,), None))

    def unit(self):
        return f32(self.r.getrandbits(32) * (1.0 / 4294967295.0))

    def signed(self):
        return f32(self.r.getrandbits(32) * (1.0 / 4294967295.0) - 0.5)

    def direction(self):
        v = [self.signed(), self.signed(), self.signed()]
        n = math.sqrt(sum(c * c for c in v))
        return [c / n for c in v] if n > 0.0001 else v


def add(a, b, s=1.0):
    return [a[i] + s * b[i] for i in range(3)]


class Fireworks:
    LIFE = 1.0
    GRAVITY = 230.0

    def __init__(self, g, kind, radius, spark_size, start, finish, rocket_setting, spread=20.0):
        self.g, self.kind, self.radius, self.spark_size = g, kind, radius, spark_size
        self.start, self.finish = start + [0.99], finish + [0.99]
        self.rocket_setting, self.spread = rocket_setting, spread
        self.playing = self.looping = False
        self.state = 2

    def spark(self, p, v):
        g = self.g
        n = g.direction()
        colour = [min(1.0, max(0.0, self.start[c] - n[c] * 0.1)) for c in range(3)]
        colour.append(0.8 + g.unit() * 0.19)
        return {"age": 0.0, "p": list(p), "v": list(v), "c": colour, "delay": 0.0}

    def fountain_velocity(self):
        g = self.g
        x = g.signed() * self.spread * 2
        y = g.signed() * self.spread * 2
        return [x, y, self.radius / self.LIFE]  # the home matrix is the identity in these runs

    def init(self):
        g = self.g
        self.state = 0
        self.blast = self.radius
        self.burst = False
        self.fountain = False
        speed = self.blast / self.LIFE

        def rocket():
            self.clock = 0.001
            x = g.signed() * 100
            y = g.signed() * 100
            self.rocket = [x, y, -500.0]
            self.rocket_v = [-c / self.rocket_time for c in self.rocket]

        self.sparks = []
        if self.kind in (1, 2):
            per = 5 if self.kind == 1 else 10
            self.rocket_time = self.rocket_setting
            rocket()
            self.fade = 1.5
            for b in range(10):
                lon = math.radians(36 * b)
                for j in range(per):
                    if b > 0 and j == 0:
                        v = self.sparks[-1]["v"]
                    else:
                        lat = math.radians(-90 + 36 * j)
                        d = [speed * math.cos(lon) * math.cos(lat), speed * math.sin(lat), speed * math.sin(lon) * math.cos(lat)]
                        v = add(add(d, g.direction(), 16.0), self.rocket_v, 0.4)
                    self.sparks.append(self.spark([0.0, 0.0, 0.0], v))
        elif self.kind in (3, 5):
            self.rocket_time = g.unit() + 1.0
            rocket()
            self.fade = 1.5
            a = int(g.unit() * 3 + 1)
            for half in range(2):
                tilt = math.radians(9 * (a + 20 * half))
                for j in range(21):
                    lat = math.radians(-90 + 9 * j)
                    d = [speed * math.sin(lat), speed * math.cos(tilt) * math.cos(lat), speed * math.sin(tilt) * math.cos(lat)]
                    self.sparks.append(self.spark([0.0, 0.0, 0.0], add(add(d, g.direction(), 10.0), self.rocket_v, 0.4)))
        else:
            self.clock, self.rocket_time = 1.0, 0.0
            self.fountain = True
            self.fade = 0.8
            self.rocket = [0.0, 0.0, 0.0]
            for i in range(50):
                p = g.direction()
                s = self.spark(p, self.fountain_velocity())
                s["delay"] = f32(f32(-2 * self.LIFE * i) / 50)
                self.sparks.append(s)
        self.rates = [(self.finish[c] - self.start[c]) / self.LIFE for c in range(4)]

    def play_once(self):
        self.playing = True
        self.init()

    def play_looping(self):
        self.looping = self.playing = True
        self.init()

    def update(self, dt):
        g = self.g
        if not self.playing:
            return
        g.unit()  # the picture index
        if self.clock < self.rocket_time:
            self.clock = f32(self.clock + dt)
            self.rocket = add(self.rocket, self.rocket_v, dt)
            return
        if not self.burst:
            self.state = 1
            self.burst = True
            if not (self.fountain and self.looping):
                for s in self.sparks:
                    s["age"] = g.unit() * 0.001
        flying = False
        for s in self.sparks:
            if s["age"] != 0.0:
                flying = True
                s["age"] = f32(s["age"] + dt)
                c = s["c"]
                if c[3] >= 0.08:
                    if s["age"] > self.LIFE:
                        c[3] = f32(c[3] - f32(dt * self.fade))
                    for k in range(3):
                        c[k] = min(1.0, max(0.0, c[k] + dt * self.rates[k]))
                    s["v"][2] -= dt * self.GRAVITY
                    s["p"] = add(s["p"], s["v"], dt)
                elif self.fountain and self.looping:
                    p = g.direction()
                    fresh = self.spark(p, self.fountain_velocity())
                    fresh["delay"] = s["delay"]
                    s.update(fresh)
                    s["age"] = g.unit() * self.LIFE
                else:
                    s["age"] = 0.0
            elif self.fountain and self.looping:
                flying = True
                if s["delay"] > 0:
                    s["age"] = 0.001
                else:
                    s["delay"] = f32(s["delay"] + dt)
        if not flying:
            self.state = 2
            if self.looping:
                self.init()
            else:
                self.playing = False

    def stats(self):
        alive = [s for s in self.sparks if s["age"] != 0.0]
        n = len(alive)
        if n == 0:
            return [self.state, int(self.playing), 0] + [0.0] * 12 + [self.rocket[2]]
        centre = [sum(s["p"][k] for s in alive) / n for k in range(3)]
        lo = [min(s["p"][k] for s in alive) for k in range(3)]
        hi = [max(s["p"][k] for s in alive) for k in range(3)]
        colour = [sum(s["c"][k] for s in alive) / n for k in (0, 2, 3)]
        return [self.state, int(self.playing), n] + centre + lo + hi + colour + [self.rocket[2]]


# name: seed, type, radius, spark size, start, finish, rocket time setting, looping, updates before
# Stop (looping runs), updates in all; dt 1/60 s.
RUNS = {
    "ball": (2026, 1, 50.0, 3.0, [1.0, 0.0, 0.0], [0.0, 0.0, 1.0], 0.5, False, 0, 150),
    "ring": (7, 3, 60.0, 2.0, [1.0, 1.0, 0.0], [1.0, 0.0, 0.0], 1.0, False, 0, 260),
    "fountain": (99, 4, 40.0, 3.0, [0.2, 0.6, 1.0], [1.0, 1.0, 1.0], 1.0, True, 240, 420),
}
DT = f32(1.0 / 60.0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (seed, kind, radius, size, start, finish, rocket_time, looping, stop_at, updates) in RUNS.items():
        fw = Fireworks(Generator(seed), kind, radius, size, start, finish, rocket_time)
        fw.play_looping() if looping else fw.play_once()
        with open(os.path.join(out, "fireworks_%s.txt" % name), "w") as f:
            f.write("run %d %d %g %g %s %s %g %d %d %d\n" % (seed, kind, radius, size, " ".join("%g" % c for c in start),
                                                            " ".join("%g" % c for c in finish), rocket_time, looping,
                                                            stop_at, updates))
            for i in range(updates):
                if looping and i == stop_at:
                    fw.looping = False
                fw.update(DT)
                f.write("%d %s\n" % (i, " ".join("%.6g" % v for v in fw.stats())))


if __name__ == "__main__":
    main()
