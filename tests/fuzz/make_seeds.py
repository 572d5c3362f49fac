#!/usr/bin/env python3
"""Writes the seed corpus of the plugMain fuzzer (corpus/*.bin): a few well-formed host
sessions in the fuzzer's byte language, which it then mutates. See plugmain_fuzzer.cpp for
the decoding; re-run after changing it, or the plug-in's parameter table.

Parameters are named: their indices come from what `quor-host info` lists for the built
plug-in (usage: make_seeds.py [QUOR-HOST [PLUGIN]], build/ of this tree by default), so a
seed keeps reaching the parameter it was made for wherever the table puts it."""
import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
host = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "host", "quor-host")
plugin = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build", "QuorPlixet.so")


def parameter_indices():
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.1", MESA_GLSL_VERSION_OVERRIDE="410")
    listing = subprocess.run([host, "info", plugin], env=env, check=True, capture_output=True, text=True).stdout
    rows = re.findall(r"^\s*(\d+)\s+(\S+)\s", listing.split(" #  name", 1)[1], re.MULTILINE)
    return {name: int(index) for index, name in rows}


P = parameter_indices()

A, B, NONE = 250, 251, 252           # switch the current context
LIVE0 = 3                           # instance selector: the first live instance
VIEW = [6, 23, 6, 23]               # a 24x24 size, twice


def instantiate():
    return [18, 0, 1, 0, 0] + VIEW


def set_param(name, value_byte):
    # value_byte / 64 - 1: 64 -> 0, 128 -> 1, 192 -> 2, 255 -> ~3
    return [8, LIVE0, 1, P[name], 1, 7, value_byte]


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
    "wall_frames": [2] + instantiate() + set_param("Mode", 128) + frames(3) + deinstantiate(),
    "scaled_debris": [2] + instantiate() + set_param("Render_Scale", 255) + set_param("Debris", 128)
    + set_param("Material", 255)
    + frames(3) + deinstantiate(),
    "queries_no_context": [0, 0, 0, 1, 0, 4, 0, 1, 0, 5, 0, 1, 3, 41, 0, 1, 5, 35, 0, 1, P["Material"], 2,
                           51, 0, 1, 1, 10, 4, 1, 7, 0, 1, 22, 18, 0, 1, 0, 0] + VIEW,
    "context_change": [2] + instantiate() + frames(2) + [B] + process() + instantiate() + frames(2)
    + [NONE] + deinstantiate() + [A] + deinstantiate() + deinstantiate(),
    "bad_textures": [2] + instantiate() + [17, LIVE0] + VIEW + [1, 1, 2, 1, 1, 1, 5, 0, 5, 0, 0, 0, 1, 1]
    + [17, LIVE0] + VIEW + [1, 0] + deinstantiate(),
}
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name + ".bin"), "wb") as f:
        f.write(bytes(data))
