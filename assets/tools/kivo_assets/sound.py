"""Sounds described as a sequence of tones, rendered to 44.1 kHz mono samples.

    // comment
    volume 0.7                       overall level, 0..1 (default 0.8)
    note C6 60ms                     a tone: frequency in Hz or a note name (A4 = 440 Hz)
    note 880 120ms wave triangle gain 0.5 attack 2ms release 30ms decay 80ms
    sweep 600 1200 150ms             a tone gliding from one frequency to another
    rest 40ms                        silence

Options of note and sweep: wave (sine, triangle, square; default sine), gain (0..1, default 1),
attack and release (linear ramps, default 3 ms and 20 ms, so tones start and end without a
click), decay (time in which the level falls to 1/e after the attack; default none).
Several notes on one line joined by '+' sound together: `note C5 200ms + note E5 200ms`.
"""

import math

from .formats import SND_RATE

_NAMES = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


class SoundError(Exception):
    pass


def frequency(text):
    try:
        return float(text)
    except ValueError:
        pass
    name, rest = text[0].upper(), text[1:]
    shift = 0
    if rest[:1] in ("#", "b"):
        shift = 1 if rest[0] == "#" else -1
        rest = rest[1:]
    if name not in _NAMES or not rest.lstrip("-").isdigit():
        raise SoundError(f"bad frequency or note {text!r}")
    semitones = _NAMES[name] + shift + 12 * (int(rest) - 4)
    return 440.0 * 2 ** (semitones / 12)


def duration(text):
    if not text.endswith("ms"):
        raise SoundError(f"bad duration {text!r} (for example 120ms)")
    try:
        ms = float(text[:-2])
    except ValueError:
        raise SoundError(f"bad duration {text!r}") from None
    if not 0 < ms <= 10000:
        raise SoundError(f"duration {text!r} out of range")
    return ms / 1000.0


def wave_value(kind, phase):
    p = phase % 1.0
    if kind == "sine":
        return math.sin(2 * math.pi * p)
    if kind == "triangle":
        return 4 * p - 1 if p < 0.5 else 3 - 4 * p
    if kind == "square":
        return 0.6 if p < 0.5 else -0.6
    raise SoundError(f"unknown wave {kind!r}")


def render_tone(words):
    """Samples of one 'note F D ...' or 'sweep F0 F1 D ...' item."""
    if words[0] == "note" and len(words) >= 3:
        f0 = f1 = frequency(words[1])
        length = duration(words[2])
        options = words[3:]
    elif words[0] == "sweep" and len(words) >= 4:
        f0, f1 = frequency(words[1]), frequency(words[2])
        length = duration(words[3])
        options = words[4:]
    else:
        raise SoundError(f"expected 'note F D' or 'sweep F0 F1 D', got {' '.join(words)!r}")
    if len(options) % 2:
        raise SoundError(f"option without a value in {' '.join(words)!r}")
    opts = dict(zip(options[::2], options[1::2]))
    unknown = set(opts) - {"wave", "gain", "attack", "release", "decay"}
    if unknown:
        raise SoundError(f"unknown option {sorted(unknown)[0]!r}")
    kind = opts.get("wave", "sine")
    gain = float(opts.get("gain", 1.0))
    attack = duration(opts.get("attack", "3ms"))
    release = duration(opts.get("release", "20ms"))
    decay = duration(opts["decay"]) if "decay" in opts else None
    if not 0 <= gain <= 1:
        raise SoundError(f"gain {gain} out of 0..1")
    n = int(round(length * SND_RATE))
    out = []
    phase = 0.0
    for i in range(n):
        t = i / SND_RATE
        f = f0 + (f1 - f0) * (i / n)
        phase += f / SND_RATE
        env = min(1.0, t / attack) * min(1.0, (length - t) / release)
        if decay is not None and t > attack:
            env *= math.exp(-(t - attack) / decay)
        out.append(gain * env * wave_value(kind, phase))
    return out


def render(text):
    """Samples (floats in -1..1) of a sound description."""
    volume = 0.8
    samples = []
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words or line.lstrip().startswith("//"):
            continue
        try:
            if words[0] == "volume" and len(words) == 2:
                volume = float(words[1])
                if not 0 < volume <= 1:
                    raise SoundError("volume out of 0..1")
            elif words[0] == "rest" and len(words) == 2:
                samples += [0.0] * int(round(duration(words[1]) * SND_RATE))
            elif words[0] in ("note", "sweep"):
                parts = " ".join(words).split(" + ")
                voices = [render_tone(p.split()) for p in parts]
                chord = [0.0] * max(len(v) for v in voices)
                for v in voices:
                    for i, s in enumerate(v):
                        chord[i] += s / len(voices)
                samples += chord
            else:
                raise SoundError(f"unknown line {line.strip()!r}")
        except (SoundError, ValueError) as e:
            raise SoundError(f"line {number}: {e}") from None
    if not samples:
        raise SoundError("the sound is empty")
    return [s * volume for s in samples]
