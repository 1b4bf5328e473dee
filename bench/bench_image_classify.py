"""The image-type classifier V7 (rule engine, no model) and the accurate
colour-count classifier: ms per image, ours against the Python reference
(python3-opencv, NumPy, SciPy), on A4 scans at 300 dpi (PNG) and 12 MP
photos (JPEG), called from one thread.

BENCH_CLASSIFY_IMAGES (2) sets the number of images of each kind."""
import os
import shutil
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import image_oracle_colour as ref_colour  # noqa: E402
import image_oracle_v7 as ref_v7  # noqa: E402
from fixtures_image_v6 import natural_texture, photographed_page, text_page  # noqa: E402

import vexto_image as vi  # noqa: E402

A4_300DPI = (2480, 3508)
PHOTO_12MP = (4000, 3000)


def scans(count):
    return [cv2.resize(text_page(seed=s), A4_300DPI, interpolation=cv2.INTER_CUBIC) for s in range(count)]


def photos(count):
    makers = [photographed_page, natural_texture]
    out = []
    for s in range(count):
        img = cv2.resize(makers[s % 2](seed=s), PHOTO_12MP, interpolation=cv2.INTER_CUBIC)
        grain = np.random.default_rng(s).normal(0, 4, img.shape)
        out.append(np.clip(img + grain, 0, 255).astype(np.uint8))
    return out


def write(folder, images, ext):
    paths = []
    for i, img in enumerate(images):
        path = os.path.join(folder, f"img_{i}.{ext}")
        cv2.imwrite(path, img, [cv2.IMWRITE_JPEG_QUALITY, 92] if ext == "jpg" else [])
        paths.append(path)
    return paths


def ms_per_image(fn, paths):
    start = time.perf_counter()
    for p in paths:
        fn(p)
    return (time.perf_counter() - start) * 1000 / len(paths)


def copies(paths, folder):
    """The same files under new names: a cold start for the shared reader."""
    os.makedirs(folder)
    out = []
    for p in paths:
        out.append(shutil.copy(p, os.path.join(folder, os.path.basename(p))))
    return out


def reference_accurate(path):
    with open(path, "rb") as f:
        return ref_colour.classify_by_color_ratio_accurate(cv2.imdecode(np.frombuffer(f.read(), np.uint8), 1))


def report(name, ref_ms, ours_ms):
    print(f"{name:<40} reference {ref_ms:9.1f} ms  ours {ours_ms:8.1f} ms  x{ref_ms / ours_ms:.1f}", flush=True)


def main():
    count = int(os.environ.get("BENCH_CLASSIFY_IMAGES", 2))
    work = tempfile.mkdtemp(prefix="bench-image-classify-")
    try:
        sets = {"A4 300 dpi scan": write(work, scans(count), "png")}
        photo_dir = os.path.join(work, "photos")
        os.makedirs(photo_dir)
        sets["12 MP photo"] = write(photo_dir, photos(count), "jpg")
        for kind, paths in sets.items():
            report(f"robust_camera_check_v7, {kind}", ms_per_image(ref_v7.robust_camera_check_v7, paths),
                   ms_per_image(vi.robust_camera_check_v7, paths))
            ours = copies(paths, os.path.join(work, kind.replace(" ", "_")))
            report(f"classify_by_color_ratio_accurate, {kind}", ms_per_image(reference_accurate, paths),
                   ms_per_image(vi.classify_by_color_ratio_accurate, ours))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
