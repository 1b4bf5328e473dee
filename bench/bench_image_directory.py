"""The directory comparison stream on two documents of realistic crops with
planted pairs, cold (no side files) and warm (".check", ".detect" and
keypoint files written by the cold run), ours against the Python reference
(directory_reference.py). BENCH_DIRECTORY_IMAGES (200) sets the images per
document, BENCH_DIRECTORY_PAIRS (20) the planted crops."""
import contextlib
import io
import os
import shutil
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import directory_reference as ref  # noqa: E402
from fixtures_image_v6 import natural_texture, text_page  # noqa: E402

import vexto_image as vi  # noqa: E402

CALLER = dict(bits=8, max_hamming_distance=10, min_matches=1, max_regions_per_image=50, max_workers=4)


def make_documents(folder, count, planted):
    rng = np.random.default_rng(0)
    a, b = os.path.join(folder, "a.pdf.ex"), os.path.join(folder, "b.pdf.ex")
    os.makedirs(a)
    os.makedirs(b)
    inv1, inv2 = [], []
    for i in range(count):
        photo = natural_texture(i, 480, 640)
        name = f"img_{i + 1}_0_0_640_480.png"
        cv2.imwrite(os.path.join(a, name), photo)
        inv1.append((a + "/", [], name))
        if i < planted:
            page = natural_texture(5000 + i, 560, 450)
            x, y = int(rng.integers(0, 200)), int(rng.integers(0, 150))
            page[100:400, 25:425] = photo[y:y + 300, x:x + 400]
        elif i % 4 == 0:
            page = text_page(seed=i)
        else:
            page = natural_texture(9000 + i, 560, 450)
        name2 = f"img_{i + 1}_0_0_{page.shape[1]}_{page.shape[0]}.png"
        cv2.imwrite(os.path.join(b, name2), page)
        inv2.append((b + "/", [], name2))
    return inv1, inv2


def relocated(inventory, src, dst):
    return [(f.replace(src, dst), l, n) for f, l, n in inventory]


def timed(fn):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        result = fn()
    return time.perf_counter() - start, result


def our_run(inv1, inv2):
    """The stream's items, and the seconds at which its stage marks arrived."""
    marks, start = {}, time.perf_counter()
    items = []
    for item in vi.compare_directories_with_debug(inv1, inv2, None, **CALLER):
        items.append(item)
        if item in ("80%", "90%", "95%"):
            marks[item] = time.perf_counter() - start
    marks["end"] = time.perf_counter() - start
    return items, marks


def main():
    count = int(os.environ.get("BENCH_DIRECTORY_IMAGES", 200))
    planted = int(os.environ.get("BENCH_DIRECTORY_PAIRS", 20))
    work = tempfile.mkdtemp(prefix="bench-directory-")
    try:
        base = os.path.join(work, "base")
        inv1, inv2 = make_documents(base, count, planted)
        for root in ("ref", "ours"):
            shutil.copytree(base, os.path.join(work, root))
        r1, r2 = (relocated(i, base, os.path.join(work, "ref")) for i in (inv1, inv2))
        o1, o2 = (relocated(i, base, os.path.join(work, "ours")) for i in (inv1, inv2))
        for label in ("cold", "warm"):
            ref.STAGES.clear()
            ref_time, ref_found = timed(lambda: ref.compare_directories(r1, r2))
            our_time, (items, marks) = timed(lambda: our_run(o1, o2))
            stages = ", ".join(f"{k} {v:.1f} s" for k, v in ref.STAGES.items())
            ours = (f"type checks {marks['80%']:.1f} s, regions {marks['90%'] - marks['80%']:.1f} s, matching"
                    f" {marks['95%'] - marks['90%']:.1f} s, verification {marks['end'] - marks['95%']:.1f} s")
            print(f"compare_directories_with_debug 2x{count} {label}: reference {ref_time:7.2f} s ({len(ref_found)} found;"
                  f" {stages})  ours {our_time:7.2f} s ({len(items[-1])} found; {ours})  x{ref_time / our_time:.2f}",
                  flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
