#!/usr/bin/env python3
"""Reads an LZW archive stream as the data export writes it and unpacks every entry with gzip.

Usage: lzw_archive.py ARCHIVE OUTDIR

Each entry is a 32-byte header (two magic words, two user words, a 16-byte name), the entry's data
in the Unix compress program's LZW code stream without compress's own 3-byte header, and a 20-byte
trailer (data bytes, input bytes, byte sum of the data, two magic words); an entry of an empty input
is its header alone. The trailer's counts and sum are recomputed here, the data is unpacked by
`gzip -d` after compress's header (maxbits 13, block mode) is put in front, and written to
OUTDIR/NAME. Prints one line per entry: "NAME DATA_BYTES INPUT_BYTES"; exits 1 on any mismatch.
"""
import os
import struct
import subprocess
import sys

HEADER_MAGIC = (0x0FF0AA55, 0x6BB6A55A)
TRAILER_MAGIC = (0xF00F55AA, 0xB66B5AA5)
COMPRESS_HEADER = bytes([0x1F, 0x9D, 0x80 | 13])


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def find_trailer(data, start):
    """The trailer whose data count reaches back exactly to `start`, or None."""
    tail = struct.pack("<II", *TRAILER_MAGIC)
    at = data.find(tail, start)
    while at != -1:
        trailer = at - 12
        if trailer >= start:
            count = struct.unpack_from("<I", data, trailer)[0]
            if count == trailer - start:
                return trailer
        at = data.find(tail, at + 1)
    return None


def main():
    archive, outdir = sys.argv[1], sys.argv[2]
    data = open(archive, "rb").read()
    os.makedirs(outdir, exist_ok=True)
    at = 0
    while at < len(data):
        if len(data) - at < 32:
            fail(f"a short header at {at}")
        m1, m2, _, _ = struct.unpack_from("<IIII", data, at)
        if (m1, m2) != HEADER_MAGIC:
            fail(f"no header magic at {at}")
        name = data[at + 16:at + 32].split(b"\0")[0].decode("ascii")
        if data[at + 16 + len(name):at + 32].strip(b"\0"):
            fail(f"{name}: bytes after the name's end")
        start = at + 32
        following = struct.unpack_from("<II", data, start) if len(data) - start >= 8 else None
        if start == len(data) or following == HEADER_MAGIC:
            print(f"{name} 0 0")  # an empty input: the header alone
            at = start
            continue
        trailer = find_trailer(data, start)
        if trailer is None:
            fail(f"{name}: no trailer")
        count, inputs, total, t1, t2 = struct.unpack_from("<IIIII", data, trailer)
        coded = data[start:trailer]
        if (t1, t2) != TRAILER_MAGIC or count != len(coded) or total != sum(coded) & 0xFFFFFFFF:
            fail(f"{name}: trailer {count} {total:#x} does not match {len(coded)} {sum(coded) & 0xFFFFFFFF:#x}")
        unpacked = subprocess.run(["gzip", "-dc"], input=COMPRESS_HEADER + coded, capture_output=True)
        if unpacked.returncode != 0:
            fail(f"{name}: gzip: {unpacked.stderr.decode(errors='replace')}")
        if len(unpacked.stdout) != inputs:
            fail(f"{name}: {len(unpacked.stdout)} bytes unpacked, the trailer says {inputs}")
        with open(os.path.join(outdir, name), "wb") as out:
            out.write(unpacked.stdout)
        print(f"{name} {count} {inputs}")
        at = trailer + 20


if __name__ == "__main__":
    main()
