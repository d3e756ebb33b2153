#!/usr/bin/env python3
"""Writes the scene files of the load tests, each as ASE text and as .bas:

- scene: a small whole scene (boxes, a helper, a camera, two lights, a material, a skin's bone
  matrices) that loads, as a scene and as one object;
- packed.ase: scene.ase compressed by Python's gzip module;
- one file per kind of array count, about 4 KB each, whose count keys repeat: every count is as
  large as the bytes after it allow (a name of FILLER characters ends the file), so that each one
  alone is one a file of that size could fill, and all of them together ask for far more entries
  than the file has bytes; and files of objects that allocate more than their text (flames,
  cameras, lights, a comet's copies);
- three_comets.ase: one comet whose paths key names three paths;
- files whose objects spend the load's budget (lights with their markers, or a comet's copies with
  their user data), at the top level and inside a group, then a cheap node "Tail" and the scene's
  last frame (77): left_out.txt ("NAME OBJECTS") names them with how many objects of the spending
  kind each writes.

The test reads sizes.txt ("NAME FORM BYTES") to know which files to load.
Usage: make_load_scenes.py OUTDIR"""
import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

TARGET = 4096  # bytes of each file of repeated counts
FILLER = 1800  # characters of the name that ends it
COUNT = 1700   # each count: fewer entries than bytes follow it


def loose_skin():
    """Bone matrices after every object: the skin they make is still current at the end of the file,
    which is what reading the file as one object gives."""
    rows = (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0)
    return [("*MESH_BONE_ANIMATION", "{"), ("*MESH_BONE_COUNT", 2), ("*TIMEVALUE", 0.0), ("*MESH_BONE_LIST", "{"),
            ("*MESH_BONE", fx.Q("Bone01")) + rows, ("*MESH_BONE", fx.Q("Bone02")) + rows, "}", "}"]


def whole_scene():
    items = [("*MATERIAL_LIST", "{"), ("*MATERIAL_COUNT", 1), ("*MATERIAL", 0, "{"), ("*MATERIAL_NAME", fx.Q("Red")),
             ("*MATERIAL_DIFFUSE", 1.0, 0.0, 0.0), "}", "}"]
    return fx.scene() + items + loose_skin()


def object_with(name, mesh_items):
    return [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q(name)), *fx.tm_block(name, fx.rot_z(0, (0.0, 0.0, 0.0)))] + mesh_items + ["}"]


def filler():
    return [("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("F" * FILLER)), "}"]


# Each kind: the items of its file with `n` repeats.
KINDS = {
    # one mesh, its face, texture vertex and colour vertex counts again and again
    "faces": lambda n: object_with("Faces", [("*MESH", "{")] + [("*MESH_NUMFACES", COUNT)] * n + ["}"]),
    "tvertices": lambda n: object_with("TVerts", [("*MESH", "{")] + [("*MESH_NUMTVERTEX", COUNT)] * n + ["}"]),
    "cvertices": lambda n: object_with("CVerts", [("*MESH", "{")] + [("*MESH_NUMCVERTEX", COUNT)] * n + ["}"]),
    # a mesh after a mesh, each with its own count
    "meshes": lambda n: object_with("Meshes", [x for _ in range(n) for x in (("*MESH", "{"), ("*MESH_NUMFACES", COUNT), "}")]),
    # a vertex far past the end of each mesh's list
    "vertex_index": lambda n: object_with(
        "Far", [x for _ in range(n) for x in (("*MESH", "{"), ("*MESH_VERTEX", 65535, 1.0, 2.0, 3.0), "}")]),
    # a morpher after a morpher on one mesh, each with its channel count
    "morph_channels": lambda n: object_with(
        "Morphs", [("*MESH", "{"), "}"] + [x for _ in range(n) for x in (("*MORPHER_INFO",), ("*MORPHER_CHANNEL_COUNT", COUNT))]),
    # one morpher, the point count of channel after channel
    "morph_points": lambda n: object_with(
        "Points", [("*MESH", "{"), "}", ("*MORPHER_INFO",), ("*MORPHER_CHANNEL_COUNT", 400)]
        + [x for i in range(n) for x in (("*MORPHER_CHANNEL", i % 400), ("*MORPHER_CHANNEL_POINT_COUNT", COUNT))]),
    # objects that allocate more than their text: effects with the largest particle and effector
    # counts, cameras and lights (each with its marker mesh), one after another
    "flames": lambda n: [x for _ in range(n) for x in (
        ("*FLAME", "{"), ("*FLAME_PARTICLES", 4096), ("*FLAME_NUM_EFFECTORS", 256), "}")],
    "cameras": lambda n: [x for _ in range(n) for x in (("*CAMERAOBJECT", "{"), "}")],
    "lights": lambda n: [x for _ in range(n) for x in (("*LIGHTOBJECT", "{"), "}")],
    # a comet with user data, and its paths key again and again: each further name a copy of the
    # comet with its user data
    "comet_paths": lambda n: [("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet"))]
    + [("*USERDATA", fx.W("U%03d=" % i + "u" * 400)) for i in range(COMET_USERDATA)]
    + [("*COMET_PATHS", 256) + tuple(fx.W("p") for _ in range(256))] * n + ["}"],
}

