#!/usr/bin/env python3
"""Writes the scene-file fixtures: each scene is described once here and written both as ASE text
and as its binary token form (.bas): every key as its 4-byte code (group, id; read from the key
list of src/scene3d), then its values as int32, float32 or NUL-ended strings, all little-endian.
Usage: make_ase_fixtures.py OUTDIR"""
import gzip
import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_LIST = os.path.join(HERE, "..", "..", "src", "scene3d", "ase_key_list.inc")


def load_codes():
    codes = {}
    for line in open(KEY_LIST):
        m = re.match(r"ASE_KEY\((\w+), (\d+), (\d+)\)", line)
        if m:
            codes["*" + m.group(1)] = (int(m.group(2)), int(m.group(3)))
        m = re.match(r'ASE_BRACE\(\w+, "(.)", (0x[0-9A-F]+), (0x[0-9A-F]+)\)', line)
        if m:
            codes[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return codes


CODES = load_codes()


class Q(str):
    """A quoted name or line value ("Box01")."""


class W(str):
    """A bare word (Omni, Target)."""


class Skipped:
    """Items of a block the reader skips: in a .bas file each of their tokens is a string."""

    def __init__(self, items):
        self.items = items


class Face:
    """A verbose face with its smoothing groups and material id."""

    def __init__(self, i, a, b, c, ab, bc, ca, smoothing, mtl):
        self.v = (i, a, b, c, ab, bc, ca)
        self.smoothing = smoothing
        self.mtl = mtl


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def text_value(v):
    if isinstance(v, Q):
        return '"%s"' % v
    if isinstance(v, str):
        return v
    if isinstance(v, float):
        return "%.9g" % f32(v)  # enough digits to read back the very float32 the .bas holds
    return str(v)


def flatten(items):
    for item in items:
        if isinstance(item, Skipped):
            yield from item.items
        else:
            yield item


def write_text(items):
    out, depth = [], 0
    for item in flatten(items):
        if item == "}":
            depth -= 1
            out.append("\t" * depth + "}")
            continue
        if isinstance(item, Face):
            i, a, b, c, ab, bc, ca = item.v
            groups = ",".join(str(g) for g in item.smoothing)
            out.append("\t" * depth + "*MESH_FACE %5d:    A: %5d B: %5d C: %5d AB: %4d BC: %4d CA: %4d\t *MESH_SMOOTHING %s \t*MESH_MTLID %d"
                       % (i, a, b, c, ab, bc, ca, groups, item.mtl))
            continue
        key, *values = item
        line = "\t" * depth + key + "".join("\t" + text_value(v) for v in values)
        if values and values[-1] == "{":
            depth += 1
        elif key == "{":
            depth += 1
        out.append(line)
    return ("\n".join(out) + "\n").encode("latin-1")


def bas_code(key):
    g, i = CODES[key]
    return struct.pack("<HH", g, i)


# Keys whose value the reader reads only outside a camera's or light's animation block: inside one
# the text's number is a token of its own, which the binary form does not hold.
STATIC_ONLY = {"*CAMERA_TDIST", "*CAMERA_HITHER"}


def write_bas(items):
    out = bytearray()
    depth, animation_depth = 0, None
    for item in items:
        if isinstance(item, Skipped):
            for word in write_text(item.items).split():
                out += word + b"\0"
                depth += {b"{": 1, b"}": -1}.get(word, 0)
            continue
        if item == "}":
            out += bas_code("}")
            depth -= 1
            if depth == animation_depth:
                animation_depth = None
            continue
        if isinstance(item, Face):
            out += bas_code("*MESH_FACE") + struct.pack("<7i", *item.v) + bas_code("*MESH_MTLID") + struct.pack("<i", item.mtl)
            continue
        key, *values = item
        opens = bool(values) and values[-1] == "{"
        if key not in CODES:
            # A key the vocabulary lacks has no binary form; only a block it opens remains.
            if opens:
                out += bas_code("{")
                depth += 1
            continue
        if key in ("*CAMERA_ANIMATION", "*LIGHT_ANIMATION") and animation_depth is None:
            animation_depth = depth
        if key in STATIC_ONLY and animation_depth is not None:
            values = []
        out += bas_code(key)
        if key == "{":
            depth += 1
        for v in values:
            if v == "{" and key == "*MESH_ANIMATION":
                out += b"{\0"  # read as a word, so stored as a string
                depth += 1
            elif v == "{":
                out += bas_code("{")
                depth += 1
            elif isinstance(v, str):
                out += v.encode("latin-1") + b"\0"
            elif isinstance(v, float):
                out += struct.pack("<f", v)
            else:
                out += struct.pack("<i", v)
    return bytes(out)


def tm_block(name, rows, skipped=False):
    """A transform block; a skipped one (a light's target) is read up to its name."""
    rest = [("*TM_ROW%d" % k,) + tuple(float(x) for x in row) for k, row in enumerate(rows)] + ["}"]
    return [("*NODE_TM", "{"), ("*NODE_NAME", Q(name))] + ([Skipped(rest)] if skipped else rest)


def rot_z(deg, pos, scale=1.0):
    c, s = math.cos(math.radians(deg)) * scale, math.sin(math.radians(deg)) * scale
    return [(c, s, 0.0), (-s, c, 0.0), (0.0, 0.0, scale), pos]


def box_object(name, rows, parent=None, mtl=0):
    """A unit box around the node's origin; vertices are written in world space as ASE has them."""
    (ax, ay, az), (bx, by, bz), (cx, cy, cz), (px, py, pz) = rows
    corners = [(x, y, z) for z in (-1.0, 1.0) for y in (-1.0, 1.0) for x in (-1.0, 1.0)]
    world = [(px + x * ax + y * bx + z * cx, py + x * ay + y * by + z * cy, pz + x * az + y * bz + z * cz) for x, y, z in corners]
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    faces = []
    for q in quads:
        faces += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
    items = [("*GEOMOBJECT", "{"), ("*NODE_NAME", Q(name))]
    if parent:
        items.append(("*NODE_PARENT", Q(parent)))
    items += tm_block(name, rows)
    items += [("*MESH", "{"), ("*TIMEVALUE", 0.0), ("*MESH_NUMVERTEX", len(world)), ("*MESH_NUMFACES", len(faces)),
              ("*MESH_VERTEX_LIST", "{")]
    items += [("*MESH_VERTEX", i) + v for i, v in enumerate(world)]
    items += ["}", ("*MESH_FACE_LIST", "{")]
    items += [Face(i, a, b, c, 1, 1, 0, [1, 2] if i % 2 else [], mtl) for i, (a, b, c) in enumerate(faces)]
    items += ["}", "}", ("*PROP_MOTIONBLUR", 0), "}"]
    return items


def scene():
    items = [("*3DSMAX_ASCIIEXPORT", 200), ("*COMMENT", Q("written by make_ase_fixtures.py")),
             ("*SCENE", "{"), ("*SCENE_FILENAME", Q("fixture.max")), ("*SCENE_FIRSTFRAME", 0),
             ("*SCENE_LASTFRAME", 100), ("*SCENE_FRAMESPEED", 30), ("*SCENE_TICKSPERFRAME", 160),
             ("*SCENE_AMBIENT_STATIC", 0.1, 0.2, 0.3), "}"]
    items += box_object("Box01", rot_z(30, (10.0, 0.0, 5.0)))
    items += box_object("Box02", rot_z(-45, (12.0, 4.0, 5.0), 0.5), parent="Box01")
    items += [("*HELPEROBJECT", "{"), ("*NODE_NAME", Q("Dummy01"))]
    items += tm_block("Dummy01", rot_z(0, (0.0, -20.0, 0.0)))
    items += [("*BOUNDINGBOX_MIN", -1.0, -1.0, -1.0), ("*BOUNDINGBOX_MAX", 1.0, 1.0, 1.0), "}"]
    items += box_object("Box03", rot_z(90, (0.0, -18.0, 2.0)), parent="Dummy01")
    # A target camera: its second transform block belongs to the target.
    items += [("*CAMERAOBJECT", "{"), ("*NODE_NAME", Q("Camera01")), ("*CAMERA_TYPE", W("Target"))]
    items += tm_block("Camera01", [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, -1.0, 0.0), (0.0, -100.0, 20.0)])
    items += tm_block("Camera01.Target", rot_z(0, (10.0, 0.0, 5.0)))
    items += [("*CAMERA_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*CAMERA_NEAR", 1.5), ("*CAMERA_FAR", 900.0),
              ("*CAMERA_FOV", 0.785398), ("*CAMERA_TDIST", 100.0), "}", "}"]
    # An omni light and a target spot whose target block is skipped.
    items += [("*LIGHTOBJECT", "{"), ("*NODE_NAME", Q("Omni01")), ("*LIGHT_TYPE", W("Omni"))]
    items += tm_block("Omni01", rot_z(0, (30.0, -30.0, 60.0)))
    items += [("*LIGHT_SHADOWS", W("Off")), ("*LIGHT_USELIGHT", 1), ("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", 0.0),
              ("*LIGHT_COLOR", 1.0, 0.9, 0.8), ("*LIGHT_INTENS", 1.0), ("*LIGHT_ATTNSTART", 80.0),
              ("*LIGHT_ATTNEND", 200.0), "}", "}"]
    items += [("*LIGHTOBJECT", "{"), ("*NODE_NAME", Q("Spot01")), ("*LIGHT_TYPE", W("Target"))]
    items += tm_block("Spot01", [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (-40.0, 0.0, 80.0)])
    items += tm_block("Spot01.Target", rot_z(0, (0.0, 0.0, 0.0)), skipped=True)
    items += [("*LIGHT_USELIGHT", 1), ("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*LIGHT_COLOR", 0.5, 0.5, 1.0),
              ("*LIGHT_INTENS", 1.0), ("*LIGHT_HOTSPOT", 30.0), ("*LIGHT_FALLOFF", 45.0), "}", "}"]
    return items


