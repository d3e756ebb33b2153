#!/usr/bin/env python3
"""Writes the scenes of the drawing tests of the effects that the world makes from named nodes: a
"Sun" light (its lens flare), in plain view and behind a wall; a box named "StarGlow" (stars along
its outline); a ball glow object; an "Electric" helper aimed at a box, a "Lightning" helper above a
box, a "Tornado" helper and a box named "Plasma". The camera is the mesh scenes' free camera (on the -y side
looking along +y, make_mesh_scenes.py). Every object's scene, name, position and shape go into
node_scenes.txt for the tests to project:
    SCENE NAME x y z box HALF TURN      a box turned TURN degrees about z
    SCENE NAME x y z point              a light or effect object
    SCENE NAME x y z helper Xx Xy Xz Yx Yy Yz Zx Zy Zz    a helper and its axes
Usage: make_fx_node_scenes.py OUTDIR"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scene3d"))
sys.path.insert(0, HERE)
import make_ase_fixtures as fx  # noqa: E402
from make_fx_scenes import IDENTITY, camera, effect  # noqa: E402
from make_mesh_scenes import box  # noqa: E402

SUN = (60.0, 200.0, 40.0)
# On the line from the camera (0, -300, 0) to the sun, well before it.
WALL = (24.0, -100.0, 16.0)


def light(name, pos):
    items = [("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q(name)), ("*LIGHT_TYPE", fx.W("Omni"))]
    items += fx.tm_block(name, IDENTITY + [pos])
    items += [("*LIGHT_USELIGHT", 1), ("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*LIGHT_COLOR", 1.0, 1.0, 1.0),
              "}", "}"]
    return items


def helper(name, axes, pos):
    items = [("*HELPEROBJECT", "{"), ("*NODE_NAME", fx.Q(name))]
    return items + fx.tm_block(name, list(axes) + [pos]) + ["}"]


# Helper axes (x, y, z) aiming the node's z axis along world +x, and straight down.
ALONG_X = ((0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0))
DOWN = ((1.0, 0.0, 0.0), (0.0, -1.0, 0.0), (0.0, 0.0, -1.0))

# scene: [(kind, name, position, extra)]: kind "box" (extra: half size, turn, colour), "light",
# "helper" (extra: axes), "effect" (extra: creating key, parameter items)
SCENES = {
    "sun": [("light", "Sun01", SUN, None)],
    "sun_hidden": [("light", "Sun01", SUN, None), ("box", "Wall", WALL, (30.0, 0.0, (0.0, 0.0, 1.0)))],
    "starglow": [("box", "StarGlow01", (0.0, 0.0, 0.0), (40.0, 30.0, (0.0, 0.0, 0.6)))],
    "ballglow": [("effect", "Ball01", (-60.0, 0.0, 30.0),
                  ("*BALLGLOW", [("*RADIUS", 20.0), ("*BALLGLOW_COLOUR", 0.0, 1.0, 0.0), ("*BALLGLOW_OPACITY", 1.0),
                                 ("*BALLGLOW_FLICKER", 0.0)]))],
    # An arc from the helper along +x to the box's face at x = 60.
    "electric": [("helper", "Electric01", (-80.0, 0.0, 0.0), ALONG_X),
                 ("box", "Target", (80.0, 0.0, 0.0), (20.0, 0.0, (0.0, 0.0, 0.6)))],
    # Strikes from the helper down to the top of the box at z = -30.
    "lightning": [("helper", "Lightning01", (0.0, 100.0, 80.0), DOWN),
                  ("box", "Ground", (0.0, 100.0, -60.0), (30.0, 0.0, (0.0, 0.0, 0.6)))],
    "tornado": [("helper", "Tornado01", (0.0, 100.0, -60.0), IDENTITY)],
    "plasma": [("box", "Plasma01", (0.0, 0.0, 0.0), (8.0, 0.0, (0.2, 0.2, 0.2)))],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "node_scenes.txt"), "w") as numbers:
        for name, objects in SCENES.items():
            items = [("*3DSMAX_ASCIIEXPORT", 200), ("*SCENE", "{"), ("*SCENE_FILENAME", fx.Q(name + ".max")), "}"]
            items += camera()
            for kind, obj, pos, extra in objects:
                where = "%s %s %g %g %g" % (name, obj, *pos)
                if kind == "box":
                    half, turn, colour = extra
                    items += box(obj, pos, half, turn, colour)
                    numbers.write("%s box %g %g\n" % (where, half, turn))
                    continue
                if kind == "helper":
                    items += helper(obj, extra, pos)
                    numbers.write("%s helper %s\n" % (where, " ".join("%g" % v for axis in extra for v in axis)))
                    continue
                items += light(obj, pos) if kind == "light" else effect(extra[0], obj, pos, extra[1])
                numbers.write("%s point\n" % where)
            with open(os.path.join(out, name + ".ase"), "wb") as f:
                f.write(fx.write_text(items))


if __name__ == "__main__":
    main()
