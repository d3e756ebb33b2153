#!/usr/bin/env python3
"""Writes the sample game's 3D scene, die.ase: a red die with white pips in the screen's upper right
corner, seen by a free camera that looks along +y with +z up and lit by an omni lamp above the
camera. The vertices and normals are in world space, as ASE files hold them.
Usage: make_die.py OUTDIR"""
import math
import os
import sys

HALF = 15.0                  # half the die's edge
CENTRE = (100.0, 0.0, 60.0)  # where the camera sees the upper right corner of the screen
CAMERA = (0.0, -300.0, 0.0)
LAMP = (-60.0, -400.0, 160.0)
PIP = 2.4                    # half a pip's edge
PIP_LIFT = 0.3               # pips stand this far off their face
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


def mesh_object(name, quads, colour, parent=None):
    """quads: (4 corners in die space, normal in die space) each."""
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
    out += ['\t\t*TM_ROW%d %.6f %.6f %.6f' % ((k,) + AXES[k]) for k in range(3)]
    out += ['\t\t*TM_ROW3 %.6f %.6f %.6f' % CENTRE, '\t}', '\t*MESH {', '\t\t*TIMEVALUE 0',
            '\t\t*MESH_NUMVERTEX %d' % len(vertices), '\t\t*MESH_NUMFACES %d' % len(faces), '\t\t*MESH_VERTEX_LIST {']
    out += ['\t\t\t*MESH_VERTEX %d %.6f %.6f %.6f' % ((i,) + v) for i, v in enumerate(vertices)]
    out += ['\t\t}', '\t\t*MESH_FACE_LIST {']
    out += ['\t\t\t*MESH_FACE %d: A: %d B: %d C: %d AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0' % ((i,) + f)
            for i, f in enumerate(faces)]
    out += ['\t\t}', '\t\t*MESH_NORMALS {']
    for i, (f, n) in enumerate(zip(faces, normals)):
        out.append('\t\t\t*MESH_FACENORMAL %d %.6f %.6f %.6f' % ((i,) + n))
        out += ['\t\t\t*MESH_VERTEXNORMAL %d %.6f %.6f %.6f' % ((v,) + n) for v in f]
    out += ['\t\t}', '\t}', '\t*WIREFRAME_COLOR %.3f %.3f %.3f' % colour, '}']
    return out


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
             '\t*SCENE_FILENAME "die.max"', '\t*SCENE_AMBIENT_STATIC 0.2 0.2 0.2', '}']
    lines += mesh_object("Die", body, (0.85, 0.1, 0.08))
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


if __name__ == "__main__":
    main()
