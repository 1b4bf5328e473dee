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

__all__ = ["prepare", "random_hashes", "near", "comparison_documents", "vexto_image"]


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


def comparison_documents(root, photo_name="img_3_0_0_640_480.png"):
    """Two documents for the comparison stream: document 1 holds a natural
    photo; document 2 a page-sized image with a crop of that photo pasted
    in, an electronic text page and an unreadable file. Returns the two
    host inventories (folder with a trailing "/", [], name)."""
    import cv2
    from fixtures_image_v6 import natural_texture, text_page

    d1, d2 = os.path.join(str(root), "a.pdf.ex"), os.path.join(str(root), "b.pdf.ex")
    os.makedirs(d1, exist_ok=True)
    os.makedirs(d2, exist_ok=True)
    big = natural_texture(4, 480, 640)
    cv2.imwrite(os.path.join(d1, photo_name), big)
    page = natural_texture(9, 700, 560)
    page[200:500, 80:480] = big[100:400, 150:550]
    cv2.imwrite(os.path.join(d2, "img_5_10_10_570_710.png"), page)
    cv2.imwrite(os.path.join(d2, "img_6_0_0_595_842.png"), text_page())
    with open(os.path.join(d2, "img_7_0_0_400_300.png"), "wb") as f:
        f.write(b"not an image")
    inv1 = [(d1 + "/", [], photo_name), (d1 + "/", [], "img_3_0_0_100_100.png"), (d1 + "/", [], "notes.txt")]
    inv2 = [(d2 + "/", [], n) for n in ["img_5_10_10_570_710.png", "img_6_0_0_595_842.png", "img_7_0_0_400_300.png"]]
    return inv1, inv2
