#!/usr/bin/env python3
"""The randomiser's result for one seed, worked out from its written rules with nothing of the C++
code: SplitMix64 seeding, xoshiro256** draws, the 30 draws in their fixed order, the rules per
parameter and the float clamp. Prints the 40 values, in the byte order of their
IDs, as C++ table rows for tests/engine/processor/RandomiserTest.cpp.

    python3 tools/randomiser_reference.py seed...

The starting values and slot states below are the test's inputs; change both together.
"""
import math
import struct
import sys

MASK = (1 << 64) - 1

# The test's starting values (every one of the 40 parameters) and its available slots.
STARTING = {
    "attack": 300.0, "release": 4000.0, "output": -6.0, "patch_a": 0.0, "patch_b": 1.0, "balance": 0.0,
    "b_pitch": 0.0, "start_a": 12.0, "start_b": 34.0, "loop_start_a": 1.0, "loop_end_a": 2.0, "xfade_a": 3.0,
    "loop_start_b": 4.0, "loop_end_b": 5.0, "xfade_b": 6.0, "drive": 0.0, "cutoff": 22000.0, "resonance": 0.0,
    "slope": 0.0, "keytrack": 50.0, "filter_env": 0.0, "filter_attack": 0.0, "filter_decay": 2000.0,
    "lfo_rate": 0.25, "lfo_sync": 0.0, "lfo_div": 3.0, "lfo_depth": 0.0, "lfo_shape": 0.0, "delay_time": 375.0,
    "delay_div": 2.0, "delay_sync": 0.0, "delay_feedback": 30.0, "delay_tone": 5000.0, "delay_mix": 0.0,
    "rev_size": 100.0, "rev_decay": 4.0, "rev_damping": 0.5, "rev_predelay": 10.0, "rev_lowcut": 200.0,
    "rev_mix": 0.0,
}
AVAILABLE = [1, 3, 7, 9, 200]


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class Xoshiro256StarStar:
    def __init__(self, seed):
        self.s = []
        for i in range(4):
            z = (seed + (i + 1) * 0x9E3779B97F4A7C15) & MASK
            z ^= z >> 30
            z = (z * 0xBF58476D1CE4E5B9) & MASK
            z ^= z >> 27
            z = (z * 0x94D049BB133111EB) & MASK
            z ^= z >> 31
            self.s.append(z)

    def next_double(self):
        s0, s1, s2, s3 = self.s
        r = (rotl((s1 * 5) & MASK, 7) * 9) & MASK
        t = (s1 << 17) & MASK
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = rotl(s3, 45)
        self.s = [s0, s1, s2, s3]
        return (r >> 11) * 2.0 ** -53


