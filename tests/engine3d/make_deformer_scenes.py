#!/usr/bin/env python3
"""Writes the deformer scenes, each as ASE text and as .bas, and what a plain Python model of the
deformers says their vertices are at every tick from 0 to LAST_TICK, played forward from the load:
- skin: a bar of eight vertices on two bones with three frames of bone matrices. A vertex is the
  weighted sum of its offsets, each carried by its bone's matrix of the frame current at t, the
  matrix read as three axis rows and a translation row. The frame current at t is the last one
  not after t; before the first frame the frame read last stays current.
- morph: four vertices pulled by two channels, one with a linear weight track, one with a fixed
  weight: base + sum of weight x offset.
- frames: a triangle animated by frame meshes in the file's world space; the mesh is the blend of
  the frame current at t towards the next (the last one as it stands), in the object's own space.
Lines of skin.txt, morph.txt and frames.txt: "t vertex x y z".
Usage: make_deformer_scenes.py OUTDIR"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

LAST_TICK = 640
IDENTITY_ROWS = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (0.0, 0.0, 0.0)]

# ---- Skin ----

BAR = [(10.0 * i, 0.0, 5.0 * (i % 2)) for i in range(8)]
BONE2_ROOT = (35.0, 0.0, 0.0)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


# (vertex, bone, offset, weight, written without offset); vertex 7 has no weights.
WEIGHTS = [(0, "Bone01", BAR[0], 1.0, False)]
for v in range(1, 6):
    w = 1.0 - v / 6.0
    WEIGHTS += [(v, "Bone01", BAR[v], w, False), (v, "Bone02", sub(BAR[v], BONE2_ROOT), 1.0 - w, False)]
WEIGHTS.append((6, "Bone02", BAR[6], 1.0, True))


def rows(deg, pos, scale=(1.0, 1.0, 1.0)):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [(c * scale[0], s * scale[0], 0.0), (-s * scale[1], c * scale[1], 0.0), (0.0, 0.0, scale[2]), pos]


# Frames: time, then each bone's rows.
FRAMES = [
    (160, {"Bone01": rows(0, (0.0, 0.0, 0.0)), "Bone02": rows(0, BONE2_ROOT)}),
    (320, {"Bone01": rows(20, (0.0, 5.0, 0.0)), "Bone02": rows(60, (30.0, 20.0, 0.0))}),
    (480, {"Bone01": rows(-30, (2.0, 0.0, 3.0), (1.0, 2.0, 0.5)), "Bone02": rows(135, (10.0, 40.0, -7.0), (1.5, 1.0, 1.0))}),
]


def carry(r, p):
    """The point p carried by the matrix with axis rows r[0..2] and translation row r[3]."""
    f32 = fx.f32
    return tuple(f32(p[0]) * f32(r[0][k]) + f32(p[1]) * f32(r[1][k]) + f32(p[2]) * f32(r[2][k]) + f32(r[3][k]) for k in range(3))


def skin_at(frame):
    out = list(BAR)
    sums = {}
    for v, bone, offset, w, _ in WEIGHTS:
        p = carry(frame[1][bone], offset)
        s = sums.setdefault(v, [0.0, 0.0, 0.0])
        for k in range(3):
            s[k] += fx.f32(w) * p[k]
    for v, s in sums.items():
        out[v] = tuple(s)
    return out


def skin_expected():
    current = FRAMES[-1]  # the frame read last
    lines = []
    for t in range(LAST_TICK + 1):
        later = [f for f in FRAMES if f[0] <= t]
        if later:
            current = later[-1]
        for v, p in enumerate(skin_at(current)):
            lines.append("%d %d %.9g %.9g %.9g" % (t, v, *p))
    return lines


def mesh_block(vertices, faces):
    items = [("*MESH", "{"), ("*TIMEVALUE", 0.0), ("*MESH_NUMVERTEX", len(vertices)), ("*MESH_NUMFACES", len(faces)),
             ("*MESH_VERTEX_LIST", "{")]
    items += [("*MESH_VERTEX", i) + tuple(v) for i, v in enumerate(vertices)]
    items += ["}", ("*MESH_FACE_LIST", "{")]
    items += [fx.Face(i, a, b, c, 1, 1, 1, [1], 0) for i, (a, b, c) in enumerate(faces)]
    items += ["}"]
    return items


def header(last_frame):
    return [("*3DSMAX_ASCIIEXPORT", 200), ("*SCENE", "{"), ("*SCENE_FILENAME", fx.Q("deformers.max")),
            ("*SCENE_FIRSTFRAME", 0), ("*SCENE_LASTFRAME", last_frame), ("*SCENE_FRAMESPEED", 30),
            ("*SCENE_TICKSPERFRAME", 160), "}"]


def skin_scene():
    items = header(10)
    items += [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("Skin"))] + fx.tm_block("Skin", IDENTITY_ROWS)
    items += mesh_block(BAR, [(i, i + 1, i + 2) for i in range(6)])
    items += [("*MESH_WEIGHT_LIST", "{")]
    for v, bone, offset, w, no_offset in WEIGHTS:
        if no_offset:
            items.append(("*MESH_WEIGHT_NOOFFSET", v, fx.Q(bone), w))
        else:
            items.append(("*MESH_WEIGHT", v, fx.Q(bone)) + tuple(offset) + (w,))
    items += ["}", "}"]  # weights, mesh
    items += [("*MESH_BONE_ANIMATION", "{"), ("*MESH_BONE_COUNT", 2)]
    for t, bones in FRAMES:
        items += [("*TIMEVALUE", float(t)), ("*MESH_BONE_LIST", "{")]
        items += [("*MESH_BONE", fx.Q(name)) + tuple(x for row in r for x in row) for name, r in bones.items()]
        items += ["}"]
    items += ["}", ("*MESH_BONE_ANIMATION_TF",) + tuple(x for row in rows(90, (1.0, 2.0, 3.0)) for x in row)]
    # Skipped whole, nested block and all: its weight never reaches the skin.
    items += [("*SKIN_DATA",), fx.Skipped([("{",), ("*MESH_WEIGHT", 0, fx.Q("Bone09"), 9.0, 9.0, 9.0, 1.0),
                                           ("*SKIN_PART", "{"), ("*MESH_BONE", fx.Q("Bone01")), "}", "}"])]
    items += ["}"]  # object
    return items


# ---- Morph ----

MORPH_BASE = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0), (0.0, 10.0, 0.0)]
CHANNELS = [
    # name, weight keys (tick, weight) or None, fixed weight, points (vertex, offset)
    ("Smile", [(0, 0.0), (320, 1.0)], 0.0, [(1, (0.0, 10.0, 0.0)), (3, (0.0, 0.0, -4.0))]),
    ("Frown", None, 0.5, [(1, (5.0, 0.0, 0.0)), (2, (1.0, 1.0, 1.0))]),
]


def weight_at(keys, fixed, t):
    if keys is None:
        return fixed
    if t <= keys[0][0]:
        return keys[0][1]
    if t >= keys[-1][0]:
        return keys[-1][1]
    for (t0, w0), (t1, w1) in zip(keys, keys[1:]):
        if t0 <= t <= t1:
            return w0 + (w1 - w0) * (t - t0) / (t1 - t0)
    raise AssertionError


def morph_expected():
    lines = []
    for t in range(LAST_TICK + 1):
        out = [list(v) for v in MORPH_BASE]
        for _, keys, fixed, points in CHANNELS:
            w = weight_at(keys, fixed, t)
            for v, d in points:
                for k in range(3):
                    out[v][k] += w * d[k]
        for v, p in enumerate(out):
            lines.append("%d %d %.9g %.9g %.9g" % (t, v, *p))
    return lines


def morph_scene():
    items = header(10)
    items += [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("Morph"))] + fx.tm_block("Morph", IDENTITY_ROWS)
    items += mesh_block(MORPH_BASE, [(0, 1, 2), (0, 2, 3)]) + ["}"]
    items += [("*MORPHER_INFO", "{"), ("*MORPHER_CHANNEL_COUNT", len(CHANNELS))]
    for i, (name, keys, fixed, points) in enumerate(CHANNELS):
        items += [("*MORPHER_CHANNEL", i), ("*MORPHER_CHANNEL_NAME", fx.Q(name))]
        if keys is None:
            items.append(("*MORPHER_CHANNEL_WEIGHT", fixed))
        else:
            items += [("*MORPHER_CHANNEL_WEIGHT_TRACK", "{"), ("*CONTROL_FLOAT_LINEAR", "{")]
            items += [("*CONTROL_FLOAT_KEY", t, w) for t, w in keys]
            items += ["}", "}"]
        items.append(("*MORPHER_CHANNEL_POINT_COUNT", len(points)))
        items += [("*MORPHER_CHANNEL_POINT", j, v) + d for j, (v, d) in enumerate(points)]
    items += ["}", "}"]  # morpher, object
    return items


# ---- Per-frame mesh animation ----

# The object stands at WAVE_AT; the frames here are in its own space, the file gives them in world
# space, as the mesh itself.
WAVE_AT = (100.0, 0.0, 0.0)
WAVE_FRAMES = [(0, [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0)]),
               (160, [(0.0, 0.0, 8.0), (10.0, 0.0, -4.0), (12.0, 10.0, 0.0)]),
               (320, [(0.0, 4.0, 0.0), (20.0, 0.0, 6.0), (10.0, 30.0, 2.0)])]


def frames_expected():
    """The blend of the frame current at t towards the next, in the object's own space."""
    lines = []
    times = [f[0] for f in WAVE_FRAMES]
    for t in range(LAST_TICK + 1):
        current = 0
        for i in range(1, len(times)):
            if times[i] > t:
                break
            current = i
        source = WAVE_FRAMES[current][1]
        if current + 1 < len(times):
            target, b = WAVE_FRAMES[current + 1][1], (t - times[current]) / (times[current + 1] - times[current])
        else:
            target, b = source, 0.0
        for v, (p, q) in enumerate(zip(source, target)):
            lines.append("%d %d %.9g %.9g %.9g" % (t, v, *(p[k] + b * (q[k] - p[k]) for k in range(3))))
    return lines


