"""Shared helpers of the colour and image-type classifier tests.

``typed(value)``
    The value with every number tagged by its exact type (int, float,
    numpy.float32, numpy.float64 as float), so 90 and 90.0 differ.
``pixel_image(parts, width)``
    An RGB array built from (colour, pixel count) parts, row by row.
``write_rgb(path, rgb)``
    Writes an RGB array as a lossless PNG and returns the path.
``classifier_images(folder)``
    {name: path} of the drawn test images (seal, pages, grid, texture...)
    and their transformed variants.
"""
import os

import cv2
import numpy as np

from fixtures_image_v6 import FIXTURES

__all__ = ["typed", "pixel_image", "write_rgb", "classifier_images"]


def typed(value):
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}, list(value)
    if isinstance(value, (list, tuple)):
        return [typed(v) for v in value]
    if isinstance(value, np.ndarray):
        return ("array", str(value.dtype), value.shape, value.tolist())
    if isinstance(value, (bool, np.bool_)):
        return ("bool", bool(value))
    if isinstance(value, np.float32):
        return ("float32", float(value))
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, (float, np.floating)):
        return ("float", float(value))
    if isinstance(value, np.integer):
        return ("int", int(value))
    return value


def pixel_image(parts, width=100):
    """Rows of `width` pixels holding each (rgb, count) part in turn."""
    pixels = []
    for colour, count in parts:
        pixels.extend([colour] * count)
    assert len(pixels) % width == 0, "parts must fill whole rows"
    return np.array(pixels, np.uint8).reshape(-1, width, 3)


def write_rgb(path, rgb):
    cv2.imwrite(str(path), cv2.cvtColor(np.ascontiguousarray(rgb), cv2.COLOR_RGB2BGR))
    return str(path)


def variants(img):
    h, w = img.shape[:2]
    turn = cv2.warpAffine(img, cv2.getRotationMatrix2D((w / 2, h / 2), 17, 1.0), (w, h),
                          borderValue=(255, 255, 255))
    return {"": img, "half": cv2.resize(img, (w // 2, h // 2), interpolation=cv2.INTER_AREA),
            "turned": turn, "crop": img[h // 5:h - h // 7, w // 6:]}


def classifier_images(folder):
    paths = {}
    for name, make in FIXTURES.items():
        for suffix, img in variants(make()).items():
            path = os.path.join(str(folder), f"{name}{'_' + suffix if suffix else ''}.png")
            cv2.imwrite(path, img)
            paths[f"{name} {suffix}".strip()] = path
    return paths
