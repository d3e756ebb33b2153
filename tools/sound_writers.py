#!/usr/bin/env python3
"""Writers of the sound files the sample game, the sound tests, fuzz seeds and benchmarks use: standard MIDI files,
SoundFont 2 banks, mono WAV files and the mixer's sample-list images. Written from the published
file formats; nothing here is copied from elsewhere."""
import math
import struct

# ---- Standard MIDI files ----------------------------------------------------------------------


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi_track(events, running_status=True):
    """events: list of (absolute tick, status byte, data bytes); meta events as (tick, 0xFF, type, data)."""
    out = bytearray()
    last_tick = 0
    running = None
    for ev in sorted(events, key=lambda e: e[0]):
        tick, status = ev[0], ev[1]
        out += vlq(tick - last_tick)
        last_tick = tick
        if status == 0xFF:
            mtype, data = ev[2], ev[3]
            out += bytes([0xFF, mtype]) + vlq(len(data)) + data
        else:
            data = ev[2]
            if not (running_status and status == running):
                out.append(status)
            running = status
            out += bytes(data)
    out += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(out)) + bytes(out)


def midi_file(tracks, division=480, fmt=None, running_status=True):
    fmt = (0 if len(tracks) == 1 else 1) if fmt is None else fmt
    body = b"".join(midi_track(t, running_status) for t in tracks)
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + body


def tempo_event(tick, us_per_quarter):
    return (tick, 0xFF, 0x51, struct.pack(">I", us_per_quarter)[1:])


def note(tick, length, key, velocity=127, channel=0, off_as_zero_velocity=True):
    on = (tick, 0x90 | channel, (key, velocity))
    off = (tick + length, 0x90 | channel, (key, 0)) if off_as_zero_velocity else (tick + length, 0x80 | channel, (key, 64))
    return [on, off]


def tick_times(tempo_map, division, ticks):
    """Seconds at each tick for tempo_map [(tick, us per quarter)], starting at 500000."""
    changes = sorted(tempo_map)
    out = []
    for t in ticks:
        sec, last_tick, tempo = 0.0, 0, 500000
        for ct, us in changes:
            if ct >= t:
                break
            sec += (ct - last_tick) * tempo / 1e6 / division
            last_tick, tempo = ct, us
        out.append(sec + (t - last_tick) * tempo / 1e6 / division)
    return out

# ---- SoundFont 2 ------------------------------------------------------------------------------

GEN = dict(startAddrsOffset=0, endAddrsOffset=1, modEnvToPitch=7, delayModEnv=25, attackModEnv=26, holdModEnv=27,
           decayModEnv=28, sustainModEnv=29, releaseModEnv=30, delayVolEnv=33, attackVolEnv=34, holdVolEnv=35,
           decayVolEnv=36, sustainVolEnv=37, releaseVolEnv=38, instrument=41, keyRange=43, velRange=44,
           initialAttenuation=48, coarseTune=51, fineTune=52, sampleID=53, sampleModes=54, overridingRootKey=58)


def chunk(cid, data):
    pad = b"\0" if len(data) & 1 else b""
    return cid + struct.pack("<I", len(data)) + data + pad


def list_chunk(ltype, chunks):
    return chunk(b"LIST", ltype + b"".join(chunks))


def gen_records(gens):
    """gens: list of (name, value) or (name, (lo, hi)); keyRange/velRange first as the format wants."""
    order = {"keyRange": 0, "velRange": 1}
    gens = sorted(gens, key=lambda g: order.get(g[0], 2 if g[0] not in ("instrument", "sampleID") else 3))
    out = b""
    for name, value in gens:
        if isinstance(value, tuple):
            out += struct.pack("<HBB", GEN[name], value[0], value[1])
        else:
            out += struct.pack("<Hh", GEN[name], value)
    return out


