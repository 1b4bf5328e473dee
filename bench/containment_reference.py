"""The multi-bucket containment search and the crop match written with the
packages the original system used (python3-opencv, NumPy's archives, SciPy,
a process pool per batch): the reference the native code is timed against.
Printing is left out; the work is the same."""
import io
import math
import os
import re
import sys
from collections import defaultdict
from concurrent.futures import ProcessPoolExecutor, as_completed

import cv2
import numpy as np
from scipy.signal import savgol_filter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import image_oracle_v6  # noqa: E402

KP_DTYPE = np.dtype([("x", "<f4"), ("y", "<f4"), ("size", "<f4"), ("angle", "<f4"), ("response", "<f4"),
                     ("octave", "<i4"), ("class_id", "<i4")])
PAGE_CROP = re.compile(r"img_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)\.(jpg|png)$")


def imread(path):
    with open(path, "rb") as f:
        return cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR)


def resize_if_needed(img, max_size=1024):
    h, w = img.shape[:2]
    if max(h, w) <= max_size:
        return img, 1.0
    scale = max_size / max(h, w)
    return cv2.resize(img, (int(w * scale), int(h * scale)), interpolation=cv2.INTER_AREA), scale


def save_features_to_cache(img_path, kp, des, area, img_size=None, max_size=1024):
    try:
        if kp is None or len(kp) == 0:
            return False
        kp_array = np.zeros(len(kp), dtype=KP_DTYPE)
        for i, k in enumerate(kp):
            kp_array[i] = (k.pt[0], k.pt[1], k.size, k.angle, k.response, k.octave, k.class_id)
        buf = io.BytesIO()
        np.savez_compressed(buf, kp=kp_array, des=des if des is not None else np.array([], dtype=np.uint8),
                            area=np.array([area], dtype=np.float64),
                            img_size=np.array(img_size if img_size is not None else [-1, -1], dtype=np.int32),
                            max_size=np.array([max_size], dtype=np.int32))
        with open(img_path + ".npz", "wb") as f:
            f.write(buf.getvalue())
        return True
    except Exception:
        return False


def load_features_from_cache(img_path, max_size=1024):
    try:
        if not os.path.exists(img_path + ".npz"):
            return None, None, None, None
        with open(img_path + ".npz", "rb") as f:
            data = f.read()
        with np.load(io.BytesIO(data), allow_pickle=False) as z:
            kp = [cv2.KeyPoint(x=float(r["x"]), y=float(r["y"]), size=float(r["size"]), angle=float(r["angle"]),
                               response=float(r["response"]), octave=int(r["octave"]), class_id=int(r["class_id"]))
                  for r in z["kp"]]
            des = z["des"]
            des = None if des.size == 0 else des
            area = float(z["area"][0])
            size = z["img_size"]
            size = None if size[0] == -1 else tuple(size)
        return kp, des, area, size
    except Exception:
        return None, None, None, None


def prepare(path, max_size, use_cache):
    kp, des, area, size = load_features_from_cache(path)
    if des is not None and area is not None and size is not None:
        return kp, des, area, size
    if use_cache:
        return None
    img = imread(path)
    if img is None:
        return None
    img, _ = resize_if_needed(img, max_size)
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    kp, des = cv2.SIFT_create(nfeatures=5000).detectAndCompute(gray, None)
    area, size = img.shape[0] * img.shape[1], (img.shape[0], img.shape[1])
    save_features_to_cache(path, kp, des, area, size)
    return kp, des, area, size


