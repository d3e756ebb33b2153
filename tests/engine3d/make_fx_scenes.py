#!/usr/bin/env python3
"""Writes the scenes of the effect drawing tests (ASE text): the mesh scenes' free camera (on the -y
side looking along +y, make_mesh_scenes.py) and the effect objects placed in front of it. Each
effect's scene, name and position go into fx_scenes.txt for the tests to project.
Usage: make_fx_scenes.py OUTDIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_mesh_scenes import CAMERA, UPRIGHT, quad  # noqa: E402
IDENTITY = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]


def camera():
    # The camera looks along its -z axis, here world +y; its y axis (up) is world +z.
    rows = [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, -1.0, 0.0), CAMERA["pos"]]
    items = [("*CAMERAOBJECT", "{"), ("*NODE_NAME", fx.Q("Cam")), ("*CAMERA_TYPE", fx.W("Free"))]
    items += fx.tm_block("Cam", rows)
    items += [("*CAMERA_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*CAMERA_HITHER", CAMERA["near"]),
              ("*CAMERA_YON", CAMERA["far"]), ("*CAMERA_FOV", CAMERA["fov"]), "}", "}"]
    return items


def effect(key, name, pos, params):
    items = [(key, "{"), ("*NODE_NAME", fx.Q(name))]
    items += fx.tm_block(name, IDENTITY + [pos])
    items += params + ["}"]
    return items


YELLOW_BALL = [("*RADIUS", 40.0), ("*FIREWORKS_FTYPE", 1), ("*FIREWORKS_START_COLOUR", 1.0, 1.0, 0.0),
               ("*FIREWORKS_FINISH_COLOUR", 1.0, 1.0, 0.0), ("*FIREWORKS_PARTICLE_SIZE", 8.0)]

# scene: [(key, name, position, parameter items)]
SCENES = {
    "fireworks": [("*FIREWORKS", "Burst01", (0.0, 0.0, 20.0), YELLOW_BALL)],
    # A firework just left of the view, so that only its image in the grey mirror across the view
    # (the plane y = 0, as in the mesh scenes' mirror) is seen.
    "fireworks_mirror": [("*FIREWORKS", "Burst01", (-80.0, -200.0, 0.0), YELLOW_BALL)],
    "flame": [("*FLAME", "Torch01", (10.0, 0.0, -20.0),
               [("*FLAME_BASE_COLOUR", 0.0, 0.8, 0.0), ("*FLAME_TIP_COLOUR", 0.0, 0.8, 0.0), ("*FLAME_PARTICLES", 20),
                ("*FLAME_AGE", 1.0), ("*FLAME_RATE", 0.05), ("*FLAME_PARTICLE_SIZE", 6.0)])],
    # A comet in green running along a shape across the view, its puffs 24 units across at the
    # end of their life.
    "comet": [("*SHAPEOBJECT", "Trail01", (0.0, 0.0, 0.0),
               [("*SHAPE_LINECOUNT", 1), ("*SHAPE_LINE", 0, "{"), ("*SHAPE_VERTEXCOUNT", 3),
                ("*SHAPE_VERTEX_KNOT", 0, -60.0, 0.0, -30.0), ("*SHAPE_VERTEX_INTERP", 1, 0.0, 0.0, 20.0),
                ("*SHAPE_VERTEX_KNOT", 2, 60.0, 0.0, -10.0), "}", ("*USERDATA", fx.W("SIZE=12"))]),
              ("*COMET", "Comet01", (0.0, 0.0, 0.0),
               [("*COMET_CYCLE1_COLOUR", 0.0, 1.0, 0.0), ("*COMET_PTIME", 4.0), ("*COMET_PATHS", 1, fx.W("Trail01"))])],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "fx_scenes.txt"), "w") as numbers:
        for name, effects in SCENES.items():
            items = [("*3DSMAX_ASCIIEXPORT", 200), ("*SCENE", "{"), ("*SCENE_FILENAME", fx.Q(name + ".max")), "}"]
            items += camera()
            for e in effects:
                items += effect(*e)
                numbers.write("%s %s %g %g %g\n" % (name, e[1], *e[2]))
            if name.endswith("_mirror"):
                items += quad("ReflectionWall", (0.0, 0.0, 0.0), UPRIGHT, 120.0, 70.0, (0.5, 0.5, 0.5))
            with open(os.path.join(out, name + ".ase"), "wb") as f:
                f.write(fx.write_text(items))


if __name__ == "__main__":
    main()