# The comet's file is larger: its copies grow with the square of its size.
TARGETS = {"comet_paths": 8 * TARGET}
ALL_OBJECTS = {"cameras", "lights"}
COMET_USERDATA = 40


def fitted(kind, write):
    """The file of `kind` with as many repeats as keep it within its target size."""
    target = TARGETS.get(kind, TARGET)
    n = 1
    while len(write(KINDS[kind](n + 1) + filler())) <= target:
        n += 1
    return write(KINDS[kind](n) + filler())


def packed(kind, write):
    """The file of `kind` with as many repeats as fit TARGET bytes, nothing else: for objects whose
    keys take no count, so that the file is all objects."""
    n = 1
    while len(write(KINDS[kind](n + 1))) <= TARGET:
        n += 1
    return write(KINDS[kind](n))


def three_comets():
    """One comet whose paths key names three paths: three comets."""
    return [("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet")), ("*USERDATA", fx.W("SIZE=12")),
            ("*COMET_PATHS", 3, fx.W("PathA"), fx.W("PathB"), fx.W("PathC")), "}"]


LAST_FRAME = 77
SPENT_LIGHTS = 100
SPENT_PATH_KEYS, SPENT_PATHS = 5, 200  # a comet's paths keys, each naming its own path first


def spending(kind):
    """Objects that spend the budget, and how many objects of their kind they write."""
    if kind == "lights":
        return [x for i in range(SPENT_LIGHTS) for x in (("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q("L%d" % i)), "}")], SPENT_LIGHTS
    paths = [("*COMET_PATHS", SPENT_PATHS) + tuple(fx.W("Path%04d%012d" % (k, i)) for i in range(SPENT_PATHS))
             for k in range(SPENT_PATH_KEYS)]
    return ([("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet"))]
            + [("*USERDATA", fx.W("U%03d=" % i + "u" * 400)) for i in range(COMET_USERDATA)]
            + paths + ["}"]), 1 + SPENT_PATH_KEYS * (SPENT_PATHS - 1)


def left_out(kind, grouped):
    objects, count = spending(kind)
    tail = [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("Tail")), "}"]
    if grouped:  # the group's name would be a token of its own, which the binary form lacks
        items = [("*GROUP", "{"), ("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Group")), "}"] + objects + tail + ["}"]
    else:
        items = objects + tail
    return items + [("*SCENE_LASTFRAME", LAST_FRAME)], count


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sizes = []
    files = {"scene": (fx.write_text(whole_scene()), fx.write_bas(whole_scene()))}
    for kind in KINDS:
        make = packed if kind in ALL_OBJECTS else fitted
        files[kind] = (make(kind, fx.write_text), make(kind, fx.write_bas))
    for name, (text, bas) in files.items():
        for form, data in ((".ase", text), (".bas", bas)):
            open(os.path.join(out, name + form), "wb").write(data)
            sizes.append("%s %s %d" % (name, form, len(data)))
    open(os.path.join(out, "three_comets.ase"), "wb").write(fx.write_text(three_comets()))
    open(os.path.join(out, "packed.ase"), "wb").write(gzip.compress(files["scene"][0], mtime=0))
    open(os.path.join(out, "sizes.txt"), "w").write("\n".join(sizes) + "\n")
    rows = []
    for kind in ("lights", "comets"):
        for grouped in (False, True):
            items, count = left_out(kind, grouped)
            name = "left_out_%s_%s" % (kind, "in_group" if grouped else "top")
            for form, write in ((".ase", fx.write_text), (".bas", fx.write_bas)):
                open(os.path.join(out, name + form), "wb").write(write(items))
                rows.append("%s%s %d" % (name, form, count))
    open(os.path.join(out, "left_out.txt"), "w").write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
