"""Shared helpers of the region-bucket and directory-comparison tests.

``prepare(folder, name, boxes, hashes)``
    Writes the MSER detector's ".detect" side file for image ``name`` in
    ``folder`` (the image itself need not exist), so the extraction sees
    exactly these boxes and hashes (texts or None). Returns the
    inventory item (folder, [], name).
``random_hashes(n, seed)``
    ``n`` distinct 16-digit hash texts, pairwise far apart.
``near(hash_text, bits)``
    The hash with the given bit positions (0 = last bit) flipped.
"""
import json
import os

import numpy as np

from fixtures_image import *  # noqa: F401,F403

__all__ = ["prepare", "random_hashes", "near", "vexto_image"]


def prepare(folder, name, boxes, hashes):
    os.makedirs(folder, exist_ok=True)
    doc = {"kept_boxes": [list(b) for b in boxes], "kept_regions": [], "valid_contours": [], "regions": [],
           "phashes": list(hashes)}
    with open(os.path.join(folder, name + ".detect"), "w") as f:
        json.dump(doc, f)
    return (folder, [], name)


def random_hashes(n, seed=0):
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < n:
        v = int(rng.integers(0, 2**63)) * 2 + int(rng.integers(0, 2))
        if all(bin(v ^ int(o, 16)).count("1") > 20 for o in out):
            out.append("{:016x}".format(v))
    return out


def near(hash_text, bits):
    v = int(hash_text, 16)
    for b in bits:
        v ^= 1 << b
    return "{:016x}".format(v)