def to_float(x):
    """x rounded to the nearest single-precision value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def float_step(f, upward):
    """The next single-precision value above (or below) the finite float f."""
    bits = struct.unpack("<I", struct.pack("<f", f))[0]
    if f == 0.0:
        bits = 0x00000001 if upward else 0x80000001
    elif (f > 0.0) == upward:
        bits += 1
    else:
        bits -= 1
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def clamp_inside(x, lo, hi):
    f = to_float(lo if x < lo else (hi if x > hi else x))
    while f > hi:
        f = float_step(f, upward=False)
    while f < lo:
        f = float_step(f, upward=True)
    return f


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def next_available(start, excluded, states):
    for i in range(256):
        candidate = (start + i) % 256 if 0 <= start <= 255 else i
        if candidate != excluded and candidate < len(states) and states[candidate] == 0:
            return candidate
    return -1


def pick(d, items):
    return items[min(math.floor(d * len(items)), len(items) - 1)]


def octaves(d, lo, ratio):
    return lo * 2.0 ** (d * math.log2(ratio))


def randomise(seed, current, states):
    generator = Xoshiro256StarStar(seed)
    d = [None] + [generator.next_double() for _ in range(30)]
    result = dict(current)

    # Draws 1 and 2: the patches.
    a = round_half_away(current.get("patch_a", 0.0))
    b = round_half_away(current.get("patch_b", 1.0))
    first = next_available(a, -1, states)
    second = -1 if first < 0 else next_available(b, first, states)
    available = [i for i in range(min(len(states), 256)) if states[i] == 0]
    if available:
        candidates_a = [s for s in available if s != first] or available
        new_a = pick(d[1], candidates_a)
        result["patch_a"] = float(new_a)
        candidates_b = [s for s in available if s not in (new_a, second)] or [s for s in available if s != new_a]
        if candidates_b:
            result["patch_b"] = float(pick(d[2], candidates_b))

    result["balance"] = clamp_inside(d[3] * 140 - 70, -70, 70)
    running, pitch = 0.0, 24
    for value, weight in zip((0, 12, 7, -12, 19, 24), (0.30, 0.25, 0.15, 0.15, 0.075, 0.075)):
        running += weight
        if running > d[4]:
            pitch = value
            break
    result["b_pitch"] = float(pitch)

    cutoff = clamp_inside(octaves(d[5], 1500, 14.666666666666666), 1500, 22000)
    result["cutoff"] = cutoff
    filter_env = 0.0
    if cutoff <= 6000 and d[6] < 0.6:
        filter_env = clamp_inside(d[7] * 2 + 0.5, 0.5, 2.5)
    elif cutoff >= 8000 and d[6] < 0.6:
        filter_env = clamp_inside(-0.5 - 1.5 * d[7], -2, -0.5)
    result["filter_env"] = filter_env

    result["slope"] = 0.0 if d[9] < 0.5 else 1.0
    result["drive"] = clamp_inside(d[10] * 6, 0, 6)
    result["attack"] = clamp_inside(octaves(d[11], 50, 30), 50, 1500)
    result["release"] = clamp_inside(octaves(d[12], 3000, 4), 3000, 12000)
    if current.get("delay_sync", 0.0) < 0.5:
        result["delay_time"] = clamp_inside(d[13] * 600 + 200, 200, 800)
    else:
        result["delay_div"] = float(pick(d[14], [5, 6, 8, 9, 11]))
    feedback = clamp_inside(d[15] * 45 + 10, 10, 55)
    result["delay_feedback"] = feedback
    result["delay_tone"] = clamp_inside(octaves(d[16], 2000, 5), 2000, 10000)
    top = 35.0 if feedback > 45 else 50.0
    result["delay_mix"] = clamp_inside(d[17] * (top - 15) + 15, 15, top)
    result["rev_size"] = clamp_inside(d[18] * 150 + 50, 50, 200)
    decay = clamp_inside(d[19] * 9 + 3, 3, 12)
    result["rev_decay"] = decay
    result["rev_damping"] = clamp_inside(d[20] * 0.5 + 0.4, 0.4, 0.9)
    result["rev_predelay"] = clamp_inside(d[21] * 40, 0, 40)
    top = 65.0 if decay > 9 else 80.0
    result["rev_mix"] = clamp_inside(d[22] * (top - 30) + 30, 30, top)
    result["filter_decay"] = clamp_inside(octaves(d[23], 300, 20), 300, 6000)
    lfo_depth = 0.0 if d[24] < 0.6 else clamp_inside(d[25] * 1.2 + 0.3, 0.3, 1.5)
    result["lfo_depth"] = lfo_depth
    if current.get("lfo_sync", 0.0) < 0.5:
        result["lfo_rate"] = clamp_inside(octaves(d[26], 0.05, 20), 0.05, 1)
    else:
        result["lfo_div"] = float(pick(d[27], [8, 10, 11, 12]))
    result["lfo_shape"] = 0.0 if d[28] < 0.5 else 1.0
    result["filter_attack"] = 0.0 if d[29] < 0.6 else clamp_inside(octaves(d[30], 100, 40), 100, 4000)

    top = 0.3 if cutoff < 3000 else 0.5
    if filter_env != 0:
        top = min(top, 0.35)
    if lfo_depth > 0:
        top = min(top, 0.35)
    result["resonance"] = clamp_inside(d[8] * top, 0, top)

    result.update({"loop_start_a": 20.0, "loop_start_b": 20.0, "loop_end_a": 95.0, "loop_end_b": 95.0,
                   "xfade_a": 10.0, "xfade_b": 10.0})
    return result, d


def literal(x):
    text = "%.9g" % x  # nine significant digits name a single-precision value exactly
    return text + ("f" if ("." in text or "e" in text) else ".0f")


def main():
    seeds = [int(arg) for arg in sys.argv[1:]] or [0]
    states = [1] * 256
    for slot in AVAILABLE:
        states[slot] = 0
    ids = sorted(STARTING, key=lambda k: k.encode())  # byte order, as the values map keeps them
    print("// " + ", ".join(ids))
    for seed in seeds:
        result, _ = randomise(seed, STARTING, states)
        assert sorted(result) == sorted(ids)
        print("{ %du, { %s } }," % (seed, ", ".join(literal(result[k]) for k in ids)))


if __name__ == "__main__":
    main()