def soundfont(samples, instruments, presets, name=b"ZV5 test bank"):
    """samples: list of dict(name, data (list of int), rate, root, correction, loop (start, end) relative);
    instruments: list of dict(name, zones: list of gen lists; sampleID by index);
    presets: list of dict(name, bank, program, zones: list of gen lists; instrument by index)."""
    smpl = b""
    shdr = b""
    pos = 0
    for s in samples:
        data = list(s["data"])
        start = pos
        end = pos + len(data)
        ls, le = s.get("loop", (0, 0))
        smpl += struct.pack("<%dh" % len(data), *data) + b"\0\0" * 46
        shdr += struct.pack("<20sIIIIIBbHH", s["name"], start, end, start + ls, start + le, s.get("rate", 44100),
                            s.get("root", 60), s.get("correction", 0), 0, 1)
        pos = end + 46
    shdr += struct.pack("<20sIIIIIBbHH", b"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0)

    def zones_block(items, head_fmt, head_args, link_gen):
        heads, bags, gens = b"", b"", b""
        nbag, ngen = 0, 0
        for it in items:
            heads += struct.pack(head_fmt, *head_args(it), nbag)
            for z in it["zones"]:
                bags += struct.pack("<HH", ngen, 0)
                nbag += 1
                rec = gen_records(z)
                gens += rec
                ngen += len(rec) // 4
        return heads, bags + struct.pack("<HH", ngen, 0), gens + struct.pack("<Hh", 0, 0), nbag

    inst, ibag, igen, nibag = zones_block(instruments, "<20sH", lambda i: (i["name"],), "sampleID")
    inst += struct.pack("<20sH", b"EOI", nibag)
    phdr, pbag, pgen, npbag = zones_block(presets, "<20sHHH", lambda p: (p["name"], p["program"], p["bank"]),
                                          "instrument")
    # phdr records carry three more words after the bag index
    recs = [phdr[i:i + 26] for i in range(0, len(phdr), 26)]
    phdr = b"".join(r + struct.pack("<III", 0, 0, 0) for r in recs)
    phdr += struct.pack("<20sHHHIII", b"EOP", 0, 0, npbag, 0, 0, 0)
    mod_terminal = b"\0" * 10
    info = list_chunk(b"INFO", [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"),
                                chunk(b"INAM", name + b"\0")])
    sdta = list_chunk(b"sdta", [chunk(b"smpl", smpl)])
    pdta = list_chunk(b"pdta", [chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", mod_terminal),
                                chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
                                chunk(b"imod", mod_terminal), chunk(b"igen", igen), chunk(b"shdr", shdr)])
    body = b"sfbk" + info + sdta + pdta
    return b"RIFF" + struct.pack("<I", len(body)) + body


def periodic_sample(period, periods, amplitude=16000, harmonic=0.3, loop_periods=10):
    """A tone of whole periods with the loop over its last `loop_periods` periods, plus 8 continuing
    samples after the loop's end as the format asks."""
    n = period * periods
    data = [int(round(amplitude * (math.sin(2 * math.pi * i / period) + harmonic * math.sin(4 * math.pi * i / period))
                      / (1 + harmonic))) for i in range(n + 8)]
    return data, (n - period * loop_periods, n)

# ---- WAV files --------------------------------------------------------------------------------


def wav_pcm16(samples, rate):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


IMA_STEPS = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88,
             97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658,
             724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
             4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818,
             18500, 20350, 22385, 24623, 27086, 29794, 32767]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8]


def ima_encode_block(samples, index):
    """One IMA ADPCM block: the first sample and step index as its head, then 4-bit codes (low nibble
    first) for the rest. Returns (block bytes, the step index after it)."""
    predictor = samples[0]
    head = struct.pack("<hBB", predictor, index, 0)
    codes = []
    for s in samples[1:]:
        step = IMA_STEPS[index]
        diff = s - predictor
        code = 8 if diff < 0 else 0
        diff = abs(diff)
        # The decoder's reconstruction, bit by bit, as it will add it up.
        rec = step >> 3
        if diff >= step:
            code |= 4
            diff -= step
            rec += step
        if diff >= step >> 1:
            code |= 2
            diff -= step >> 1
            rec += step >> 1
        if diff >= step >> 2:
            code |= 1
            rec += step >> 2
        predictor = max(-32768, min(32767, predictor - rec if code & 8 else predictor + rec))
        index = max(0, min(88, index + IMA_INDEX[code]))
        codes.append(code)
    if len(codes) & 1:
        codes.append(0)
    body = bytes(codes[i] | codes[i + 1] << 4 for i in range(0, len(codes), 2))
    return head + body, index


def wav_ima_adpcm(samples, rate, block_size=256):
    """A mono IMA ADPCM WAV file: blocks of `block_size` bytes (the last one padded with silence
    codes), a fact chunk with the sample count."""
    per_block = (block_size - 4) * 2 + 1
    data = b""
    # The first block starts with a step that fits the first difference, not the smallest one.
    first = abs(samples[1] - samples[0]) if len(samples) > 1 else 0
    index = min(range(89), key=lambda i: abs(IMA_STEPS[i] - first))
    for at in range(0, len(samples), per_block):
        block, index = ima_encode_block(list(samples[at:at + per_block]), index)
        data += block.ljust(block_size, b"\0")
    fmt = struct.pack("<HHIIHHHH", 17, 1, rate, rate * block_size // per_block, block_size, 4, 2, per_block)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"fact", struct.pack("<I", len(samples))) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body

# ---- The mixer's sample lists -----------------------------------------------------------------


def sample_list_block(channels, samples, block_at):
    """The mixer's block for a file image in which it starts at offset `block_at`: the channel
    count, each channel's offset from the block, the entry lists [(duration units, pitch index,
    sample index or None / -1 for a rest, volume)], then the samples (a byte length and the 16-bit
    values; each given as a list of ints or as little-endian bytes) that entries name by file offset."""
    blobs = [s if isinstance(s, (bytes, bytearray)) else struct.pack("<%dh" % len(s), *s) for s in samples]
    blobs = [struct.pack("<I", len(b)) + bytes(b) for b in blobs]
    head_size = 4 + 4 * len(channels)
    list_sizes = [8 * (len(e) + 1) for e in channels]
    offsets = []
    o = block_at + head_size + sum(list_sizes)
    for b in blobs:
        offsets.append(o)
        o += len(b)
    out = bytearray(struct.pack("<I", len(channels)))
    o = head_size
    for size in list_sizes:
        out += struct.pack("<I", o)
        o += size
    for entries in channels:
        for dur, pitch, sample, vol in entries:
            off = 0 if sample is None or sample < 0 else offsets[sample]
            out += struct.pack("<II", (pitch << 25) | dur, (vol << 25) | off)
        out += struct.pack("<II", 0, 0)
    for b in blobs:
        out += b
    return bytes(out)


def sample_list_image(channels, samples, head_at=64):
    """A file image holding one sample list at `head_at` (see sample_list_block). Returns (image
    bytes, offset of the block head)."""
    return bytes(head_at) + sample_list_block(channels, samples, head_at), head_at
