"""The directory comparison by shape sets (compare_directories_fast without
export) on two folders of 50 scans and logos each, on 1, 4 and 8 workers,
against the Python restatement over python3-opencv, NumPy and SciPy on a
thread pool of as many threads; and the assignment solver against SciPy's
linear_sum_assignment at n = 100, 500 and 2000.

BENCH_SHAPE_IMAGES (50) sets the images per folder."""
import contextlib
import io
import os
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np
import pandas as pd
from scipy.optimize import linear_sum_assignment as scipy_lsap

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import image_oracle_shapes as ref  # noqa: E402

import vexto_image as vi  # noqa: E402

IMAGES = int(os.environ.get("BENCH_SHAPE_IMAGES", "50"))


def logo(seed):
    rng = np.random.default_rng(seed)
    img = np.full((360, 480, 3), 255, np.uint8)
    for _ in range(int(rng.integers(2, 7))):
        x, y, s = int(rng.integers(40, 440)), int(rng.integers(40, 320)), int(rng.integers(12, 40))
        kind = int(rng.integers(0, 3))
        if kind == 0:
            cv2.circle(img, (x, y), s, (0, 0, 0), -1)
        elif kind == 1:
            cv2.rectangle(img, (x - s, y - s), (x + s, y + s), (0, 0, 0), -1)
        else:
            cv2.fillPoly(img, [np.array([[x, y - s], [x - s, y + s], [x + s, y + s]], np.int32)], (0, 0, 0))
    return img


def scan(seed):
    """A scanned form: heading bar, paragraph blocks, a ruled table and a stamp."""
    rng = np.random.default_rng(seed)
    img = np.full((877, 620, 3), 255, np.uint8)
    cv2.rectangle(img, (60, 50), (560, 80), (0, 0, 0), -1)
    y = 120
    for _ in range(int(rng.integers(3, 6))):
        h = int(rng.integers(30, 70))
        cv2.rectangle(img, (60, y), (int(rng.integers(300, 560)), y + h), (40, 40, 40), -1)
        y += h + 25
    rows, cols = int(rng.integers(2, 5)), int(rng.integers(2, 4))
    top = y + 10
    for r in range(rows + 1):
        cv2.line(img, (60, top + 40 * r), (560, top + 40 * r), (0, 0, 0), 2)
    for c in range(cols + 1):
        x = 60 + c * 500 // cols
        cv2.line(img, (x, top), (x, top + 40 * rows), (0, 0, 0), 2)
    cv2.circle(img, (480, 800), int(rng.integers(25, 45)), (0, 0, 0), 3)
    noise = rng.integers(0, 12, img.shape[:2], dtype=np.uint8)
    return cv2.subtract(img, cv2.merge([noise] * 3))


def write_folder(folder, offset):
    os.makedirs(folder)
    for k in range(IMAGES):
        seed = offset + k
        if k % 2:
            cv2.imwrite(os.path.join(folder, f"logo_{k:03d}.png"), logo(seed))
        else:
            cv2.imwrite(os.path.join(folder, f"scan_{k:03d}.jpg"), scan(seed))


def reference(dir1, dir2, threshold, workers):
    """fast_compare restated: both pools on Python threads."""
    images1, images2 = ref.list_images(dir1), ref.list_images(dir2)
    with ThreadPoolExecutor(workers) as pool:
        sigs = list(pool.map(ref.signature, images1 + images2))
    s1 = {p: s for p, s in zip(images1, sigs[:len(images1)]) if s is not None}
    s2 = {p: s for p, s in zip(images2, sigs[len(images1):]) if s is not None}
    cross = []
    for p, q in ref.prefilter({**s1, **s2}):
        if p in s1 and q in s2:
            cross.append((p, q))
        elif p in s2 and q in s1:
            cross.append((q, p))

    def compare(pair):
        a, b = s1[pair[0]]["shapes"], s2[pair[1]]["shapes"]
        matches = ref.match_shapes(a, b, threshold)
        return ref.relationship(matches, a, b)[0], len(matches)

    with ThreadPoolExecutor(workers) as pool:
        rows = list(pool.map(compare, cross))
    return pd.DataFrame(rows, columns=["relationship", "matched_shapes"])


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def directory_case():
    with tempfile.TemporaryDirectory() as tmp:
        dir1, dir2 = os.path.join(tmp, "one"), os.path.join(tmp, "two")
        write_folder(dir1, 0)
        write_folder(dir2, 25)
        print(f"shapes: compare_directories_fast on {IMAGES} + {IMAGES} scans and logos")
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            vi.compare_directories_fast(dir1, dir1, 0.75, True, 1, False)  # loads pandas and tqdm
        for workers in (1, 4, 8):
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                ours, table = timed(lambda: vi.compare_directories_fast(dir1, dir2, 0.75, True, workers, False))
            theirs, want = timed(lambda: reference(dir1, dir2, 0.75, workers))
            assert list(table["relationship"]) == list(want["relationship"]), "relationships differ from the reference"
            print(f"  {workers} worker(s): ours {ours:7.3f} s, python {theirs:7.3f} s, ratio {theirs / ours:6.1f}x "
                  f"({len(table)} pairs)")


def assignment_case():
    print("shapes: linear_sum_assignment")
    rng = np.random.default_rng(5)
    for n in (100, 500, 2000):
        cost = rng.random((n, n))
        # best of five: single runs of a few milliseconds are noisy
        ours, (rows, cols) = min((timed(lambda: vi.linear_sum_assignment(cost)) for _ in range(5)), key=lambda run: run[0])
        theirs, (e_rows, e_cols) = min((timed(lambda: scipy_lsap(cost)) for _ in range(5)), key=lambda run: run[0])
        assert abs(cost[rows, cols].sum() - cost[e_rows, e_cols].sum()) < 1e-9
        print(f"  n = {n:4d}: ours {ours * 1e3:9.2f} ms, scipy {theirs * 1e3:9.2f} ms, ratio {theirs / ours:5.2f}x")


if __name__ == "__main__":
    directory_case()
    assignment_case()
