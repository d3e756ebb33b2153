#!/usr/bin/env python3
"""Makes the sample game's attract movie with ffmpeg into the folder given as argument:

  attract.mpg   an MPEG-1 video stream (B pictures, two seconds at 25 frames a second) that the game
                shows in a loop while the machine stands idle
  attract.rgb   ffmpeg's own decode of it, rgb24 frame after frame (the integer IDCT, full-range
                BT.601 with the chroma of each 2 x 2 block, as the host shows YV12 pictures), for tests
  attract.txt   "frames-per-second frames width height"
"""
import os
import subprocess
import sys

WIDTH, HEIGHT, FPS, FRAMES = 192, 144, 25, 50

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
mpg = os.path.join(out, "attract.mpg")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


source = "mandelbrot=size=%dx%d:rate=%d:start_scale=2.5:end_scale=0.02,hue=H=t*2" % (WIDTH, HEIGHT, FPS)
ffmpeg("-f", "lavfi", "-i", source, "-frames:v", str(FRAMES), "-c:v", "mpeg1video", "-q:v", "4", "-g", "12",
       "-bf", "2", "-f", "mpeg1video", mpg)
ffmpeg("-idct", "int", "-i", mpg, "-vf", "scale=in_range=full:flags=neighbor+accurate_rnd,format=rgb24",
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", os.path.join(out, "attract.rgb"))
with open(os.path.join(out, "attract.txt"), "w") as fh:
    fh.write("%d %d %d %d\n" % (FPS, FRAMES, WIDTH, HEIGHT))