def crop_match(path1, path2, max_size=1024, use_cache=False):
    fail = (None, None, 0, False, 0.0, {"error": "x"})
    first = prepare(path1, max_size, use_cache)
    if first is None:
        return fail
    second = prepare(path2, max_size, use_cache)
    if second is None:
        return fail
    (kp_big, des_big, area1, size1), (kp_small, des_small, area2, size2) = first, second
    if des_big is None or des_small is None or len(kp_big) < 10 or len(kp_small) < 10:
        return fail
    if area1 >= area2:
        big_size, small_size = size1, size2
    else:
        kp_big, kp_small, des_big, des_small, big_size, small_size = kp_small, kp_big, des_small, des_big, size2, size1
    use_sift = des_small.dtype == np.float32
    if use_sift:
        matcher = cv2.FlannBasedMatcher(dict(algorithm=1, trees=5), dict(checks=50))
    else:
        matcher = cv2.BFMatcher(cv2.NORM_HAMMING, crossCheck=False)
    matches = matcher.knnMatch(des_small, des_big, k=2)
    ratio = 0.75 if use_sift else 0.8
    good = [m for pair in matches if len(pair) == 2 for m, n in [pair] if m.distance < ratio * n.distance]
    if len(good) < 10:
        return fail
    good = sorted(good, key=lambda m: m.distance)
    src = np.float32([kp_small[m.queryIdx].pt for m in good]).reshape(-1, 1, 2)
    dst = np.float32([kp_big[m.trainIdx].pt for m in good]).reshape(-1, 1, 2)
    M, mask = cv2.findHomography(src, dst, cv2.RANSAC, 5.0)
    if M is None or mask is None:
        return fail
    flat = mask.ravel().astype(bool)
    inliers = [m for m, keep in zip(good, flat) if keep]
    if len(inliers) < 4:
        return fail
    src_in = np.float32([kp_small[m.queryIdx].pt for m in inliers]).reshape(-1, 1, 2)
    dst_in = np.float32([kp_big[m.trainIdx].pt for m in inliers]).reshape(-1, 1, 2)
    refined, _ = cv2.findHomography(src_in, dst_in, cv2.RANSAC, 3.0)
    if refined is not None:
        M = refined
    h_s, w_s = small_size
    corners = np.float32([[0, 0], [0, h_s], [w_s, h_s], [w_s, 0]]).reshape(-1, 1, 2)
    corners = cv2.perspectiveTransform(corners, M).astype(np.int32)
    projected = cv2.contourArea(corners)
    convex = cv2.isContourConvex(corners)
    pts = corners.reshape(4, 2)
    edges = [float(np.sqrt(np.sum((pts[(i + 1) % 4] - pts[i]) ** 2))) for i in range(4)]
    aspect = max(edges) / (min(edges) + 1e-06)
    ratios = np.array(edges) / (np.array([h_s, w_s, h_s, w_s]) + 1e-06)
    consistency = np.std(ratios) / (np.mean(ratios) + 1e-06)
    inlier_ratio = len(inliers) / (len(good) + 1e-06)
    h_big, w_big = big_size
    (x_min, y_min), (x_max, y_max) = pts.min(0), pts.max(0)
    inside = x_min >= 0 and y_min >= 0 and x_max <= w_big and y_max <= h_big
    outside = 0.0
    if not inside:
        area = 0
        if x_min < 0:
            area += abs(x_min) * (y_max - y_min)
        if y_min < 0:
            area += abs(y_min) * (x_max - x_min)
        if x_max > w_big:
            area += (x_max - w_big) * (y_max - y_min)
        if y_max > h_big:
            area += (y_max - h_big) * (x_max - x_min)
        outside = area / (projected + 1e-06)
    geo = (0.4 if convex else 0) + (0.3 if aspect < 5 else 0) + (0.3 if consistency < 0.5 else 0)
    confidence = 0.3 * min(1.0, inlier_ratio) + 0.3 * min(1.0, len(inliers) / 50.0) + 0.2 * geo + 0.2 * (
        1.0 if inside else max(0, 1.0 - outside))
    contained = len(inliers) >= 15 and inlier_ratio >= 0.5 and confidence >= 0.6 and convex and aspect < 8.0
    return None, corners, len(inliers), contained, confidence, {"total_matches": len(good), "projected": projected}


def find_multiple_peaks(hist, num_peaks=5, min_distance=2):
    smoothed = savgol_filter(hist, 5, 2) if len(hist) > 5 else hist
    candidates = [(i, smoothed[i]) for i in range(1, len(hist) - 1)
                  if smoothed[i] > smoothed[i - 1] and smoothed[i] > smoothed[i + 1]]
    candidates.sort(key=lambda x: x[1], reverse=True)
    peaks = []
    for c in candidates:
        if all(abs(c[0] - p[0]) >= min_distance for p in peaks):
            peaks.append(c)
            if len(peaks) >= num_peaks:
                break
    return peaks


def compute_lbp(gray):
    h, w = gray.shape
    lbp = np.zeros_like(gray)
    c = gray[1:h - 1, 1:w - 1]
    for bit, (di, dj) in zip(range(7, -1, -1), [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1)]):
        lbp[1:h - 1, 1:w - 1] |= ((gray[1 + di:h - 1 + di, 1 + dj:w - 1 + dj] >= c) << bit).astype(gray.dtype)
    return lbp


