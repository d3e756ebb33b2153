#!/usr/bin/env python3
"""The comet's equations as the engine's documentation gives them, run in Python over the engine's
seeded generator in single-precision steps, and the scenes they run in (ASE text and .bas, written
from one description): a shape the comet follows at so many seconds a run, forwards or backwards,
the comet under a moved and scaled helper or under the scene's root. The comet's 30 particles start
where it stands, drift off in a random direction one step per update while their rise slows, and
start again at the comet when they reach their lifetime of a second.

Also writes hostile.ase and hostile.bas, a comet whose path count runs past the end of the file.
Writes for each run NAME: comet_NAME.ase, comet_NAME.bas and comet_NAME.txt, whose first line is
"run SEED UPDATES" and then, for the load's update of no time and each update of 1/60 s after it:
the index (-1 for the load's), the comet's local translation, then the particles' count, least,
greatest and mean age, centre of mass, bounds and mean colour.
Usage: comet_model.py OUTDIR"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402
from flame_model import normalised  # noqa: E402
from fx_model import Generator  # noqa: E402
from wind_model import f32  # noqa: E402

COUNT = 30
LIFETIME = 1.0
SPREAD = f32(0.1)
DT = f32(1.0 / 60.0)


def length(d):
    return f32(math.sqrt(f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))))


def rows_of(deg, pos, scale=1.0):
    return [tuple(f32(c) for c in row) for row in fx.rot_z(deg, pos, scale)]


def apply(rows, p):
    """A point under a node matrix given as its four rows (x axis, y axis, z axis, translation)."""
    return [rows[3][k] + rows[0][k] * p[0] + rows[1][k] * p[1] + rows[2][k] * p[2] for k in range(3)]


def unapply(rows, p):
    """A world point into the space of a node whose axes are orthogonal (any uniform scale)."""
    d = [p[k] - rows[3][k] for k in range(3)]
    return [sum(rows[j][k] * d[k] for k in range(3)) / sum(c * c for c in rows[j]) for j in range(3)]


# name: seed, shape (matrix rows, vertices, SIZE= property or None), comet (world position, parent
# helper rows or None, cycle colour 1 or None for the drawn one, path time, reverse), updates.
RUNS = {
    "forward": (11, (rows_of(30, (10.0, 20.0, 5.0)), [(0.0, 0.0, 0.0), (40.0, 0.0, 0.0), (40.0, 30.0, 10.0), (0.0, 30.0, 20.0)], None),
                ((1.0, 2.0, 3.0), rows_of(90, (5.0, -10.0, 3.0), 2.0), (0.9, 0.5, 0.1), 3.0, 0), 200),
    "reverse": (4, (rows_of(-45, (-20.0, 0.0, 0.0)), [(0.0, 0.0, 0.0), (10.0, 5.0, 0.0), (30.0, -5.0, 8.0)], "SIZE=3.5"),
                ((0.0, 0.0, 0.0), None, None, 2.5, 1), 200),
}


def scene_items(shape, comet):
    (srows, vertices, size), (at, parent, colour, ptime, reverse) = shape, comet
    items = [("*3DSMAX_ASCIIEXPORT", 200), ("*SCENE", "{"), ("*SCENE_FILENAME", fx.Q("comet.max")), "}"]
    items += [("*SHAPEOBJECT", "{"), ("*NODE_NAME", fx.Q("Path01"))] + fx.tm_block("Path01", srows)
    items += [("*SHAPE_LINECOUNT", 1), ("*SHAPE_LINE", 0, "{"), ("*SHAPE_VERTEXCOUNT", len(vertices))]
    # The file gives a shape's vertices in world space, as it does a mesh's.
    items += [("*SHAPE_VERTEX_KNOT" if i % 2 == 0 else "*SHAPE_VERTEX_INTERP", i) + tuple(f32(c) for c in apply(srows, v))
              for i, v in enumerate(vertices)]
    items += ["}"] + ([("*USERDATA", fx.W(size))] if size else []) + ["}"]
    if parent:
        items += [("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Carrier"))] + fx.tm_block("Carrier", parent) + ["}"]
    items += [("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet01"))]
    if parent:
        items.append(("*NODE_PARENT", fx.Q("Carrier")))
    items += fx.tm_block("Comet01", [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), at])
    if colour:
        items.append(("*COMET_CYCLE1_COLOUR",) + colour)
    items += [("*COMET_CYCLE2_COLOUR", 0.0, 0.0, 1.0), ("*COMET_PTYPE", 2), ("*COMET_PARTICLE_SIZE", 4.0),
              ("*COMET_PTIME", ptime), ("*COMET_PREVERSE", reverse), ("*COMET_NUM_PATHS", 1),
              ("*COMET_PATHS", 1, fx.W("Path01")), "}"]
    return items


class Comet:
    def __init__(self, g, shape, comet):
        self.g = g
        self.srows, self.vertices, size = shape
        self.at, self.parent, colour, self.ptime, self.reverse = comet
        drawn = [g.unit() for _ in range(6)]  # cycle colours 1 and 2, drawn as the comet is made
        self.colour = [f32(c) for c in colour] if colour else drawn[:3]
        self.time = 0.0
        self.box = False
        self.spawn = [f32(c) for c in self.at]
        self.local = list(self.spawn)
        self.particles = [self.reset() for _ in range(COUNT)]
        # The path's trail size sets the box that later particles take their speed from.
        if size:
            s = f32(float(size[5:]))
        else:
            s = f32(length([f32(self.vertices[-1][k] - self.vertices[0][k]) for k in range(3)]) * f32(0.04))
        self.speed = f32(length([f32(s + s)] * 3) * f32(0.01))
        self.box = True

    def reset(self):
        g = self.g
        u = g.unit()
        age = f32(f32(LIFETIME * 0.5) - f32(f32(LIFETIME * u) * 0.5))
        speed = self.speed if self.box else 1.5
        v = [f32(speed * c) for c in normalised([g.signed(), g.signed(), g.signed()])]
        n = normalised([g.signed(), g.signed(), g.signed()])
        colour = [min(1.0, max(0.0, f32(self.colour[k] - f32(n[k] * SPREAD)))) for k in range(3)]
        return {"age": age, "p": list(self.spawn), "v": v, "c": colour}

    def place(self):
        f = f32(f32(math.fmod(self.time, self.ptime)) / f32(self.ptime))
        if self.reverse:
            f = f32(1.0 - f)
        n = len(self.vertices)
        u = f32(f * (n - 1))
        k = min(int(u), n - 2)
        frac = f32(u - k)
        a, b = apply(self.srows, self.vertices[k]), apply(self.srows, self.vertices[k + 1])
        world = [a[i] + frac * (b[i] - a[i]) for i in range(3)]
        self.local = unapply(self.parent, world) if self.parent else world
        self.spawn = world

    def update(self, dt):
        if dt != 0:
            self.time = f32(self.time + dt)
        self.place()
        for i, s in enumerate(self.particles):
            s["age"] = f32(s["age"] + dt)
            if s["age"] >= LIFETIME:
                self.particles[i] = self.reset()
                continue
            s["p"] = [f32(s["p"][k] + s["v"][k]) for k in range(3)]
            s["v"][2] = f32(s["v"][2] - f32(f32(dt * abs(s["v"][2])) * 0.5))

    def stats(self):
        ps = self.particles
        n = len(ps)
        ages = [s["age"] for s in ps]
        centre = [sum(s["p"][k] for s in ps) / n for k in range(3)]
        lo = [min(s["p"][k] for s in ps) for k in range(3)]
        hi = [max(s["p"][k] for s in ps) for k in range(3)]
        colour = [sum(s["c"][k] for s in ps) / n for k in range(3)]
        return self.local + [n, min(ages), max(ages), sum(ages) / n] + centre + lo + hi + colour


# A path line whose count runs past the end of the file: the names there, and no more.
HOSTILE = [("*SHAPEOBJECT", "{"), ("*NODE_NAME", fx.Q("Path01")), "}", ("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet01")),
           ("*COMET_PATHS", 2000000000, fx.W("Path01"), fx.W("Path01"))]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "hostile.ase"), "wb") as f:
        f.write(fx.write_text(HOSTILE))
    with open(os.path.join(out, "hostile.bas"), "wb") as f:
        f.write(fx.write_bas(HOSTILE))
    for name, (seed, shape, comet, updates) in RUNS.items():
        items = scene_items(shape, comet)
        with open(os.path.join(out, "comet_%s.ase" % name), "wb") as f:
            f.write(fx.write_text(items))
        with open(os.path.join(out, "comet_%s.bas" % name), "wb") as f:
            f.write(fx.write_bas(items))
        g = Generator(seed)
        c = Comet(g, shape, comet)
        with open(os.path.join(out, "comet_%s.txt" % name), "w") as f:
            f.write("run %d %d\n" % (seed, updates))
            for i in range(-1, updates):
                c.update(0.0 if i < 0 else DT)
                f.write("%d %s\n" % (i, " ".join("%.9g" % v for v in c.stats())))


if __name__ == "__main__":
    main()