def frames_scene():
    items = header(10)
    at = [tuple(WAVE_AT[k] + x for k, x in enumerate(v)) for v in WAVE_FRAMES[0][1]]
    items += [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("Wave"))] + fx.tm_block("Wave", IDENTITY_ROWS[:3] + [WAVE_AT])
    items += mesh_block(at, [(0, 1, 2)]) + ["}"]
    items += [("*MESH_ANIMATION", "{")]
    for t, vertices in WAVE_FRAMES:
        world = [tuple(WAVE_AT[k] + x for k, x in enumerate(v)) for v in vertices]
        items += [("*TIMEVALUE", float(t)), ("*MESH_NUMVERTEX", len(world)), ("*MESH_VERTEX_LIST", "{")]
        items += [("*MESH_VERTEX", i) + w for i, w in enumerate(world)] + ["}"]
    items += ["}", "}"]  # animation, object
    return items


def bones_scene():
    items = [("*MESH_BONE_ANIMATION", "{")]
    for t, bones in ((0, FRAMES[0][1]), (320, FRAMES[2][1])):
        items += [("*TIMEVALUE", float(t)), ("*MESH_BONE_LIST", "{")]
        items += [("*MESH_BONE", fx.Q(name)) + tuple(x for row in r for x in row) for name, r in bones.items()]
        items += ["}"]
    return items + ["}"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scenes = (("skin", skin_scene(), skin_expected()), ("morph", morph_scene(), morph_expected()),
              ("frames", frames_scene(), frames_expected()))
    for name, items, expected in scenes:
        with open(os.path.join(out, name + ".ase"), "wb") as f:
            f.write(fx.write_text(items))
        with open(os.path.join(out, name + ".bas"), "wb") as f:
            f.write(fx.write_bas(items))
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write("\n".join(expected) + "\n")
    # A skin on its own, as a game reads one to give it to a mesh: bone frames and no mesh.
    with open(os.path.join(out, "bones.ase"), "wb") as f:
        f.write(fx.write_text(bones_scene()))


if __name__ == "__main__":
    main()