def extract_multi_peak_features(img_path, max_size=1024):
    img = imread(str(img_path))
    if img is None:
        return None
    img, scale = resize_if_needed(img, max_size)
    h, w = img.shape[:2]
    features = {"path": str(img_path), "size": (h, w), "area": h * w, "scale": scale, "peaks": []}
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    for kind, channel, bins, high, n in (("hue", 0, 36, 180, 5), ("sat", 1, 20, 256, 3), ("val", 2, 20, 256, 3)):
        hist = cv2.calcHist([hsv], [channel], None, [bins], [0, high]).flatten()
        features["peaks"] += [(kind, b, v) for b, v in find_multiple_peaks(hist, n)]
    pixels = img.reshape(-1, 3)
    if len(pixels) > 10000:
        pixels = pixels[np.random.choice(len(pixels), 10000, replace=False)]
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 20, 1.0)
    _, labels, centres = cv2.kmeans(pixels.astype(np.float32), 5, None, criteria, 10, cv2.KMEANS_RANDOM_CENTERS)
    for i in range(5):
        share = np.sum(labels == i) / len(labels)
        if share > 0.1:
            features["peaks"].append(("rgb", tuple(int(c / 8) for c in centres[i]), share))
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    hist = cv2.calcHist([compute_lbp(gray)], [0], None, [32], [0, 256]).flatten()
    features["peaks"] += [("lbp", b, v) for b, v in find_multiple_peaks(hist, 3)]
    kp, des = cv2.SIFT_create(nfeatures=1000).detectAndCompute(gray, None)
    if des is not None and len(kp) >= 10:
        features["descriptors"] = des
        features["keypoints_pts"] = np.float32([k.pt for k in kp])
        features["num_features"] = len(kp)
        counts, _ = np.histogram([k.size for k in kp], bins=10)
        features["peaks"] += [("scale", b, v) for b, v in find_multiple_peaks(counts, 2)]
    else:
        features["descriptors"] = features["keypoints_pts"] = None
    return features


def extract_features_batch(images, max_workers, max_size):
    out = {}
    for start in range(0, len(images), 50):
        with ProcessPoolExecutor(max_workers=max_workers) as pool:
            futures = {pool.submit(extract_multi_peak_features, p, max_size): p for p in images[start:start + 50]}
            for future in as_completed(futures):
                result = future.result()
                if result:
                    out[str(futures[future])] = result
    return out


def assign_to_multiple_buckets(features, num_buckets=300):
    ids = set()
    hue = [p for p in features["peaks"] if p[0] == "hue"]
    if hue:
        ids.add(sorted(hue, key=lambda x: x[2], reverse=True)[0][1] % num_buckets)
    rgb = [p for p in features["peaks"] if p[0] == "rgb"]
    if rgb:
        r, g, b = sorted(rgb, key=lambda x: x[2], reverse=True)[0][1]
        ids.add((r * 1024 + g * 32 + b) % num_buckets)
    ids.add(int(math.log2(features["area"] + 1)) % num_buckets)
    h, w = features["size"]
    ids.add(int(w / (h + 1e-06) * 50) % num_buckets)
    if "num_features" in features:
        ids.add((min(features["num_features"] // 100, 5) + 200) % num_buckets)
    return list(ids)


def create_multi_bucket_index(features_dict, num_buckets=300, max_bucket_size=100):
    buckets = defaultdict(list)
    for path, features in features_dict.items():
        ids = assign_to_multiple_buckets(features, num_buckets)
        item = {"path": path, "area": features["area"], "features": features, "bucket_ids": ids}
        for i in ids:
            if len(buckets[i]) < max_bucket_size:
                buckets[i].append(item)
    return buckets


def compare_cross_buckets(buckets1, buckets2, min_confidence=0.6):
    seen, results = set(), []
    for bucket in set(buckets1.keys()) & set(buckets2.keys()):
        for e1 in buckets1[bucket]:
            for e2 in buckets2[bucket]:
                key = tuple(sorted([e1["path"], e2["path"]]))
                if key in seen:
                    continue
                seen.add(key)
                ratio = max(e1["area"], e2["area"]) / (min(e1["area"], e2["area"]) + 1e-06)
                if ratio < 0.3 or ratio > 3:
                    continue
                _, _, inl, contained, conf, details = crop_match(e1["path"], e2["path"])
                if "error" in details:
                    continue
                if contained and conf >= min_confidence:
                    results.append((e1["path"], e2["path"], 1, conf))
                elif conf >= min_confidence and ratio <= 2:
                    _, _, inl, contained, conf, details = crop_match(e2["path"], e1["path"])
                    if contained and conf >= min_confidence:
                        results.append((e2["path"], e1["path"], 2, conf))
    return results


def photographs(inventory):
    kept = []
    for folder, _, name in inventory:
        path = (folder + "/" + name).replace("//", "/")
        m = PAGE_CROP.search(path)
        if not m or int(m.group(4)) - int(m.group(2)) <= 300:
            continue
        if image_oracle_v6.robust_camera_check_v6(path)[0] in ("device", "photo_with_document"):
            kept.append(path)
    return list(dict.fromkeys(kept))


def multi_bucket_comparison(paths1, paths2, max_workers=None, max_size=1024, num_buckets=300, max_bucket_size=100,
                            min_confidence=0.6):
    images1, images2 = photographs(paths1), photographs(paths2)
    if not images1 or not images2:
        return []
    f1 = extract_features_batch(images1, max_workers, max_size)
    f2 = extract_features_batch(images2, max_workers, max_size)
    results = compare_cross_buckets(create_multi_bucket_index(f1, num_buckets, max_bucket_size),
                                    create_multi_bucket_index(f2, num_buckets, max_bucket_size), min_confidence)
    results.sort(key=lambda r: -r[3])
    return results
