#!/usr/bin/env python3
"""Writes the scenes of the mesh drawing tests, each as ASE text and as .bas: boxes and flat
rectangles with flat normals and a node colour, seen by a free camera on the -y side looking along
+y, lit by an omni light. The tests compute where the corners land from the numbers written here
(printed into scenes.txt for them: per scene the lamp's position ("lamp SCENE x y z"), one line per
box with name, centre, half size and turn about z, one per rectangle with its four corners
("quad SCENE/NAME x y z ..."); the embossed wall's pictures ("bump GREY SIZE PER_COLUMN PER_ROW
AMOUNT"), each projector's falloff ("projector SCENE FALLOFF"); then the camera's position, horizontal field of view, near and far distance). The
embossed wall's and the projectors' pictures are written as TGA files in OUTDIR/media.
Usage: make_mesh_scenes.py OUTDIR"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

CAMERA = {"pos": (0.0, -300.0, 0.0), "fov": 0.8, "near": 10.0, "far": 2000.0}
LAMP = (-300.0, -300.0, 0.0)


def mesh_object(name, rows, world, faces, normals, colour, extra=(), in_mesh=()):
    """A mesh node whose vertices and normals are given in world space, as the files hold them;
    `in_mesh` items go at the end of the mesh block, `extra` after it."""
    items = [("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q(name))]
    items += fx.tm_block(name, rows)
    items += [("*MESH", "{"), ("*TIMEVALUE", 0.0), ("*MESH_NUMVERTEX", len(world)), ("*MESH_NUMFACES", len(faces)),
              ("*MESH_VERTEX_LIST", "{")]
    items += [("*MESH_VERTEX", i) + tuple(float(x) for x in v) for i, v in enumerate(world)]
    items += ["}", ("*MESH_FACE_LIST", "{")]
    items += [fx.Face(i, a, b, cc, 1, 1, 0, [1], 0) for i, (a, b, cc) in enumerate(faces)]
    items += ["}", ("*MESH_NORMALS", "{")]
    for i, (tri, n) in enumerate(zip(faces, normals)):
        items += [("*MESH_FACENORMAL", i) + n] + [("*MESH_VERTEXNORMAL", v) + n for v in tri]
    items += ["}"] + list(in_mesh) + ["}"] + list(extra) + [("*WIREFRAME_COLOR",) + tuple(float(x) for x in colour), "}"]
    return items


def box(name, centre, half, turn_deg, colour, extra=()):
    """A box turned about z."""
    c, s = math.cos(math.radians(turn_deg)), math.sin(math.radians(turn_deg))
    axes = [(c, s, 0.0), (-s, c, 0.0), (0.0, 0.0, 1.0)]
    local = [(x, y, z) for z in (-half, half) for y in (-half, half) for x in (-half, half)]
    world = [tuple(centre[k] + x * axes[0][k] + y * axes[1][k] + z * axes[2][k] for k in range(3)) for x, y, z in local]
    quads = [((0, 2, 3, 1), (0, 0, -1)), ((4, 5, 7, 6), (0, 0, 1)), ((0, 1, 5, 4), (0, -1, 0)),
             ((2, 6, 7, 3), (0, 1, 0)), ((0, 4, 6, 2), (-1, 0, 0)), ((1, 3, 7, 5), (1, 0, 0))]
    faces, normals = [], []
    for q, n in quads:
        wn = tuple(float(n[0] * axes[0][k] + n[1] * axes[1][k] + n[2] * axes[2][k]) for k in range(3))
        for tri in ((q[0], q[1], q[2]), (q[0], q[2], q[3])):
            faces.append(tri)
            normals.append(wn)
    rows = axes + [tuple(float(v) for v in centre)]
    return mesh_object(name, rows, world, faces, normals, colour, extra)


def quad_corners(centre, axes, half_x, half_y):
    return [tuple(centre[k] + x * axes[0][k] + y * axes[1][k] for k in range(3))
            for x, y in ((-half_x, -half_y), (half_x, -half_y), (half_x, half_y), (-half_x, half_y))]


def quad(name, centre, axes, half_x, half_y, colour, extra=()):
    """A rectangle in its node's x-y plane, facing the node's z axis (axes: x, y, z)."""
    world = quad_corners(centre, axes, half_x, half_y)
    normal = tuple(float(v) for v in axes[2])
    return mesh_object(name, list(axes) + [tuple(float(v) for v in centre)], world, [(0, 1, 2), (0, 2, 3)],
                       [normal, normal], colour, extra)


def textured_quad(name, centre, axes, half_x, half_y, colour):
    """quad() with texture coordinates (u along the node's x, v along its y, 0 to 1 corner to
    corner) and material 0."""
    items = quad(name, centre, axes, half_x, half_y, colour)
    close = len(items) - 1 - items[::-1].index("}", 2)  # the mesh block's end, before the colour
    tverts = [("*MESH_NUMTVERTEX", 4), ("*MESH_TVERTLIST", "{")]
    tverts += [("*MESH_TVERT", i, u, v, 0.0) for i, (u, v) in enumerate(((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)))]
    tverts += ["}", ("*MESH_NUMTVFACES", 2), ("*MESH_TFACELIST", "{"), ("*MESH_TFACE", 0, 0, 1, 2), ("*MESH_TFACE", 1, 0, 2, 3), "}"]
    return items[:close] + tverts + items[close:-1] + [("*MATERIAL_REF", 0), items[-1]]


def tga(path, width, height, rgb):
    """An uncompressed 24-bit TGA, rows from the top, of colours rgb(column, row) (a number: grey)."""
    def bgr(x, y):
        c = rgb(x, y)
        return (c, c, c) if isinstance(c, int) else (c[2], c[1], c[0])
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0x20))
        f.write(bytes(b for y in range(height) for x in range(width) for b in bgr(x, y)))


# The projectors' picture: 64 x 64 in four quadrants (top left, top right, bottom left, bottom
# right), drawn with nearest filtering.
PROJECTED = ((255, 64, 0), (0, 255, 128), (128, 128, 255), (64, 0, 200))


def projector_lamp(media):
    """A projector map for a lamp: its picture is PROJECTED."""
    return [("*MAP_PROJECTION", "{"), ("*MAP_NAME", fx.Q("Slide")), ("*MAP_CLASS", fx.Q("Bitmap")),
            ("*BITMAP", fx.Q(os.path.join(media, "Slide.tga"))), ("*BITMAP_FILTER", fx.W("None")), "}"]


# The embossed wall's pictures, written as the engine's own media: a plain grey surface and a bump
# picture rising 2 levels a column to the right and 1 a row downward.
BUMP_WALL = {"grey": 150, "ramp": (2, 1), "size": 64, "amount": 20.0}


def bump_material(media):
    def bitmap(slot, name, amount):
        return [(slot, "{"), ("*MAP_NAME", fx.Q(name)), ("*MAP_CLASS", fx.Q("Bitmap")), ("*MAP_AMOUNT", amount),
                ("*BITMAP", fx.Q(os.path.join(media, name + ".tga"))), ("*BITMAP_FILTER", fx.W("SAT")), "}"]
    return ([("*MATERIAL_LIST", "{"), ("*MATERIAL_COUNT", 1), ("*MATERIAL", 0, "{"), ("*MATERIAL_NAME", fx.Q("Embossed")),
             ("*MATERIAL_DIFFUSE", 1.0, 1.0, 1.0)]
            + bitmap("*MAP_DIFFUSE", "Plain", 1.0) + bitmap("*MAP_BUMP", "Ramp", BUMP_WALL["amount"]) + ["}", "}"])


def scene(objects, lamp=LAMP, lamp_type="Omni", head=(), lamp_extra=(), lamp_axes=((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))):
    items = [("*3DSMAX_ASCIIEXPORT", 200), ("*SCENE", "{"), ("*SCENE_FILENAME", fx.Q("boxes.max")),
             ("*SCENE_AMBIENT_STATIC", 0.1, 0.1, 0.1), "}"] + list(head)
    for kind, shape in objects:
        items += {"box": box, "quad": quad, "tquad": textured_quad}[kind](*shape)
    # The camera looks along its -z axis, here world +y; its y axis (up) is world +z.
    cam_rows = [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, -1.0, 0.0), CAMERA["pos"]]
    items += [("*CAMERAOBJECT", "{"), ("*NODE_NAME", fx.Q("Cam")), ("*CAMERA_TYPE", fx.W("Free"))]
    items += fx.tm_block("Cam", cam_rows)
    items += [("*CAMERA_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*CAMERA_HITHER", CAMERA["near"]),
              ("*CAMERA_YON", CAMERA["far"]), ("*CAMERA_FOV", CAMERA["fov"]), "}", "}"]
    items += [("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q("Lamp")), ("*LIGHT_TYPE", fx.W(lamp_type))]
    items += fx.tm_block("Lamp", list(lamp_axes) + [lamp])
    items += [("*LIGHT_USELIGHT", 1), ("*LIGHT_SETTINGS", "{"), ("*TIMEVALUE", 0.0), ("*LIGHT_COLOR", 1.0, 1.0, 1.0)]
    falloff = [item for item in lamp_extra if item[0] == "*LIGHT_FALLOFF"]
    items += falloff + ["}"] + [item for item in lamp_extra if item not in falloff] + ["}"]
    return items


UPRIGHT = ((1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, -1.0, 0.0))  # a wall across the view, facing the camera
FLAT = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))  # a floor facing up
TURN = math.radians(70.0)
TURNED = ((math.cos(TURN), math.sin(TURN), 0.0), (0.0, 0.0, 1.0), (math.sin(TURN), -math.cos(TURN), 0.0))  # UPRIGHT turned 70 degrees about z
SHADOW_LAMP = (150.0, 100.0, 200.0)
SUN = (-150.0, -300.0, 100.0)
CARTOON_LAMP = (-135.0, -264.0, 45.0)

SCENES = {
    # One box turned 45 degrees: two faces toward the camera, the left one toward the lamp.
    "box": ([("box", ("Box", (0.0, 0.0, 0.0), 40.0, 45.0, (0.2, 0.4, 1.0)))], LAMP),
    # White boxes named for cartoon shading: the lamp lies nearly square to the low box's left face, at a
    # slant to its right face, and behind the high box's bottom face: one face in each step.
    "cartoon": ([("box", ("CartoonBox", (0.0, 0.0, 0.0), 40.0, 45.0, (1.0, 1.0, 1.0))),
                 ("box", ("CartoonHigh", (0.0, 0.0, 110.0), 30.0, 0.0, (1.0, 1.0, 1.0)))], CARTOON_LAMP),
    # A near box written before a far one that it partly hides.
    "two_boxes": ([("box", ("Near", (-20.0, -100.0, 0.0), 20.0, 0.0, (0.0, 1.0, 0.0))),
                   ("box", ("Far", (20.0, 100.0, 0.0), 60.0, 0.0, (1.0, 1.0, 0.0)))], LAMP),
    # A grey mirror across the view in the plane y = 0 (through the world origin) and a green box
    # between it and the camera, off to the left so that its image shows beside it.
    "mirror": ([("box", ("Box", (-80.0, -80.0, 0.0), 15.0, 0.0, (0.0, 1.0, 0.0))),
                ("quad", ("ReflectionWall", (0.0, 0.0, 0.0), UPRIGHT, 120.0, 70.0, (0.5, 0.5, 0.5)))], LAMP),
    # A white floor that receives shadows and a yellow box above it that casts one, lit from above
    # and to the right by the lamp.
    "shadow": ([("box", ("Caster", (0.0, 100.0, 0.0), 20.0, 0.0, (1.0, 1.0, 0.0), [("*PROP_CASTSHADOW", 1)])),
                ("quad", ("ShadowFloor", (0.0, 150.0, -50.0), FLAT, 250.0, 250.0, (1.0, 1.0, 1.0)))], SHADOW_LAMP),
    # A square nearly edge-on to the camera, to be turned toward it as a billboard.
    "board": ([("quad", ("Board", (30.0, 50.0, 10.0), TURNED, 40.0, 40.0, (0.0, 1.0, 0.0)))], LAMP),
    # The box of "box" under a directional lamp, for lighting per vertex.
    "sun_box": ([("box", ("Box", (0.0, 0.0, 0.0), 40.0, 45.0, (0.2, 0.4, 1.0)))], SUN, "Directional"),
    # A grey wall that takes projected pictures (it casts shadows), and a lamp in front of it, a
    # little to the right and up, looking at it with the camera's axes: a directional one whose
    # picture spans 100 units (falloff 50), and a spot of 40 degrees.
    "projector_directional": ([("quad", ("SlideWall", (0.0, 0.0, 0.0), UPRIGHT, 100.0, 80.0, (0.4, 0.4, 0.4), [("*PROP_CASTSHADOW", 1)]))],
                              (20.0, -200.0, 10.0), "Directional"),
    "projector_spot": ([("quad", ("SlideWall", (0.0, 0.0, 0.0), UPRIGHT, 100.0, 80.0, (0.4, 0.4, 0.4), [("*PROP_CASTSHADOW", 1)]))],
                       (20.0, -200.0, 10.0), "Target"),
    # A wall across the view with a bump map, lit from the upper left in front of it.
    "bump": ([("tquad", ("BumpWall", (0.0, 0.0, 0.0), UPRIGHT, 100.0, 80.0, (1.0, 1.0, 1.0)))], (-200.0, -250.0, 150.0)),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    media = os.path.join(out, "media")
    os.makedirs(media, exist_ok=True)
    size, (du, dv) = BUMP_WALL["size"], BUMP_WALL["ramp"]
    tga(os.path.join(media, "Plain.tga"), size, size, lambda x, y: BUMP_WALL["grey"])
    tga(os.path.join(media, "Ramp.tga"), size, size, lambda x, y: du * x + dv * y)
    tga(os.path.join(media, "Slide.tga"), 64, 64, lambda x, y: PROJECTED[(y >= 32) * 2 + (x >= 32)])
    with open(os.path.join(out, "scenes.txt"), "w") as numbers:
        for name, (objects, lamp, *lamp_type) in SCENES.items():
            head = bump_material(media) if name == "bump" else ()
            extra = {}
            if name.startswith("projector"):
                falloff = 50.0 if name.endswith("directional") else 40.0
                extra = {"lamp_extra": [("*LIGHT_FALLOFF", falloff)] + projector_lamp(media), "lamp_axes": UPRIGHT}
                numbers.write("projector %s %g\n" % (name, falloff))
            items = scene(objects, lamp, *lamp_type, head=head, **extra)
            with open(os.path.join(out, name + ".ase"), "wb") as f:
                f.write(fx.write_text(items))
            with open(os.path.join(out, name + ".bas"), "wb") as f:
                f.write(fx.write_bas(items))
            numbers.write("lamp %s %g %g %g\n" % (name, *lamp))
            for kind, b in objects:
                if kind == "box":
                    numbers.write("%s %s %g %g %g %g %g\n" % (name, b[0], *b[1], b[2], b[3]))
                else:
                    corners = quad_corners(b[1], b[2], b[3], b[4])
                    numbers.write("quad %s/%s %s\n" % (name, b[0], " ".join("%g %g %g" % c for c in corners)))
        numbers.write("bump %g %d %d %d %g\n" % (BUMP_WALL["grey"], BUMP_WALL["size"], du, dv, BUMP_WALL["amount"]))
        numbers.write("camera %g %g %g %g %g %g\n" % (*CAMERA["pos"], CAMERA["fov"], CAMERA["near"], CAMERA["far"]))


if __name__ == "__main__":
    main()
