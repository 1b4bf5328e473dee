"""Fingerprinting page images (read, perceptual hash, single-colour census):
vexto_image against the Python reference (Pillow, SciPy, NumPy's unique),
on one core and, through the fingerprint stream, on all cores."""
import io
import os
import shutil
import sys
import tempfile
import time

import cv2
import numpy as np
import scipy.fftpack
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fixtures_image import scanned_text  # noqa: E402  (also puts host/ on sys.path)

import vexto_image  # noqa: E402

PAGES = 200
REFERENCE_PAGES = 10  # the reference census takes seconds per page: timed on a sample
A4_200DPI = (2339, 1654)


def make_pages(folder):
    base = np.dstack([scanned_text(*A4_200DPI, seed=1)] * 3)
    rng = np.random.default_rng(0)
    paths = []
    for i in range(PAGES):
        page = base.copy()
        top = int(rng.integers(0, A4_200DPI[0] - 300))
        page[top:top + 300] = np.roll(page[top:top + 300], int(rng.integers(1, 400)), axis=1)
        page[40:80, 40:400] = rng.integers(0, 255, 3)
        path = os.path.join(folder, f"img_{i + 1}_0_0_1654_2339.jpg")
        cv2.imwrite(path, page, [cv2.IMWRITE_JPEG_QUALITY, 85])
        paths.append(path)
    return paths


def reference_fingerprint(path):
    with open(path, "rb") as f:
        data = f.read()
    grey = Image.open(io.BytesIO(data)).convert("L").resize((32, 32), Image.LANCZOS)
    dct = scipy.fftpack.dct(scipy.fftpack.dct(np.asarray(grey), axis=0), axis=1)[:8, :8]
    bits = (dct > np.median(dct)).flatten()
    colours = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR).reshape(-1, 3)
    return bits, len(np.unique(colours, axis=0)) == 1


def clear_side_files(folder):
    for name in os.listdir(folder):
        if name.endswith((".hash", ".single")):
            os.remove(os.path.join(folder, name))


def main():
    folder = tempfile.mkdtemp(prefix="bench-fingerprint-")
    try:
        paths = make_pages(folder)
        start = time.perf_counter()
        for path in paths[:REFERENCE_PAGES]:
            reference_fingerprint(path)
        reference = (time.perf_counter() - start) / REFERENCE_PAGES

        clear_side_files(folder)
        start = time.perf_counter()
        for path in paths:
            vexto_image.get_phash(path)
            vexto_image.is_single_color(path)
        ours = (time.perf_counter() - start) / PAGES
        print(f"one core: reference {reference * 1000:.0f} ms/page, ours {ours * 1000:.1f} ms/page, "
              f"{reference / ours:.1f}x")

        if hasattr(vexto_image, "process_image"):
            clear_side_files(folder)
            builtins = __import__("builtins")
            builtins.getfilemd5 = lambda p: __import__("hashlib").md5(open(p, "rb").read()).hexdigest()
            dicts = ({}, {}, {})
            start = time.perf_counter()
            stdout, sys.stdout = sys.stdout, io.StringIO()
            try:
                for _ in vexto_image.process_image("bench", folder + "/doc", *dicts):
                    pass
            finally:
                sys.stdout = stdout
            wall = (time.perf_counter() - start) / PAGES
            print(f"all {os.cpu_count()} cores (fingerprint stream): {wall * 1000:.1f} ms/page, "
                  f"{ours / wall:.1f}x one core, {reference / wall:.1f}x reference; "
                  f"{len(dicts[0])}/{PAGES} fingerprints")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
