"""Multi-bucket containment search on two documents of photographs with
planted crops, and crop matches per second cold (no keypoint caches) and
warm, ours against the Python reference (containment_reference.py:
python3-opencv, NumPy archives, SciPy, a process pool per batch).

BENCH_CONTAINMENT_IMAGES (100) sets the photographs per document and
BENCH_CROP_PAIRS (20) the planted crops and timed crop matches. Buckets take
at most 20 images (the cap the original's own run used), which keeps the
reference's one-by-one crop matches to some hundreds."""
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

import containment_reference as ref  # noqa: E402
from fixtures_crop import lined_photo, rescaled_crop  # noqa: E402

import vexto_image as vi  # noqa: E402

BUCKET_CAP = 20


def make_documents(folder, count, planted):
    """Two image folders; the second holds rescaled crops of the first's first `planted` photos."""
    rng = np.random.default_rng(0)
    a, b = os.path.join(folder, "a.pdf.ex"), os.path.join(folder, "b.pdf.ex")
    os.makedirs(a)
    os.makedirs(b)
    names1, names2, pairs = [], [], []
    for i in range(count):
        img = lined_photo(480, 640, seed=i)
        name = f"img_{i + 1}_0_0_640_480.png"
        cv2.imwrite(os.path.join(a, name), img)
        names1.append(name)
        if i < planted:
            x, y = int(rng.integers(0, 160)), int(rng.integers(0, 120))
            crop = rescaled_crop(img, (x, y, 480, 360), (400, 300))
            crop_name = f"img_{i + 1}_{x}_{y}_{x + 480}_{y + 360}.png"
        else:
            crop = lined_photo(360, 480, seed=1000 + i)
            crop_name = f"img_{i + 1}_0_0_480_360.png"
        cv2.imwrite(os.path.join(b, crop_name), crop)
        names2.append(crop_name)
        if i < planted:
            pairs.append((os.path.join(a, name), os.path.join(b, crop_name)))
    return [(a, [], n) for n in names1], [(b, [], n) for n in names2], pairs


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        result = fn(*args, **kwargs)
    return time.perf_counter() - start, result


def fresh_copy(src, dst, inventory):
    shutil.copytree(src, dst)
    return [(folder.replace(src, dst), lst, name) for folder, lst, name in inventory]


def crop_rate(match, pairs):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        for big, small in pairs:
            match(big, small)
    return len(pairs) / (time.perf_counter() - start)


def main():
    count = int(os.environ.get("BENCH_CONTAINMENT_IMAGES", 100))
    planted = int(os.environ.get("BENCH_CROP_PAIRS", 20))
    work = tempfile.mkdtemp(prefix="bench-containment-")
    try:
        base = os.path.join(work, "base")
        inv1, inv2, pairs = make_documents(base, count, planted)
        workers = os.cpu_count()

        ref1 = fresh_copy(base, os.path.join(work, "ref"), inv1)
        ref2 = [(f.replace(base, os.path.join(work, "ref")), l, n) for f, l, n in inv2]
        ref_time, ref_results = timed(ref.multi_bucket_comparison, ref1, ref2, workers, max_bucket_size=BUCKET_CAP)
        ours1 = fresh_copy(base, os.path.join(work, "ours"), inv1)
        ours2 = [(f.replace(base, os.path.join(work, "ours")), l, n) for f, l, n in inv2]
        our_time, our_results = timed(vi.multi_bucket_comparison, ours1, ours2, workers, max_bucket_size=BUCKET_CAP)
        print(f"multi_bucket_comparison 2x{count} ({planted} planted, {workers} workers): reference {ref_time:7.2f} s"
              f" ({len(ref_results)} found)  ours {our_time:7.2f} s ({len(our_results)} found)  x{ref_time / our_time:.2f}",
              flush=True)

        for label, root in (("reference", "ref-pairs"), ("ours", "our-pairs")):
            shutil.copytree(base, os.path.join(work, root))
        ref_pairs = [(b.replace(base, os.path.join(work, "ref-pairs")), s.replace(base, os.path.join(work, "ref-pairs")))
                     for b, s in pairs]
        our_pairs = [(b.replace(base, os.path.join(work, "our-pairs")), s.replace(base, os.path.join(work, "our-pairs")))
                     for b, s in pairs]
        ref_cold = crop_rate(ref.crop_match, ref_pairs)
        ref_warm = crop_rate(ref.crop_match, ref_pairs)
        our_cold = crop_rate(vi.draw_crop_region_on_big_image_enhanced, our_pairs)
        our_warm = crop_rate(vi.draw_crop_region_on_big_image_enhanced, our_pairs)
        print(f"crop match cold x{len(pairs)}: reference {ref_cold:6.2f}/s  ours {our_cold:6.2f}/s  x{our_cold / ref_cold:.2f}")
        print(f"crop match warm x{len(pairs)}: reference {ref_warm:6.2f}/s  ours {our_warm:6.2f}/s  x{our_warm / ref_warm:.2f}",
              flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
