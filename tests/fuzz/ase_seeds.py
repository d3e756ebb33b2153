#!/usr/bin/env python3
"""Seed corpus of the ASE text and .bas harnesses: the scene fixtures in the form the harness reads
(text or bas, the first argument), small files at the edges of the block and name rules, and files
whose array counts repeat."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine3d"))
import make_deformer_scenes as deformers  # noqa: E402
import make_load_scenes as loads  # noqa: E402

form, out = sys.argv[1], sys.argv[2]


def mesh_keys(verbose):
    """One object with every mesh key, its lists in the verbose or the compact form."""
    def lst(key, entries):
        if verbose:
            return [(key, i) + e for i, e in enumerate(entries)]
        return [(key, len(entries)) + tuple(x for e in entries for x in e)]
    corners = [(0.0, 0.0, 1.0)] * 3
    items = [("*VERBOSE", 1 if verbose else 0), ("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("M")),
             ("*WIREFRAME_COLOR", 1.0, 0.5, 0.0), ("*MESH", "{"), ("*MESH_NUMVERTEX", 4), ("*MESH_NUMFACES", 2)]
    items += lst("*MESH_VERTEX", [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)])
    if verbose:
        items += [fx.Face(0, 0, 1, 2, 1, 1, 0, [1, 2], 0), fx.Face(1, 0, 2, 3, 0, 1, 1, [], 1)]
    else:
        items += [("*MESH_FACE", 2, 0, 1, 2, 1, 1, 0, 0, 0, 2, 3, 0, 1, 1, 1)]
    items += [("*MESH_NUMTVERTEX", 3)] + lst("*MESH_TVERT", [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)])
    items += lst("*MESH_TFACE", [(0, 1, 2), (0, 2, 1)])
    items += [("*MESH_NUMCVERTEX", 2)] + lst("*MESH_VERTCOL", [(1.0, 0.0, 0.0, 1.0), (0.0, 1.0, 0.0, 1.0)])
    items += [("*MESH_NUMCVFACES", 2.0)] + lst("*MESH_CFACE", [(0, 1, 0), (1, 1, 0)])
    if verbose:
        for f in range(2):
            items += [("*MESH_FACENORMAL", f, 0.0, 0.0, 1.0)] + [("*MESH_VERTEXNORMAL", f) + c for c in corners]
    else:
        items += [("*MESH_FACENORMAL", 2, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0)]
        items += [("*MESH_VERTEXNORMAL", 2) + tuple(x for c in corners * 2 for x in c)]
    items += [("*MESH_FACEMAP", 1), ("*MESH_FACEMAPVERT", 0, 1, 0), ("*MESH_TOPOLOGY", 1),
              ("*MESH_ANIMATION", "{"), ("*MESH", "{"), ("*TIMEVALUE", 0.0), ("*MESH_NUMVERTEX", 1), "}", "}",
              "}", "}"]
    return items


write = fx.write_text if form == "text" else fx.write_bas
seeds = {
    "scene": fx.scene(),
    "compact": fx.compact_scene(),
    "animated": fx.animated_scene(),
    "materials": [("*MATERIAL_LIST", "{"), ("*MATERIAL_COUNT", 1), ("*MATERIAL", 0, "{"),
                  ("*MATERIAL_NAME", fx.Q("m")), ("*MATERIAL_DIFFUSE", 0.5, 0.5, 0.5), ("*MATERIAL_SHINE", 0.25),
                  ("*MAP_DIFFUSE", "{"), ("*MAP_NAME", fx.Q("pair")), ("*MAP_CLASS", fx.Q("RGB Multiply")),
                  ("*MAP_GENERIC", "{"), ("*MAP_CLASS", fx.Q("Bitmap")), ("*BITMAP", fx.Q("a.ifl")),
                  ("*BITMAP_FILTER", fx.W("Pyramidal")), "}",
                  ("*MAP_GENERIC", "{"), ("*MAP_CLASS", fx.Q("Bitmap")), ("*UVW_U_TILING", 2.0),
                  ("*BITMAP_ENABLE_CROP", 1), ("*BITMAP_CROPW", 0.5), ("*MAP_ANIMATION", "{"),
                  ("*UVW_ANGLE_TRACK", "{"), ("*CONTROL_FLOAT_TCB", "{"),
                  ("*CONTROL_TCB_FLOAT_KEY", 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0), "}", "}", "}", "}", "}",
                  ("*NUMSUBMTLS", 1), ("*SUBMATERIAL", 0, "{"), ("*MATERIAL_NAME", fx.Q("s")), "}", "}", "}",
                  ("*SCENE_ENVMAP", "{"), ("*MAP_CLASS", fx.Q("Bitmap")), "}",
                  ("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("G")), ("*MESH", "{"), ("*MESH_NUMVERTEX", 3),
                  ("*MESH_NUMFACES", 1), ("*MESH_VERTEX_LIST", "{"), ("*MESH_VERTEX", 0, 0.0, 0.0, 0.0),
                  ("*MESH_VERTEX", 1, 1.0, 0.0, 0.0), ("*MESH_VERTEX", 2, 0.0, 1.0, 0.0), "}",
                  ("*MESH_FACE_LIST", "{"), fx.Face(0, 0, 1, 2, 1, 1, 1, [1], 3), "}", "}",
                  ("*MATERIAL_REF", 0), "}"],
    "stray_brace": ["}", ("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("A")), "}"],
    "no_name": [("*GEOMOBJECT", "{"), ("*NODE_TM", "{")],
    "mesh_keys": mesh_keys(verbose=True),
    "mesh_keys_compact": mesh_keys(verbose=False),
    "skin": deformers.skin_scene(),
    "morph": deformers.morph_scene(),
    "shape_bone": [("*SHAPEOBJECT", "{"), ("*NODE_NAME", fx.Q("S")), ("*SHAPE_LINECOUNT", 1), ("*SHAPE_LINE", 0, "{"),
                   ("*SHAPE_CLOSED",), ("*SHAPE_VERTEXCOUNT", 2), ("*SHAPE_VERTEX_KNOT", 0, 1.0, 2.0, 3.0),
                   ("*SHAPE_VERTEX_INTERP", 1, 4.0, 5.0, 6.0), "}", ("*PROP_CASTSHADOW", 1), ("*PROP_RECVSHADOW", 1),
                   ("*USERDATA", fx.Q("billboard")), "}",
                   ("*BONEOBJECT", "{"), ("*NODE_NAME", fx.Q("B")), ("*USERDATA", fx.Q("tag")), "}"],
    "light_target": [("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q("L")),
                     *fx.tm_block("L.Target", fx.rot_z(0, (0.0, 0.0, 0.0)), skipped=True), "}"],
    "effects": [("*FIREWORKS", "{"), ("*NODE_NAME", fx.Q("F")), ("*RADIUS", 30.0), ("*FIREWORKS_FTYPE", 4),
                ("*FIREWORKS_START_COLOUR", 1.0, 0.5, 0.0), ("*FIREWORKS_FINISH_COLOUR", 0.0, 0.0, 1.0),
                ("*FIREWORKS_SPREAD", 10.0), ("*FIREWORKS_PARTICLE_SIZE", 2.0), ("*FIREWORKS_GRAVITY", 9.8),
                ("*FIREWORKS_NUM_EFFECTORS", 1), ("*FIREWORKS_EFFECTORS", 1, fx.W("Wind01")),
                ("*RADIUS_TRACK", "{"), ("*CONTROL_FLOAT_LINEAR", "{"), ("*CONTROL_FLOAT_KEY", 0, 30.0),
                ("*CONTROL_FLOAT_KEY", 4800, 60.0), "}", "}", "}",
                ("*FIREWORKS", "{"), ("*NODE_NAME", fx.Q("Ring")), ("*FIREWORKS_FTYPE", 3), "}"],
    # The effects the world makes from names, and the ball glow's keys.
    "named_effects": [("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q("Sun01")), ("*LIGHT_TYPE", fx.W("Omni")), "}",
                      *fx.box_object("StarGlow01", fx.rot_z(30, (0.0, 0.0, 0.0), 20.0)),
                      *fx.box_object("Plasma01", fx.rot_z(0, (0.0, 80.0, 0.0), 5.0)),
                      *fx.box_object("Glass", fx.rot_z(0, (0.0, 80.0, 0.0), 40.0), parent="Plasma01"),
                      ("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Electric01")),
                      *fx.tm_block("Electric01", [(0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (-80.0, 0.0, 0.0)]), "}",
                      ("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Lightning01")), "}",
                      ("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Tornado01")), "}",
                      ("*BALLGLOW", "{"), ("*NODE_NAME", fx.Q("Ball")), ("*RADIUS", 20.0),
                      ("*BALLGLOW_OPACITY", 0.5), ("*BALLGLOW_COLOUR", 0.0, 1.0, 0.0), ("*BALLGLOW_FLICKER", 0.3), "}"],
    "wind_flame": [("*WIND_EFFECTOR", "{"), ("*NODE_NAME", fx.Q("Wind01")), ("*RADIUS", 50.0),
                   ("*WIND_EFFECTOR_WIND_X", 20.0), ("*WIND_EFFECTOR_WIND_Y", -5.0), ("*WIND_EFFECTOR_WIND_Z", 1.0),
                   ("*WIND_EFFECTOR_MIN_SPEED", 0.5), ("*WIND_EFFECTOR_MAX_SPEED", 2.0),
                   ("*WIND_EFFECTOR_MIN_GWAIT", 0.1), ("*WIND_EFFECTOR_MAX_GWAIT", 0.4),
                   ("*WIND_EFFECTOR_MIN_GUST", 5.0), ("*WIND_EFFECTOR_MAX_GUST", 9.0),
                   ("*WIND_EFFECTOR_RANDOM_WIND", 1), "}",
                   ("*FLAME", "{"), ("*NODE_NAME", fx.Q("Torch")), ("*RADIUS", 10.0),
                   ("*FLAME_BASE_COLOUR", 1.0, 0.5, 0.0), ("*FLAME_TIP_COLOUR", 0.2, 0.2, 1.0),
                   ("*FLAME_PARTICLES", 30), ("*FLAME_AGE", 1.5), ("*FLAME_RATE", 0.02),
                   ("*FLAME_PARTICLE_SIZE", 6.0), ("*FLAME_NUM_EFFECTORS", 2),
                   ("*FLAME_EFFECTORS", 2, fx.W("Wind01"), fx.W("Nowhere")), "}",
                   ("*CUSTOMCB", "{"), ("*NODE_NAME", fx.Q("Signal")), ("*CUSTOMCB_NAME", fx.Q("Halfway")), "}"],
    # A comet under a helper, following a shape of the file, copied for a second path, and one with
    # a hostile path count.
    "comet": [("*SHAPEOBJECT", "{"), ("*NODE_NAME", fx.Q("Path01")), ("*SHAPE_LINECOUNT", 1), ("*SHAPE_LINE", 0, "{"),
              ("*SHAPE_VERTEXCOUNT", 3), ("*SHAPE_VERTEX_KNOT", 0, 0.0, 0.0, 0.0),
              ("*SHAPE_VERTEX_INTERP", 1, 10.0, 5.0, 0.0), ("*SHAPE_VERTEX_KNOT", 2, 20.0, 0.0, 5.0), "}",
              ("*USERDATA", fx.W("SIZE=2.5")), "}",
              ("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q("Carrier")), *fx.tm_block("Carrier", fx.rot_z(90, (5.0, 0.0, 0.0), 2.0)), "}",
              ("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet01")), ("*NODE_PARENT", fx.Q("Carrier")), ("*RADIUS", 4.0),
              ("*COMET_CYCLE1_COLOUR", 1.0, 0.5, 0.0), ("*COMET_CYCLE2_COLOUR", 0.0, 0.5, 1.0), ("*COMET_PTYPE", 1),
              ("*COMET_PTIME", 2.0), ("*COMET_PARTICLE_SIZE", 3.0), ("*COMET_PREVERSE", 1), ("*COMET_NUM_PATHS", 2),
              ("*COMET_PATHS", 2, fx.W("Path01"), fx.W("Carrier")), ("*COMET_PTIME", 0.0), "}",
              ("*COMET", "{"), ("*NODE_NAME", fx.Q("Comet02")), ("*COMET_PTIME", -1.0),
              ("*COMET_PATHS", 1000000, fx.W("Path01"), fx.W("Path01"))],
}
for name, items in seeds.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(write(items))
# Files of about 4 KB whose array counts repeat (each count within the bytes after it): what a load
# of one allocates stays a fixed multiple of its size.
for kind in loads.KINDS:
    with open(os.path.join(out, "repeated_counts_" + kind), "wb") as fh:
        fh.write(loads.fitted(kind, write))
