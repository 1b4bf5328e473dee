"""Image-type check V6 and the two region detectors: ms per image, ours
against the Python reference (python3-opencv, NumPy, Pillow, SciPy), cold
and warm (side files present), and ours on 1, 4 and 8 calling threads.

BENCH_V6_IMAGES (200) and BENCH_DETECT_PAGES (50) set the workload."""
import contextlib
import json
import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import image_oracle_regions as ref_regions  # noqa: E402
import image_oracle_v6 as ref_v6  # noqa: E402
from fixtures_image_v6 import natural_texture, photographed_page, qr_grid, text_page  # noqa: E402

import vexto_image as vi  # noqa: E402

PAGE = (1240, 1754)  # A4 at 150 dpi


def page_images():
    """Ten distinct page-sized images of the kinds the check meets."""
    images = [cv2.resize(text_page(seed=s), PAGE) for s in range(4)]
    images += [cv2.resize(photographed_page(seed=s), PAGE) for s in range(3)]
    images += [cv2.resize(natural_texture(seed=s), PAGE) for s in range(2)]
    images.append(cv2.resize(qr_grid(), PAGE, interpolation=cv2.INTER_NEAREST))
    return images


def write_set(folder, images, count):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"img_{i}.png")
        cv2.imwrite(path, images[i % len(images)])
        paths.append(path)
    return paths


def copy_set(paths, folder):
    """The same images under new names: a cold start for the shared reader."""
    os.makedirs(folder)
    out = []
    for p in paths:
        q = os.path.join(folder, os.path.basename(p))
        shutil.copyfile(p, q)
        out.append(q)
    return out


def ms_per_image(fn, paths, threads=1):
    start = time.perf_counter()
    if threads == 1:
        for p in paths:
            fn(p)
    else:
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(fn, paths))
    return (time.perf_counter() - start) * 1000 / len(paths)


# The reference's side files: json with NumPy values, hashes as hex text,
# read back into bit arrays as the hash library's hex_to_hash builds them.
class NumpyEncoder(json.JSONEncoder):
    def default(self, obj):
        if isinstance(obj, np.integer):
            return int(obj)
        if isinstance(obj, np.ndarray):
            return obj.tolist()
        return str(obj)


def hex_to_bits(text):
    binary = "{:0>64b}".format(int(text, 16))
    return np.array([[bool(int(d)) for d in binary[i:i + 8]] for i in range(0, 64, 8)])


def reference_detector(detect, suffix, keys):
    def run(path):
        side = path + suffix
        if os.path.exists(side):
            with open(side, "rb") as f:
                doc = json.loads(f.read())
            return doc["kept_boxes"], doc[keys[1]], [], [], [hex_to_bits(h) for h in doc["phashes"]]
        with open(path, "rb") as f:
            img = cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR)
        boxes, kept, valid, raw, hashes = detect(img)
        doc = {"kept_boxes": boxes, keys[1]: kept, "valid_contours": [], keys[3]: [], "phashes": hashes}
        with open(side, "w") as f:
            f.write(json.dumps(doc, cls=NumpyEncoder, ensure_ascii=False))
        return boxes, kept, valid, raw, [hex_to_bits(h) for h in hashes]
    return run


def report(name, ref_ms, ours_ms):
    line = f"{name:<28} reference {ref_ms:8.1f} ms  ours " + "  ".join(
        f"{t}T {ms:7.1f} ms" for t, ms in ours_ms.items())
    first = ours_ms[1]
    line += f"  | x{ref_ms / first:.2f} on 1 thread; scaling " + " ".join(
        f"{t}T x{first / ms:.1f}" for t, ms in ours_ms.items() if t > 1)
    print(line, flush=True)


def main():
    v6_count = int(os.environ.get("BENCH_V6_IMAGES", 200))
    pages = int(os.environ.get("BENCH_DETECT_PAGES", 50))
    work = tempfile.mkdtemp(prefix="bench-image-typecheck-")
    try:
        images = page_images()
        base = write_set(os.path.join(work, "v6"), images, v6_count)
        ref = ms_per_image(ref_v6.robust_camera_check_v6, base)
        report(f"V6 x{v6_count}", ref, {t: ms_per_image(vi.robust_camera_check_v6, base, t) for t in (1, 4, 8)})

        pages_set = write_set(os.path.join(work, "pages"), images, pages)
        detectors = [
            ("ss_mser_detect", vi.ss_mser_detect,
             reference_detector(ref_regions.mser, ".detect", ["kept_boxes", "kept_regions", "", "regions"])),
            ("fd_findContours_detect", vi.fd_findContours_detect,
             reference_detector(ref_regions.contours_detect, ".fd",
                                ["kept_boxes", "kept_contours", "", "raw_contours"])),
        ]
        for name, ours, reference in detectors:
            ref_paths = copy_set(pages_set, os.path.join(work, name + "-ref"))
            ref_cold = ms_per_image(reference, ref_paths)
            ref_warm = ms_per_image(reference, ref_paths)
            cold, warm = {}, {}
            with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):  # the MSER saver prints
                for t in (1, 4, 8):
                    paths = copy_set(pages_set, os.path.join(work, f"{name}-{t}"))
                    cold[t] = ms_per_image(ours, paths, t)
                    warm[t] = ms_per_image(ours, paths, t)
            report(f"{name} cold x{pages}", ref_cold, cold)
            report(f"{name} warm x{pages}", ref_warm, warm)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
