#!/usr/bin/env python3
"""Writes the sound tests' fixtures into the folder given as argument:
- mixer_cases.txt with mixer_N.img / mixer_N.out: seeded random sample-list sounds and the mixer
  model's output for a run of fills;
- WAV files (16-bit PCM by Python's wave module; IMA ADPCM by ffmpeg) and ffmpeg's decodes;
- MIDI files, a small SoundFont of synthesised tones, and fluidsynth's renders of the files with it."""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sound_writers import (chunk, midi_file, note, periodic_sample, sample_list_image, soundfont, tempo_event,
                           tick_times)
from mixer_model import Mixer, f32

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


SENTINEL = 0x5A5A5A5A

# ---- Mixer cases ----


def random_sample(rng):
    n = rng.choice([1, 2, 3, 17, 100, 400, 1500])
    kind = rng.random()
    if kind < 0.3:
        return [rng.choice([-32768, 32767, -32767, 0]) for _ in range(n)]
    return [rng.randint(-32768, 32767) for _ in range(n)]


def mixer_cases():
    lines = []
    for case in range(40):
        rng = random.Random(1000 + case)
        samples = [random_sample(rng) for _ in range(rng.randint(1, 4))]
        sounds = []
        channels_left = 16
        for _ in range(rng.randint(1, 4)):
            nch = min(rng.randint(1, 4), channels_left)
            if nch == 0:
                break
            channels_left -= nch
            chans = []
            for _ in range(nch):
                entries = []
                for _ in range(rng.randint(1, 5)):
                    sample = None if rng.random() < 0.15 else rng.randrange(len(samples))
                    entries.append((rng.randint(1, 30), rng.randint(0, 24), sample, rng.randint(0, 127)))
                chans.append(entries)
            sounds.append(chans)
        # One image holding every sound's block, samples shared.
        image = bytearray(16)
        blocks = []
        for chans in sounds:
            img, head = sample_list_image(chans, samples, head_at=0)
            # Rebase: the writer places samples after the lists relative to the block start;
            # the block starts at len(image), so its sample offsets shift by that much.
            base = len(image)
            rebased = bytearray(img)
            count = struct.unpack_from("<I", img, 0)[0]
            for c in range(count):
                lst = struct.unpack_from("<I", img, 4 + 4 * c)[0]
                at = lst
                while True:
                    w0, w1 = struct.unpack_from("<II", img, at)
                    if w0 == 0:
                        break
                    if w1 & 0x1FFFFFF:
                        struct.pack_into("<I", rebased, at + 4, w1 + base)
                    at += 8
            blocks.append(base)
            image += rebased
        image = bytes(image)
        model = Mixer()
        plays = []
        for i, b in enumerate(blocks):
            repeat = rng.choice([0, 0, 1, 2])
            gain = rng.choice([1.0, 0.5, 1.75, 3.0, f32(rng.uniform(0.1, 4.0))])
            model.play(image, b, repeat, gain, i + 2)
            plays.append((b, repeat, struct.unpack("<I", struct.pack("<f", gain))[0]))
        fills = [rng.choice([1, 7, 32, 33, 100, 716, 1000]) for _ in range(rng.randint(5, 40))] + [716] * 6
        expected = []
        for count in fills:
            buf = [SENTINEL] * count
            model.fill(buf)
            expected += buf
        write("mixer_%d.img" % case, image)
        write("mixer_%d.out" % case, struct.pack("<%di" % len(expected), *expected))
        lines.append("case %d %d" % (case, len(plays)))
        lines += ["play %d %d %d" % p for p in plays]
        lines.append("fills " + " ".join(map(str, fills)))
        lines.append("ended " + " ".join(map(str, model.ended)))
    write("mixer_cases.txt", ("\n".join(lines) + "\n").encode())

# ---- WAV files ----


