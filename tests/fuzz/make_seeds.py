#!/usr/bin/env python3
"""Writes the seed corpus of the plugMain fuzzer (corpus/*.bin): a few well-formed host
sessions in the fuzzer's byte language, which it then mutates. See plugmain_fuzzer.cpp for
the decoding; re-run after changing it."""
import os

A, B, NONE = 250, 251, 252           # switch the current context
LIVE0 = 3                           # instance selector: the first live instance
VIEW = [6, 23, 6, 23]               # a 24x24 size, twice


def instantiate():
    return [18, 0, 1, 0, 0] + VIEW


def set_param(index, value_byte):
    # value_byte / 64 - 1: 64 -> 0, 128 -> 1, 192 -> 2, 255 -> ~3
    return [8, LIVE0, 1, index, 1, 7, value_byte]


def set_time(step):
    return [20, LIVE0, 1, 7, 64 + step, 1]


def process():
    # viewport 24x24; one honest input texture; the host's frame buffer
    return [17, LIVE0] + VIEW + [1, 1, 1, 3, 0, 1, 1]


def deinstantiate():
    return [19, LIVE0, 1, 0]


def frames(n):
    out = []
    for i in range(n):
        out += set_time(i) + process()
    return out


seeds = {
    "wall_frames": [2] + instantiate() + set_param(0, 128) + frames(3) + deinstantiate(),
    "scaled_debris": [2] + instantiate() + set_param(22, 255) + set_param(13, 128) + set_param(16, 255)
    + frames(3) + deinstantiate(),
    "queries_no_context": [0, 0, 0, 1, 0, 4, 0, 1, 0, 5, 0, 1, 3, 41, 0, 1, 5, 35, 0, 1, 16, 2,
                           51, 0, 1, 1, 10, 4, 1, 7, 0, 1, 22, 18, 0, 1, 0, 0] + VIEW,
    "context_change": [2] + instantiate() + frames(2) + [B] + process() + instantiate() + frames(2)
    + [NONE] + deinstantiate() + [A] + deinstantiate() + deinstantiate(),
    "bad_textures": [2] + instantiate() + [17, LIVE0] + VIEW + [1, 1, 2, 1, 1, 1, 5, 0, 5, 0, 0, 0, 1, 1]
    + [17, LIVE0] + VIEW + [1, 0] + deinstantiate(),
}
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name + ".bin"), "wb") as f:
        f.write(bytes(data))
