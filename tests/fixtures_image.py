"""Shared fixtures for image analysis tests.

Import with ``from fixtures_image import *``. Importing puts host/ (the
stand-ins of the outside modules vexto_image imports) on sys.path.

Helpers
-------
``reference_phash(data)``
    The hash library's published DCT hash (hash size 8, high-frequency
    factor 4) of encoded image bytes, computed with Pillow and SciPy: the
    oracle for our native hash. Returns the 16-digit text.
``photo(h, w, seed)``, ``scanned_text(h, w, seed)``
    Synthetic RGB photo-like and grey text-page arrays.
``encode(array_or_image, fmt, **options)``
    Encoded bytes by Pillow ("PNG", "JPEG", ...).
``oracle_images()``
    {name: bytes}: the table of images the hash is proven on.
``page_folder(root, doc, images)``
    Writes {file name: bytes} into "<root>/<doc>.ex/" and returns the
    folder argument "<root>/<doc>.ex/<doc>".
``vexto_image``
    Fixture: the module, imported with host/ on sys.path.
"""
import io
import os
import sys

import numpy as np
import pytest

HOST_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "host"))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

__all__ = ["HOST_DIR", "reference_phash", "photo", "scanned_text", "encode", "oracle_images",
           "page_folder", "vexto_image"]


def reference_phash(data):
    import scipy.fftpack
    from PIL import Image

    image = Image.open(io.BytesIO(data)).convert("L").resize((32, 32), Image.LANCZOS)
    pixels = np.asarray(image)
    dct = scipy.fftpack.dct(scipy.fftpack.dct(pixels, axis=0), axis=1)
    low = dct[:8, :8]
    bits = (low > np.median(low)).flatten()
    return "{:016x}".format(int("".join("1" if b else "0" for b in bits), 2))


def photo(h, w, seed=0):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    phase = rng.uniform(0, 6, 3)
    a = np.stack([np.sin(x / (9.0 + 4 * c) + phase[c]) * np.cos(y / (13.0 + 3 * c) - phase[c]) * 100 + 128
                  for c in range(3)], -1)
    return np.clip(a + rng.normal(0, 10, a.shape), 0, 255).astype(np.uint8)


def scanned_text(h, w, seed=0):
    from PIL import Image, ImageDraw

    rng = np.random.default_rng(seed)
    page = Image.new("L", (w, h), 245)
    draw = ImageDraw.Draw(page)
    words = ["tender", "page", "section", "price", "total", "clause", "supplier", "2026"]
    for top in range(10, h - 12, 14):
        line = " ".join(rng.choice(words) for _ in range(max(1, w // 60)))
        draw.text((8, top), line, fill=int(rng.integers(0, 60)))
    a = np.asarray(page).astype(np.int16) + rng.normal(0, 6, (h, w)).astype(np.int16)
    return np.clip(a, 0, 255).astype(np.uint8)


def encode(image, fmt="PNG", **options):
    from PIL import Image

    if not isinstance(image, Image.Image):
        image = Image.fromarray(image)
    buf = io.BytesIO()
    image.save(buf, fmt, **options)
    return buf.getvalue()


def oracle_images():
    import cv2
    from PIL import Image

    rng = np.random.default_rng(7)
    flat = np.full((60, 80, 3), (40, 90, 200), np.uint8)
    ruled = np.full((120, 90), 255, np.uint8)
    ruled[::10] = 0
    striped = np.zeros((64, 96, 3), np.uint8)
    striped[:, ::4] = (200, 30, 30)
    checker = ((np.indices((64, 64)).sum(0) // 8) % 2 * 255).astype(np.uint8)
    noise = rng.integers(0, 256, (50, 70), dtype=np.uint8)
    mirrored = np.maximum(noise, noise[:, ::-1])
    symmetric = np.maximum(mirrored, mirrored[::-1])
    exif = Image.Exif()
    exif[0x0112] = 6  # "rotate 90": Pillow keeps the stored orientation
    rgb16 = cv2.imencode(".png", photo(48, 40, 5).astype(np.uint16) * 257
                         + rng.integers(0, 200, (48, 40, 3)).astype(np.uint16))[1].tobytes()
    return {
        "photo png": encode(photo(240, 180, 1)),
        "photo jpeg": encode(photo(300, 200, 2), "JPEG", quality=85),
        "photo jpeg odd size": encode(photo(301, 199, 3), "JPEG", quality=60),
        "photo jpeg exif rotated": encode(photo(120, 60, 4), "JPEG", exif=exif),
        "scanned text png": encode(scanned_text(400, 300, 1)),
        "scanned text jpeg": encode(scanned_text(280, 200, 2), "JPEG", quality=75),
        "flat colour": encode(flat),
        "flat white": encode(np.full((30, 30), 255, np.uint8)),
        "ruled": encode(ruled),
        "striped": encode(striped),
        "checkerboard": encode(checker),
        "mirror symmetric": encode(mirrored),
        "point symmetric": encode(symmetric),
        "palette png": encode(Image.fromarray(photo(120, 90, 6)).quantize(16)),
        "palette png with transparency": encode(Image.fromarray(photo(90, 120, 7)).quantize(8),
                                               transparency=2),
        "rgba png": encode(np.dstack([photo(100, 140, 8), rng.integers(0, 256, (100, 140), dtype=np.uint8)])),
        "grey-alpha png": encode(Image.fromarray(scanned_text(80, 80, 3)).convert("LA")),
        "grey jpeg": encode(photo(200, 150, 9)[..., 1], "JPEG"),
        "16-bit grey png": encode(photo(80, 80, 10)[..., 0].astype(np.uint16) * 3),
        "16-bit rgb png": rgb16,
        "1-bit png": encode(photo(80, 80, 11)[..., 0] > 128),
        "bmp": encode(photo(50, 70, 12), "BMP"),
        "1x1": encode(np.array([[[10, 20, 30]]], np.uint8)),
        "1 x 200 strip": encode(photo(1, 200, 13)),
        "very large scan": encode(scanned_text(3508, 2480, 4), "JPEG", quality=80),
    }


def page_folder(root, doc, images):
    folder = os.path.join(str(root), doc + ".ex")
    os.makedirs(folder, exist_ok=True)
    for name, data in images.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder + "/" + doc


@pytest.fixture(scope="session")
def vexto_image():
    import vexto_image as module

    return module
