#!/usr/bin/env python3
"""Writes the sample game's reel strips as C, from the reels of its resource manifest, so that the
game's table of which symbol lies where on each reel is the one the resource file was packed from.

    gen_reel_strips.py MANIFEST.json OUT.h

Symbol images are named SYM_<NAME>; the header names them as the enum constants SYM_<NAME> that the
including file declares."""
import json
import sys

manifest = json.load(open(sys.argv[1]))
reels = manifest["reels"]
strips = [[s if isinstance(s, str) else s["name"] for s in r["symbols"]] for r in reels]
visible = {r.get("visible", 1) for r in reels}
if len({len(s) for s in strips}) != 1 or len(visible) != 1:
    sys.exit("gen_reel_strips: the sample game's reels must be alike")
with open(sys.argv[2], "w") as out:
    out.write("/* Written by gen_reel_strips.py from the resource manifest: each reel's symbols in strip order. */\n")
    out.write("enum { REELS = %d, REEL_SYMBOLS = %d, REEL_VISIBLE = %d };\n" % (len(strips), len(strips[0]), visible.pop()))
    out.write("static const unsigned char kReelStrips[REELS][REEL_SYMBOLS] = {\n")
    for s in strips:
        out.write("    {%s},\n" % ", ".join(s))
    out.write("};\n")
