#!/usr/bin/env python3
"""Seed corpus of the ASE text and .bas harnesses: the scene fixtures in the form the harness reads
(text or bas, the first argument), and small files at the edges of the block and name rules."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scene3d"))
import make_ase_fixtures as fx  # noqa: E402

form, out = sys.argv[1], sys.argv[2]
write = fx.write_text if form == "text" else fx.write_bas
seeds = {
    "scene": fx.scene(),
    "compact": fx.compact_scene(),
    "animated": fx.animated_scene(),
    "stray_brace": ["}", ("*GEOMOBJECT", "{"), ("*NODE_NAME", fx.Q("A")), "}"],
    "no_name": [("*GEOMOBJECT", "{"), ("*NODE_TM", "{")],
    "light_target": [("*LIGHTOBJECT", "{"), ("*NODE_NAME", fx.Q("L")),
                     *fx.tm_block("L.Target", fx.rot_z(0, (0.0, 0.0, 0.0)), skipped=True), "}"],
}
for name, items in seeds.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(write(items))
