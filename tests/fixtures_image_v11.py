"""Images for the V11 classifier and the simple heavy-text check.

``V11_IMAGES``
    name -> function returning a BGR image: a text page, a ruled table, a
    rotated photo-like texture, a photographed page, a red stamp, a uniform
    grey, and grids of 15, 16 and 31 pixel squares.
``write_v11_images(folder)``
    Writes them as PNG; name -> path.
"""
import os

import cv2
import numpy as np

from fixtures_image_v6 import natural_texture, photographed_page, red_seal, text_page

__all__ = ["V11_IMAGES", "write_v11_images", "ruled_table", "square_grid"]


def ruled_table(rows=14, cols=6, cell_w=110, cell_h=40, seed=7):
    """A ruled grid whose cells hold short lines of word-like marks."""
    rng = np.random.default_rng(seed)
    h, w = rows * cell_h + 80, cols * cell_w + 80
    img = np.full((h, w, 3), 255, np.uint8)
    for r in range(rows + 1):
        cv2.line(img, (40, 40 + r * cell_h), (40 + cols * cell_w, 40 + r * cell_h), (0, 0, 0), 2)
    for c in range(cols + 1):
        cv2.line(img, (40 + c * cell_w, 40), (40 + c * cell_w, 40 + rows * cell_h), (0, 0, 0), 2)
    for r in range(rows):
        for c in range(cols):
            word = "".join(rng.choice(list("abcdefghkmnprstwxyz"), rng.integers(3, 7)))
            cv2.putText(img, word, (48 + c * cell_w, 68 + r * cell_h), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 0, 0), 1)
    return img


def rotated_texture():
    img = natural_texture(seed=11, h=480, w=640)
    m = cv2.getRotationMatrix2D((320, 240), 23, 1.0)
    return cv2.warpAffine(img, m, (640, 480), borderMode=cv2.BORDER_REFLECT)


def square_grid(side, gap=12, count=7):
    size = count * (side + gap) + gap
    img = np.full((size, size, 3), 255, np.uint8)
    for r in range(count):
        for c in range(count):
            x, y = gap + c * (side + gap), gap + r * (side + gap)
            cv2.rectangle(img, (x, y), (x + side - 1, y + side - 1), (0, 0, 0), 2)
    return img


V11_IMAGES = {
    "text_page": text_page,
    "table": ruled_table,
    "rotated_texture": rotated_texture,
    "photo_page": photographed_page,
    "stamp": red_seal,
    "uniform": lambda: np.full((120, 160, 3), (90, 140, 200), np.uint8),
    "squares15": lambda: square_grid(15),
    "squares16": lambda: square_grid(16),
    "squares31": lambda: square_grid(31),
}


def write_v11_images(folder):
    os.makedirs(str(folder), exist_ok=True)
    paths = {}
    for name, make in V11_IMAGES.items():
        paths[name] = os.path.join(str(folder), name + ".png")
        cv2.imwrite(paths[name], make())
    return paths
