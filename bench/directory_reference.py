"""The directory comparison written with the packages the original system
used (python3-opencv MSER, Pillow + SciPy hashes, the V6 check restated in
Python, a thread pool for the regions and a pool of 4 processes for the
crop matches): the reference the native stream is timed against. Printing
and progress items are left out; the work is the same."""
import json
import os
import re
import sys
import time
from collections import defaultdict
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor, as_completed

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests")]
import containment_reference  # noqa: E402
import image_oracle_regions  # noqa: E402
import image_oracle_v6  # noqa: E402

PAGE_CROP = re.compile(r"img_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)\.(jpg|png)$")
STAGES = defaultdict(float)


def mser_regions(path):
    side = path + ".detect"
    if os.path.exists(side):
        with open(side) as f:
            doc = json.load(f)
        return doc["kept_boxes"], doc["phashes"]
    boxes, kept, _, _, hashes = image_oracle_regions.mser(cv2.imread(path))
    with open(side, "w") as f:
        json.dump({"kept_boxes": boxes, "kept_regions": [k.tolist() for k in kept], "valid_contours": [],
                   "regions": [], "phashes": hashes}, f)
    return boxes, hashes


def process_image(item, max_regions):
    folder, _, name = item
    path = os.path.join(folder, name)
    boxes, hashes = mser_regions(path)
    triples = sorted(zip(boxes, hashes, range(len(boxes))), key=lambda t: t[0][2] * t[0][3], reverse=True)
    regions = [(name, i, int(h, 16), b) for b, h, i in triples[:max_regions] if h is not None]
    return regions, {name: {"num_regions": len(regions), "path": path}}


def extract(items, max_regions, workers):
    regions, stats = [], {}
    with ThreadPoolExecutor(workers) as pool:
        for fut in as_completed([pool.submit(process_image, it, max_regions) for it in items]):
            r, s = fut.result()
            regions.extend(r)
            stats.update(s)
    return regions, stats


def buckets(regions, bits, cap=100):
    index = defaultdict(list)
    for rec in regions:
        key = int(bin(rec[2])[2:].zfill(64)[:bits], 2)
        if len(index[key]) < cap:
            index[key].append(rec)
    return index


def verify(c):
    r = containment_reference.crop_match(c["path1"], c["path2"], 1024)
    return dict(c, confidence=r[4]) if r[3] else None


def compare_directories(dir1, dir2, bits=8, max_hd=10, min_matches=1, max_regions=50, workers=4):
    t = time.perf_counter()
    candidates = []
    for inventory in (dir1, dir2):
        kept = []
        for folder, _, name in inventory:
            path = (folder + "/" + name).replace("//", "/")
            m = PAGE_CROP.search(path)
            if not m or int(m[4]) - int(m[2]) < 250 or int(m[5]) - int(m[3]) < 150:
                continue
            if image_oracle_v6.robust_camera_check_v6(path)[0] == "electronic_doc":
                continue
            kept.append((os.path.dirname(path), [], os.path.basename(path)))
        candidates.append(kept)
    STAGES["type checks"] += time.perf_counter() - t
    t = time.perf_counter()
    (r1, s1), (r2, s2) = (extract(c, max_regions, workers) for c in candidates)
    STAGES["regions"] += time.perf_counter() - t
    t = time.perf_counter()
    b1, b2 = buckets(r1, bits), buckets(r2, bits)
    groups = defaultdict(list)
    for key in set(b1) & set(b2):
        for a in b1[key]:
            for b in b2[key]:
                d = bin(a[2] ^ b[2]).count("1")
                if d <= max_hd:
                    groups[(a[0], b[0])].append(d)
    scored = []
    for (n1, n2), ds in groups.items():
        if len(ds) < min_matches:
            continue
        cov = len(ds) / max(s1[n1]["num_regions"], s2[n2]["num_regions"])
        avg = sum(ds) / len(ds)
        q = 0.3 * cov + 0.4 * max(0, (10 - avg) / 10) + 0.3 * sum(d <= 5 for d in ds) / len(ds)
        scored.append({"image1": n1, "image2": n2, "path1": s1[n1]["path"], "path2": s2[n2]["path"],
                       "match_count": len(ds), "quality_score": q, "avg_distance": avg})
    scored.sort(key=lambda c: (-c["quality_score"], -c["match_count"]))
    STAGES["matching"] += time.perf_counter() - t
    t = time.perf_counter()
    out = []
    if scored:
        with ProcessPoolExecutor(4) as pool:
            for fut in as_completed([pool.submit(verify, c) for c in scored]):
                if fut.result() is not None:
                    out.append(fut.result())
    STAGES["verification"] += time.perf_counter() - t
    return out