def compact_scene():
    """The compact list form: after "*VERBOSE 0" a list key carries a count and all its entries."""
    return [("*VERBOSE", 0), ("*GEOMOBJECT", "{"), ("*NODE_NAME", Q("Tri")),
            *tm_block("Tri", rot_z(0, (0.0, 0.0, 0.0))),
            ("*MESH", "{"), ("*MESH_NUMVERTEX", 3), ("*MESH_NUMFACES", 1),
            ("*MESH_VERTEX", 3, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0), "}", "}"]


def animated_scene():
    """Transform, visibility, camera and light animation in every form of key line."""
    tcb = (0.1, 0.2, 0.3, 0.0, 0.0)  # tension, continuity, bias: kept, unused; no easing
    items = [("*SCENE", "{"), ("*SCENE_FIRSTFRAME", 0), ("*SCENE_LASTFRAME", 10), ("*SCENE_FRAMESPEED", 30),
             ("*SCENE_TICKSPERFRAME", 160), "}"]
    # Moves along x, ping-pong after its keys; turn and scale come from its matrix.
    items += [("*GEOMOBJECT", "{"), ("*NODE_NAME", Q("Mover"))] + tm_block("Mover", rot_z(90, (1.0, 2.0, 3.0), 2.0))
    items += [("*TM_ANIMATION", "{"), ("*NODE_NAME", Q("Mover")), ("*CONTROL_POS_TCB", "{"),
              ("*CONTROL_TCB_POS_KEY", 0, 0.0, 0.0, 0.0) + tcb, ("*CONTROL_TCB_POS_KEY", 160, 10.0, 0.0, 0.0) + tcb,
              ("*CONTROL_OUT_OF_RANGE", 1, 4), "}", "}", "}"]
    # Turns a quarter about z and grows from 1 to 3 on a Bezier curve; fades out.
    items += [("*GEOMOBJECT", "{"), ("*NODE_NAME", Q("Spinner"))] + tm_block("Spinner", rot_z(0, (0.0, 0.0, 0.0)))
    items += [("*TM_ANIMATION", "{"), ("*NODE_NAME", Q("Spinner")), ("*CONTROL_ROT_TCB", "{"),
              ("*CONTROL_TCB_ROT_KEY", 0, 0.0, 0.0, 1.0, 0.0) + tcb,
              ("*CONTROL_TCB_ROT_KEY", 160, 0.0, 0.0, 1.0, math.pi / 2) + tcb, "}",
              ("*CONTROL_SCALE_BEZIER", "{"),
              ("*CONTROL_BEZIER_SCALE_KEY", 0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0),
              ("*CONTROL_BEZIER_SCALE_KEY", 160, 3.0, 3.0, 3.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0),
              "}", "}"]
    items += [("*NODE_VISIBILITY_TRACK", "{"), ("*CONTROL_FLOAT_LINEAR", "{"), ("*CONTROL_FLOAT_KEY", 0, 1.0),
              ("*CONTROL_FLOAT_KEY", 160, 0.0), "}", "}", "}"]
    # The animation of a node that isn't there: read and dropped, the node before keeps its own.
    items += [("*TM_ANIMATION", "{"), ("*NODE_NAME", Q("Nobody")), ("*CONTROL_POS_TRACK", "{"),
              ("*CONTROL_POS_SAMPLE", 0, 99.0, 99.0, 99.0), "}", "}"]
    # A camera's field of view and near range, a light's colour and attenuation end.
    items += [("*CAMERAOBJECT", "{"), ("*NODE_NAME", Q("Cam")), ("*CAMERA_TYPE", W("Free"))]
    items += tm_block("Cam", rot_z(0, (0.0, -50.0, 0.0)))
    items += [("*CAMERA_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*CAMERA_FOV", 0.5), "}", ("*CAMERA_ANIMATION", "{")]
    for t, fov, near in ((0.0, 0.5, 1.0), (160.0, 1.0, 3.0)):
        items += [("*CAMERA_SETTINGS", "{"), ("*TIMEVALUE", t), ("*CAMERA_FOV", fov), ("*CAMERA_NEAR", near), "}"]
    items += ["}", "}"]
    items += [("*LIGHTOBJECT", "{"), ("*NODE_NAME", Q("Lamp")), ("*LIGHT_TYPE", W("Omni"))]
    items += tm_block("Lamp", rot_z(0, (0.0, 0.0, 40.0)))
    items += [("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*LIGHT_COLOR", 1.0, 1.0, 1.0), "}", ("*LIGHT_ANIMATION", "{")]
    for t, rgb, end in ((0.0, (1.0, 0.0, 0.0), 100.0), (160.0, (0.0, 0.0, 1.0), 300.0)):
        items += [("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", t), ("*LIGHT_COLOR",) + rgb, ("*LIGHT_ATTNEND", end), "}"]
    items += ["}"]
    # A light's target is not animated.
    items += [("*TM_ANIMATION", "{"), ("*NODE_NAME", Q("Lamp.Target")),
              Skipped([("*CONTROL_POS_TRACK", "{"), ("*CONTROL_POS_SAMPLE", 0, 7.0, 7.0, 7.0), "}", "}"]), "}"]
    # Counted key lists: a count, then that many lines without their key.
    items += [("*VERBOSE", 0), ("*GEOMOBJECT", "{"), ("*NODE_NAME", Q("Counted"))]
    items += tm_block("Counted", rot_z(0, (0.0, 0.0, 0.0)))
    items += [("*TM_ANIMATION", "{"), ("*NODE_NAME", Q("Counted")), ("*CONTROL_POS_TRACK", "{"),
              ("*CONTROL_POS_SAMPLE", 2, 0, 1.0, 1.0, 1.0, 160, 3.0, 3.0, 3.0), "}", "}", "}"]
    return items


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, items in (("scene", scene()), ("compact", compact_scene()), ("animated", animated_scene())):
        text, bas = write_text(items), write_bas(items)
        open(os.path.join(out, name + ".ase"), "wb").write(text)
        open(os.path.join(out, name + ".bas"), "wb").write(bas)
    text = write_text(scene())
    # gzip content under the plain name, and a file found only with ".gz" added
    open(os.path.join(out, "zipped.ase"), "wb").write(gzip.compress(text))
    open(os.path.join(out, "onlygz.ase.gz"), "wb").write(gzip.compress(text))
    open(os.path.join(out, "onlygz.bas.gz"), "wb").write(gzip.compress(write_bas(scene())))


if __name__ == "__main__":
    main()
