#!/usr/bin/env python3
"""Writes the sample game's 3D scene, die.ase: a red die with white pips in the screen's upper right
corner, seen by a free camera that looks along +y with +z up and lit by an omni lamp above the
camera, turning about the vertical once every 120 frames. Each face shows the picture die_face.png
(written here too, packed into the game's resources): red inside a gold frame. The vertices and
normals are in world space, as ASE files hold them.
Usage: make_die.py OUTDIR"""
import math
import os
import struct
import sys
import zlib

HALF = 15.0                  # half the die's edge
CENTRE = (100.0, 0.0, 60.0)  # where the camera sees the upper right corner of the screen
CAMERA = (0.0, -300.0, 0.0)
LAMP = (-60.0, -400.0, 160.0)
PIP = 2.4                    # half a pip's edge
PIP_LIFT = 0.3               # pips stand this far off their face
FACE_RED = (200, 24, 20)     # the picture's inside
FRAME_GOLD = (235, 190, 50)  # and its frame, FRAME pixels wide of 64
FRAME = 7
FRAMES, TURN_EVERY = 120, 10  # one turn in FRAMES frames, a rotation sample every TURN_EVERY
TICKS_PER_FRAME = 160
# Face normal in the die's own space, and the number it shows (opposite faces add up to 7).
FACES = [((0, -1, 0), 1), ((1, 0, 0), 2), ((0, 0, 1), 3), ((0, 0, -1), 4), ((-1, 0, 0), 5), ((0, 1, 0), 6)]
LAYOUT = {1: [(0, 0)], 2: [(-1, -1), (1, 1)], 3: [(-1, -1), (0, 0), (1, 1)], 4: [(-1, -1), (-1, 1), (1, -1), (1, 1)],
          5: [(-1, -1), (-1, 1), (0, 0), (1, -1), (1, 1)], 6: [(-1, -1), (-1, 0), (-1, 1), (1, -1), (1, 0), (1, 1)]}


