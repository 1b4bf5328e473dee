"""Images for the density region detector: the region fixtures plus a crowd
of small objects (clusters, noise and the density filter) and a smooth
gradient (only the global-threshold fallback finds it)."""
import os

import cv2
import numpy as np
import pytest

from fixtures_image_v6 import FIXTURES


def object_crowd(seed=7, h=600, w=800):
    """Dark pebbles on a light floor: tight groups and loose singles."""
    rng = np.random.default_rng(seed)
    img = np.full((h, w, 3), 215, np.uint8)
    for _ in range(12):
        cx, cy = int(rng.integers(60, w - 60)), int(rng.integers(60, h - 60))
        for _ in range(int(rng.integers(1, 6))):
            x, y = cx + int(rng.integers(-25, 25)), cy + int(rng.integers(-25, 25))
            axes = (int(rng.integers(5, 14)), int(rng.integers(5, 14)))
            colour = tuple(int(c) for c in rng.integers(20, 90, 3))
            cv2.ellipse(img, (x, y), axes, float(rng.integers(0, 180)), 0, 360, colour, -1)
    for _ in range(30):
        x, y = int(rng.integers(10, w - 10)), int(rng.integers(10, h - 10))
        cv2.circle(img, (x, y), int(rng.integers(4, 9)), (40, 40, 40), -1)
    return img


def gradient(h=300, w=400):
    ramp = np.tile(np.linspace(30, 230, w).astype(np.uint8), (h, 1))
    return cv2.merge([ramp, ramp, ramp])


DENSITY_FIXTURES = dict(FIXTURES, crowd=object_crowd, gradient=gradient)


@pytest.fixture
def density_images(tmp_path):
    """A fresh folder with every density fixture as PNG; name -> path."""
    paths = {}
    for name, make in DENSITY_FIXTURES.items():
        path = os.path.join(str(tmp_path), name + ".png")
        cv2.imwrite(path, make())
        paths[name] = path
    return paths
