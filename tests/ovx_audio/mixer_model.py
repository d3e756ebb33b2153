#!/usr/bin/env python3
"""A plain model of the sample mixer's arithmetic: 16 voices, each running a list of entries
(sample, pitch index, volume, duration) with linear interpolation in single precision, a fade
over each entry's last 32 samples, repeats, and saturating sums. The sound tests compare the
mixer's output with this model's over seeded random sounds."""
import struct

_f = struct.Struct("<f")


def f32(x):
    return _f.unpack(_f.pack(x))[0]


def trunc_i32(v):
    if v != v:
        return 0
    if v >= 2147483648.0:
        return 2147483647
    if v <= -2147483648.0:
        return -2147483648
    return int(v)


def sat_add(a, b):
    return max(-2147483648, min(2147483647, a + b))


STEPS = [f32(2.0 ** ((p - 12) / 12.0)) for p in range(25)]


class Channel:
    def __init__(self, image=b"", entries=0, gain=1.0):
        self.image = image
        self.next = entries
        self.state = "fetch"
        self.voice_gain = gain
        self.sample = None
        self.read = 0
        self.count = 0
        self.dur = 0
        self.phase = 0.0
        self.step = 1.0
        self.note_gain = 0.0
        self.fade = 1.0
        self.src_left = 0

    def at(self, i):
        if i >= self.count:
            return 0.0
        return float(self.sample[i])

    def fetch(self):
        img = self.image
        if self.next + 8 > len(img):
            self.state = "idle"
            return
        w0, w1 = struct.unpack_from("<II", img, self.next)
        if w0 == 0:
            self.state = "idle"
            return
        self.next += 8
        self.phase = 0.0
        self.dur = (w0 & 0x1FFFFFF) * 32
        self.step = STEPS[min(w0 >> 25, 24)]
        self.fade = 1.0
        off = w1 & 0x1FFFFFF
        self.state = "rest"
        if off == 0 or off + 4 > len(img):
            return
        count = (struct.unpack_from("<I", img, off)[0] & ~1) // 2
        if off + 4 + 2 * count > len(img):
            return
        self.sample = struct.unpack_from("<%dh" % count, img, off + 4)
        self.count = count
        self.read = 0
        self.note_gain = f32(f32(self.voice_gain * float(w1 >> 25)) / 128.0)
        self.src_left = int(f32(float(count) / self.step))
        self.state = "play"

    def resample(self, out, at, n, write):
        i = self.read
        cur, nxt = self.at(i), self.at(i + 1)
        ph = 0.0
        g = self.note_gain
        step = self.step
        for k in range(n):
            v = trunc_i32(f32(f32(cur + f32(ph * f32(nxt - cur))) * g))
            out[at + k] = v if write else sat_add(out[at + k], v)
            if step <= 1.0:
                ph = f32(ph + step)
                if ph >= 1.0:
                    ph = f32(ph - 1.0)
                    i += 1
                    cur, nxt = nxt, self.at(i + 1)
            else:
                i += 1
                ph = f32(ph + f32(step - 1.0))
                if ph >= 1.0:
                    ph = f32(ph - 1.0)
                    i += 1
                cur, nxt = self.at(i), self.at(i + 1)

    def run(self, out, count, write):
        done = 0
        produced = False
        while done < count:
            s = self.state
            if s == "idle":
                if produced and write:
                    for k in range(done, count):
                        out[k] = 0
                return produced
            if s == "fetch":
                self.fetch()
            elif s == "rest":
                n = min(self.dur, count - done)
                if write:
                    for k in range(done, done + n):
                        out[k] = 0
                self.dur -= n
                done += n
                if self.dur == 0:
                    self.state = "fetch"
            elif s == "play":
                if self.dur <= 32:
                    self.state = "fade"
                    continue
                n = min(self.dur - 32, count - done, self.src_left)
                if n > 0:
                    self.resample(out, done, n, write)
                    produced = True
                    self.read += int(f32(float(n) * self.step))
                    self.src_left -= n
                    self.dur -= n
                    done += n
                if self.src_left == 0:
                    self.state = "rest"
            elif s == "fade":
                while done < count and self.dur > 0:
                    if self.read >= self.count:
                        self.state = "rest"
                        break
                    cur, nxt = self.at(self.read), self.at(self.read + 1)
                    mix = f32(f32(f32(1.0 - self.phase) * cur) + f32(self.phase * nxt))
                    v = trunc_i32(f32(f32(mix * self.note_gain) * self.fade))
                    out[done] = v if write else sat_add(out[done], v)
                    produced = True
                    self.fade = f32(self.fade - 1.0 / 32)
                    self.phase = f32(self.phase + self.step)
                    if self.phase >= 2.0:
                        self.phase = f32(self.phase - 2.0)
                        self.read += 2
                    elif self.phase >= 1.0:
                        self.phase = f32(self.phase - 1.0)
                        self.read += 1
                    self.dur -= 1
                    done += 1
                if self.state == "fade" and self.dur == 0:
                    self.state = "fetch"
        return produced


class Mixer:
    """Sounds started at once on free voices (no stealing, no exclusivity): enough for the sums."""

    def __init__(self):
        self.voices = [None] * 16  # dict(handle, entries, gain, repeats, several, first, channel)
        self.silent = 0
        self.ended = []

    def play(self, image, block, repeat, gain, handle):
        n = struct.unpack_from("<I", image, block)[0]
        free = [i for i in range(16) if self.voices[i] is None][:n]
        for c, slot in enumerate(free):
            entries = block + struct.unpack_from("<I", image, block + 4 + 4 * c)[0]
            self.voices[slot] = dict(handle=handle, entries=entries, gain=f32(gain), image=image,
                                     repeats=repeat if c == 0 else 0, callback=c == 0, several=n > 1, first=n > 1 and c == 0,
                                     channel=Channel(image, entries, f32(gain)))

    def finish(self, i):
        if self.voices[i]["callback"]:
            self.ended.append(self.voices[i]["handle"])
        self.voices[i] = None

    def fill(self, buffer, limit=2):
        """Fills `buffer` (a list) in place; the result as the mixer gives it (1 or 0)."""
        out = buffer
        count = len(buffer)
        for i in range(16):
            v = self.voices[i]
            if v is None or v["channel"].state != "idle":
                continue
            if v["repeats"] != 0:
                for j in range(i, 16):
                    w = self.voices[j]
                    if w is not None and w["handle"] == v["handle"]:
                        w["channel"] = Channel(w["image"], w["entries"], w["gain"])
                v["repeats"] -= 1
            elif not v["several"]:
                self.finish(i)
            elif v["first"]:
                h = v["handle"]
                for j in range(i, 16):
                    if self.voices[j] is not None and self.voices[j]["handle"] == h:
                        self.finish(j)
        produced = False
        for v in self.voices:
            if v is not None and v["channel"].state != "idle":
                if v["channel"].run(out, count, not produced):
                    produced = True
        if produced:
            self.silent = 0
            return 1
        if self.silent >= limit and limit >= 0:
            return 0  # not cleared (resting channels have written their zeros)
        for k in range(count):
            out[k] = 0
        self.silent = min(self.silent + 1, 2147483646)
        return 1