def turn():
    """The die's axes: turned 35 degrees about z, then tipped 30 degrees about x toward the camera."""
    a, b = math.radians(35), math.radians(30)
    rz = [[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]]
    rx = [[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]]
    m = [[sum(rx[i][k] * rz[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return [tuple(m[i][j] for i in range(3)) for j in range(3)]  # columns: the axes in world space


AXES = turn()


def to_world(p):
    return tuple(CENTRE[k] + sum(p[j] * AXES[j][k] for j in range(3)) for k in range(3))


def direction(n):
    return tuple(sum(n[j] * AXES[j][k] for j in range(3)) for k in range(3))


def square(normal, centre, half):
    """A square facing along `normal` (counter-clockwise seen from outside): 4 corners in die space."""
    n = normal
    u = tuple(abs(x) for x in (n[2], n[0], n[1]))  # an axis across the face
    v = (n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0])  # n x u
    return [tuple(centre[k] + su * half * u[k] + sv * half * v[k] for k in range(3))
            for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1))], u, v


def mesh_object(name, quads, colour, parent=None, material=None):
    """quads: (4 corners in die space, normal in die space) each. With a material, every quad shows
    the whole picture. The node's frame is the world's, placed at the die's centre, so that its
    rotation track turns it about the vertical there."""
    vertices, faces, normals = [], [], []
    for corners, n in quads:
        base = len(vertices)
        vertices += [to_world(c) for c in corners]
        for tri in ((0, 1, 2), (0, 2, 3)):
            faces.append(tuple(base + i for i in tri))
            normals.append(direction(n))
    out = ['*GEOMOBJECT {', '\t*NODE_NAME "%s"' % name]
    if parent:
        out.append('\t*NODE_PARENT "%s"' % parent)
    out += ['\t*NODE_TM {', '\t\t*NODE_NAME "%s"' % name]
    out += ['\t\t*TM_ROW0 1 0 0', '\t\t*TM_ROW1 0 1 0', '\t\t*TM_ROW2 0 0 1']
    out += ['\t\t*TM_ROW3 %.6f %.6f %.6f' % CENTRE, '\t}', '\t*MESH {', '\t\t*TIMEVALUE 0',
            '\t\t*MESH_NUMVERTEX %d' % len(vertices), '\t\t*MESH_NUMFACES %d' % len(faces), '\t\t*MESH_VERTEX_LIST {']
    out += ['\t\t\t*MESH_VERTEX %d %.6f %.6f %.6f' % ((i,) + v) for i, v in enumerate(vertices)]
    out += ['\t\t}', '\t\t*MESH_FACE_LIST {']
    out += ['\t\t\t*MESH_FACE %d: A: %d B: %d C: %d AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0' % ((i,) + f)
            for i, f in enumerate(faces)]
    out += ['\t\t}']
    if material is not None:
        # The quad's corners take the picture's corners: (0, 0) at the first, counter-clockwise.
        out += ['\t\t*MESH_NUMTVERTEX 4', '\t\t*MESH_TVERTLIST {']
        out += ['\t\t\t*MESH_TVERT %d %.1f %.1f 0.0' % (i, u, v) for i, (u, v) in enumerate(((0, 0), (1, 0), (1, 1), (0, 1)))]
        out += ['\t\t}', '\t\t*MESH_NUMTVFACES %d' % len(faces), '\t\t*MESH_TFACELIST {']
        out += ['\t\t\t*MESH_TFACE %d %d %d %d' % ((i,) + ((0, 1, 2) if i % 2 == 0 else (0, 2, 3))) for i in range(len(faces))]
        out += ['\t\t}']
    out += ['\t\t*MESH_NORMALS {']
    for i, (f, n) in enumerate(zip(faces, normals)):
        out.append('\t\t\t*MESH_FACENORMAL %d %.6f %.6f %.6f' % ((i,) + n))
        out += ['\t\t\t*MESH_VERTEXNORMAL %d %.6f %.6f %.6f' % ((v,) + n) for v in f]
    out += ['\t\t}', '\t}', '\t*WIREFRAME_COLOR %.3f %.3f %.3f' % colour]
    if material is not None:
        out.append('\t*MATERIAL_REF %d' % material)
    return out + ['}']


def turning(name):
    """The node's rotation track: samples every TURN_EVERY frames, each a further turn about the
    vertical (samples are relative to the one before), a whole turn by the last frame."""
    step = 2 * math.pi * TURN_EVERY / FRAMES
    out = ['*TM_ANIMATION {', '\t*NODE_NAME "%s"' % name, '\t*CONTROL_ROT_TRACK {']
    for k in range(FRAMES // TURN_EVERY + 1):
        out.append('\t\t*CONTROL_ROT_SAMPLE %d 0.0000 0.0000 1.0000 %.6f' % (k * TURN_EVERY * TICKS_PER_FRAME, step if k else 0.0))
    return out + ['\t}', '}']


def material():
    return ['*MATERIAL_LIST {', '\t*MATERIAL_COUNT 1', '\t*MATERIAL 0 {', '\t\t*MATERIAL_NAME "DieFace"',
            '\t\t*MATERIAL_CLASS "Standard"', '\t\t*MATERIAL_AMBIENT 0.6 0.6 0.6', '\t\t*MATERIAL_DIFFUSE 0.8 0.1 0.08',
            '\t\t*MATERIAL_SPECULAR 0.9 0.9 0.9', '\t\t*MATERIAL_SHINE 0.1', '\t\t*MATERIAL_SHINESTRENGTH 0.0',
            '\t\t*MATERIAL_TRANSPARENCY 0.0', '\t\t*MAP_DIFFUSE {', '\t\t\t*MAP_NAME "Face"', '\t\t\t*MAP_CLASS "Bitmap"',
            '\t\t\t*MAP_AMOUNT 1.0', '\t\t\t*BITMAP "textures\\die_face.png"', '\t\t\t*MAP_TYPE Screen',
            '\t\t\t*UVW_U_OFFSET 0.0', '\t\t\t*UVW_V_OFFSET 0.0', '\t\t\t*UVW_U_TILING 1.0', '\t\t\t*UVW_V_TILING 1.0',
            '\t\t\t*UVW_ANGLE 0.0', '\t\t\t*BITMAP_FILTER Pyramidal', '\t\t}', '\t}', '}']


def write_png(path, w, h, pixel):
    """An 8-bit RGB PNG of pixel(x, y)."""
    rows = b"".join(b"\0" + bytes(c for x in range(w) for c in pixel(x, y)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def face_pixel(x, y):
    return FRAME_GOLD if min(x, y, 63 - x, 63 - y) < FRAME else FACE_RED


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    body, pips = [], []
    for n, number in FACES:
        centre = tuple(HALF * x for x in n)
        corners, u, v = square(n, centre, HALF)
        body.append((corners, n))
        lifted = tuple((HALF + PIP_LIFT) * x for x in n)
        for a, b in LAYOUT[number]:
            at = tuple(lifted[k] + a * 0.5 * HALF * u[k] + b * 0.5 * HALF * v[k] for k in range(3))
            pips.append((square(n, at, PIP)[0], n))
    lines = ['*3DSMAX_ASCIIEXPORT 200', '*COMMENT "written by make_die.py"', '*SCENE {',
             '\t*SCENE_FILENAME "die.max"', '\t*SCENE_FIRSTFRAME 0', '\t*SCENE_LASTFRAME %d' % FRAMES,
             '\t*SCENE_FRAMESPEED 30', '\t*SCENE_TICKSPERFRAME %d' % TICKS_PER_FRAME,
             '\t*SCENE_AMBIENT_STATIC 0.2 0.2 0.2', '}']
    lines += material()
    lines += mesh_object("Die", body, (0.85, 0.1, 0.08), material=0)
    lines += turning("Die")
    lines += mesh_object("Pips", pips, (1.0, 1.0, 1.0), parent="Die")
    lines += ['*CAMERAOBJECT {', '\t*NODE_NAME "Camera"', '\t*CAMERA_TYPE Free', '\t*NODE_TM {', '\t\t*NODE_NAME "Camera"',
              '\t\t*TM_ROW0 1 0 0', '\t\t*TM_ROW1 0 0 1', '\t\t*TM_ROW2 0 -1 0', '\t\t*TM_ROW3 %g %g %g' % CAMERA, '\t}',
              '\t*CAMERA_SETTINGS {', '\t\t*TIMEVALUE 0', '\t\t*CAMERA_HITHER 10', '\t\t*CAMERA_YON 2000',
              '\t\t*CAMERA_FOV 0.8', '\t}', '}']
    lines += ['*LIGHTOBJECT {', '\t*NODE_NAME "Lamp"', '\t*LIGHT_TYPE Omni', '\t*NODE_TM {', '\t\t*NODE_NAME "Lamp"',
              '\t\t*TM_ROW0 1 0 0', '\t\t*TM_ROW1 0 1 0', '\t\t*TM_ROW2 0 0 1', '\t\t*TM_ROW3 %g %g %g' % LAMP, '\t}',
              '\t*LIGHT_USELIGHT 1', '\t*LIGHT_SETTINGS {', '\t\t*TIMEVALUE 0', '\t\t*LIGHT_COLOR 1 1 1', '\t}', '}']
    with open(os.path.join(out_dir, "die.ase"), "w") as f:
        f.write("\n".join(lines) + "\n")
    write_png(os.path.join(out_dir, "die_face.png"), 64, 64, face_pixel)


if __name__ == "__main__":
    main()
