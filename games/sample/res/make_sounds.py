#!/usr/bin/env python3
"""The sample game's sounds, synthesised here and written into the folder given as argument:

  zv5sound.sf2  a small SoundFont 2 bank: a bell, a square-wave lead and a bass (bank 0, programs
                0, 1 and 2), their samples single looped periods of synthesised tones
  coin.wav      the coin sound (16-bit PCM)
  spin.wav      the reels starting to spin (IMA ADPCM)
  stop.wav      a reel coming to rest (16-bit PCM)
  win.mid       the win tune, played with the bank (standard MIDI file, format 1)

Only Python's standard library is used; the random generator is seeded, so the files are the same
at every build."""
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
from sound_writers import midi_file, note, soundfont, tempo_event, wav_ima_adpcm, wav_pcm16  # noqa: E402

RATE = 22050  # of the WAV files and the bank's samples
AMPLITUDE = 14000


def clip(v):
    return max(-32768, min(32767, int(round(v))))


def tone(partials, period, periods):
    """Whole periods of a tone of `partials` [(harmonic, weight)], plus the 8 samples after the loop
    end that the bank format wants."""
    total = sum(w for _, w in partials)
    n = period * periods
    return [clip(AMPLITUDE * sum(w * math.sin(2 * math.pi * h * i / period) for h, w in partials) / total)
            for i in range(n + 8)]


def instrument_sample(name, partials, period, periods=40):
    """A looped sample whose loop is its last 20 periods, with the root key and correction of its
    true pitch (RATE / period)."""
    cents = 6900 + 1200 * math.log2(RATE / period / 440.0)
    root = int(round(cents / 100))
    return dict(name=name, data=tone(partials, period, periods), rate=RATE, root=root,
                correction=int(round(cents - 100 * root)), loop=(period * (periods - 20), period * periods))


def bank():
    samples = [
        instrument_sample(b"bell", [(1, 1.0), (2.76, 0.0), (3, 0.35), (5, 0.2)], period=42),   # ~525 Hz
        instrument_sample(b"lead", [(1, 1.0), (3, 1 / 3), (5, 1 / 5), (7, 1 / 7)], period=84),  # ~262 Hz
        instrument_sample(b"bass", [(1, 1.0), (2, 0.4), (3, 0.15)], period=168),                # ~131 Hz
    ]
    # Envelopes in timecents (attack, decay, release) and centibels (sustain), looped (mode 1).
    looped = ("sampleModes", 1)
    instruments = [
        dict(name=b"Bell", zones=[[("attackVolEnv", -7973), ("decayVolEnv", 1200), ("sustainVolEnv", 400),
                                   ("releaseVolEnv", 0), looped, ("sampleID", 0)]]),
        dict(name=b"Lead", zones=[[("attackVolEnv", -4800), ("decayVolEnv", -1200), ("sustainVolEnv", 60),
                                   ("releaseVolEnv", -2400), looped, ("sampleID", 1)]]),
        dict(name=b"Bass", zones=[[("attackVolEnv", -6000), ("decayVolEnv", 0), ("sustainVolEnv", 120),
                                   ("releaseVolEnv", -2400), looped, ("sampleID", 2)]]),
    ]
    presets = [dict(name=name, bank=0, program=i, zones=[[("instrument", i)]])
               for i, name in enumerate([b"Bell", b"Lead", b"Bass"])]
    return soundfont(samples, instruments, presets, name=b"ZV5 sample game bank")


def coin():
    """Two quick bell-like blips, the second a fourth above."""
    out = []
    for freq, length in ((988.0, 0.07), (1319.0, 0.22)):
        n = int(RATE * length)
        for i in range(n):
            t = i / RATE
            env = math.exp(-t * 14) * min(1.0, i / 40)
            out.append(clip(AMPLITUDE * env * (math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t))))
    return out


def spin():
    """A rising whirr: a pulse train whose rate climbs, through a little filtered noise."""
    rng = random.Random(17)
    n = int(RATE * 0.6)
    out, phase, noise = [], 0.0, 0.0
    for i in range(n):
        t = i / RATE
        phase += (60 + 300 * t / 0.6) / RATE
        pulse = 1.0 if (phase % 1.0) < 0.15 else -0.2
        noise = 0.85 * noise + 0.15 * rng.uniform(-1, 1)
        env = min(1.0, t / 0.05) * min(1.0, (0.6 - t) / 0.1)
        out.append(clip(AMPLITUDE * 0.6 * env * (0.6 * pulse + 0.8 * noise)))
    return out


def stop():
    """A thunk: a falling low tone with a click at its start."""
    n = int(RATE * 0.14)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        phase += (180 - 500 * t) / RATE
        click = 0.7 if i < 30 and i % 6 < 3 else 0.0
        out.append(clip(AMPLITUDE * math.exp(-t * 30) * (math.sin(2 * math.pi * phase) + click)))
    return out


def win_tune():
    """A short fanfare: the lead climbs an arpeggio over a bass line, the bell rings the last chord."""
    q = 240  # ticks of an eighth note at 480 per quarter
    lead, bass, bell = [(0, 0xC0, (1,))], [(0, 0xC1, (2,))], [(0, 0xC2, (0,))]
    for i, key in enumerate([60, 64, 67, 72, 67, 72, 76]):
        lead += note(i * q, q - 20, key, 110, channel=0)
    lead += note(7 * q, 4 * q, 79, 120, channel=0)
    for i, key in enumerate([36, 43, 36, 43]):
        bass += note(i * 2 * q, 2 * q - 30, key, 100, channel=1)
    bass += note(8 * q, 3 * q, 48, 110, channel=1)
    for key in (72, 76, 79, 84):
        bell += note(7 * q, 4 * q, key, 90, channel=2)
    tempo = [tempo_event(0, 400000)]
    return midi_file([tempo, lead, bass, bell])


def main(out):
    os.makedirs(out, exist_ok=True)
    files = {
        "zv5sound.sf2": bank(),
        "coin.wav": wav_pcm16(coin(), RATE),
        "spin.wav": wav_ima_adpcm(spin(), RATE),
        "stop.wav": wav_pcm16(stop(), RATE),
        "win.mid": win_tune(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