def wav_files():
    rng = random.Random(7)
    tone = [int(12000 * math.sin(2 * math.pi * 440 * i / 21484) + rng.randint(-2000, 2000)) for i in range(21484 // 2)]
    tone[100:104] = [32767, -32768, 32767, -32768]
    for name, rate in (("pcm_21484.wav", 21484), ("pcm_44100.wav", 44100)):
        with wave.open(os.path.join(out, name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<%dh" % len(tone), *tone))
    write("pcm_21484.raw", struct.pack("<%dh" % len(tone), *tone))
    with wave.open(os.path.join(out, "stereo.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(21484)
        w.writeframes(b"\0" * 400)
    with wave.open(os.path.join(out, "pcm8.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(21484)
        w.writeframes(b"\x80" * 400)
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg:
        run = lambda *a: subprocess.run([ffmpeg, "-loglevel", "error", "-y", *a], check=True)
        run("-i", os.path.join(out, "pcm_21484.wav"), "-c:a", "adpcm_ima_wav", "-fflags", "+bitexact",
            "-flags:a", "+bitexact", "-map_metadata", "-1", os.path.join(out, "adpcm.wav"))
        run("-i", os.path.join(out, "adpcm.wav"), "-f", "s16le", "-c:a", "pcm_s16le", os.path.join(out, "adpcm_ffmpeg.raw"))
        ref = ima_reference(os.path.join(out, "adpcm.wav"))
        write("adpcm_reference.raw", struct.pack("<%dh" % len(ref), *ref))
        # ffmpeg writes a LIST chunk of metadata before the data (after the fact chunk for ADPCM).
        run("-i", os.path.join(out, "pcm_21484.wav"), "-metadata", "title=ZV5 test tone", "-c:a", "pcm_s16le",
            os.path.join(out, "pcm_list_ffmpeg.wav"))
        run("-i", os.path.join(out, "pcm_21484.wav"), "-metadata", "title=ZV5 test tone", "-c:a", "adpcm_ima_wav",
            os.path.join(out, "adpcm_list_ffmpeg.wav"))
        ref = ima_reference(os.path.join(out, "adpcm_list_ffmpeg.wav"))
        write("adpcm_list_reference.raw", struct.pack("<%dh" % len(ref), *ref))
    # Python's wave module's file with chunks inserted by hand after the format: a LIST of odd size
    # (padded to even) and a chunk of a kind nobody reads.
    plain = open(os.path.join(out, "pcm_21484.wav"), "rb").read()
    extra = chunk(b"LIST", b"INFO" + b"ICMT" + struct.pack("<I", 5) + b"tone!") + chunk(b"zv5x", b"\1\2\3")
    body = plain[8:36] + extra + plain[36:]
    write("pcm_list_python.wav", b"RIFF" + struct.pack("<I", len(body)) + body)

IMA_STEP = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97,
            107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724,
            796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026,
            4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500,
            20350, 22385, 24623, 27086, 29794, 32767]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8] * 2


def ima_reference(path):
    """The IMA ADPCM reference decoder (differences summed from shifted steps), chunk by chunk."""
    d = open(path, "rb").read()
    at, fmt, data, count = 12, None, None, None
    while at + 8 <= len(d):
        cid, size = d[at:at + 4], struct.unpack_from("<I", d, at + 4)[0]
        body = d[at + 8:at + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"fact":
            count = struct.unpack_from("<I", body)[0]
        elif cid == b"data":
            data = body
        at += 8 + size + (size & 1)
    block, per_block = struct.unpack_from("<H", fmt, 12)[0], struct.unpack_from("<H", fmt, 18)[0]
    out = []
    for b in range(0, len(data), block):
        blk = data[b:b + block]
        pred, index = struct.unpack_from("<h", blk)[0], blk[2]
        out.append(pred)
        for k in range(per_block - 1):
            code = (blk[4 + k // 2] >> (4 * (k & 1))) & 15
            step = IMA_STEP[index]
            diff = step >> 3
            if code & 1:
                diff += step >> 2
            if code & 2:
                diff += step >> 1
            if code & 4:
                diff += step
            pred = max(-32768, min(32767, pred - diff if code & 8 else pred + diff))
            index = max(0, min(88, index + IMA_INDEX[code]))
            out.append(pred)
    return out[:count]


# ---- MIDI, SoundFont, fluidsynth ----

SYNTH_RATE = 96000
GM_BANK = "/usr/share/sounds/sf2/TimGM6mb.sf2"
GM_NOTES = [(16, 60), (48, 67), (73, 72), (71, 55), (19, 48)]


def synth_files():
    period = 100  # 441 Hz at 44100: tuned as key 69 with a -4 cent correction
    data, loop = periodic_sample(period, 60)
    attack = int(round(1200 * math.log2(0.1)))  # 100 ms
    bank = soundfont(
        [dict(name=b"tone", data=data, rate=44100, root=69, correction=-4, loop=loop)],
        [dict(name=b"tone", zones=[[("attackVolEnv", attack), ("sampleModes", 1), ("sampleID", 0)]]),
         dict(name=b"pluck", zones=[[("sampleModes", 1), ("sampleID", 0)]]),
         dict(name=b"high", zones=[[("keyRange", (60, 72)), ("sampleModes", 1), ("sampleID", 0)]]),
         dict(name=b"soft", zones=[[("velRange", (0, 10)), ("sampleModes", 1), ("sampleID", 0)]])],
        [dict(name=b"tone", bank=0, program=0, zones=[[("instrument", 0)]]),
         dict(name=b"pluck", bank=0, program=1, zones=[[("instrument", 1)]]),
         dict(name=b"high", bank=0, program=2, zones=[[("instrument", 2)]]),
         dict(name=b"drums", bank=128, program=0, zones=[[("instrument", 1)]]),
         dict(name=b"soft", bank=0, program=3, zones=[[("instrument", 3)]])])
    write("tones.sf2", bank)
    # A quarter-second decay to sustains of 960, 1440 and 600 centibels (programs 0, 1, 2).
    fades = [960, 1440, 600]
    write("fade.sf2", soundfont(
        [dict(name=b"tone", data=data, rate=44100, root=69, correction=-4, loop=loop)],
        [dict(name=b"fade%d" % cb, zones=[[("decayVolEnv", -2400), ("sustainVolEnv", cb), ("sampleModes", 1),
                                           ("sampleID", 0)]]) for cb in fades],
        [dict(name=b"fade%d" % cb, bank=0, program=i, zones=[[("instrument", i)]]) for i, cb in enumerate(fades)]))
    notes = []
    # Attack, sustain and release of one long note, then shorter ones at other keys.
    notes.append((0, 576, 69))
    notes.append((864, 480, 60))
    notes.append((1536, 384, 76))
    ev = [(0, 0xC0, (0,))]
    for t, length, key in notes:
        ev += note(t, length, key)
    write("tones.mid", midi_file([ev]))
    write("tones_no_running_status.mid", midi_file([ev], running_status=False))
    # Short notes on the pluck under tempo changes (a conductor track, format 1).
    tempos = [(0, 400000), (960, 250000), (1920, 800000)]
    pluck = [(0, 0xC0, (1,))]
    ticks = list(range(0, 2880, 240))
    for i, t in enumerate(ticks):
        pluck += note(t, 120, 60 + (i % 5) * 2)
    write("tempo.mid", midi_file([[tempo_event(t, us) for t, us in tempos], pluck]))
    times = tick_times(tempos, 480, ticks)
    write("tempo_onsets.txt", ("\n".join("%.6f" % t for t in times) + "\n").encode())
    # Sustained notes on General MIDI programs (organ, strings, flute, clarinet), one at a time.
    gm = []
    for i, (program, key) in enumerate(GM_NOTES):
        gm += [(i * 960, 0xC0, (program,))] + note(i * 960 + 10, 720, key, 127)
    write("gm.mid", midi_file([gm]))
    fluidsynth = shutil.which("fluidsynth")
    if fluidsynth and os.path.exists(GM_BANK):
        subprocess.run([fluidsynth, "-ni", "-g", "1", "-R", "0", "-C", "0", "-r", str(SYNTH_RATE), "-F",
                        os.path.join(out, "gm_fluidsynth.raw"), "-T", "raw", "-O", "s16", GM_BANK,
                        os.path.join(out, "gm.mid")], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if fluidsynth:
        for name in ("tones", "tempo"):
            subprocess.run([fluidsynth, "-ni", "-g", "1", "-R", "0", "-C", "0", "-r", str(SYNTH_RATE), "-F",
                            os.path.join(out, name + "_fluidsynth.raw"), "-T", "raw", "-O", "s16",
                            os.path.join(out, "tones.sf2"), os.path.join(out, name + ".mid")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


mixer_cases()
wav_files()
synth_files()
write("stamp", b"")
