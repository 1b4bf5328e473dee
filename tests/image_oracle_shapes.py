"""A plain restatement of the shape-set comparison over python3-opencv,
NumPy, SciPy and pandas: the oracle the native classes are held to."""
import hashlib
from collections import defaultdict
from pathlib import Path

import cv2
import numpy as np
import pandas as pd
from scipy.optimize import linear_sum_assignment


def fourier_descriptors(contour, n_descriptors=15):
    points = contour.reshape(-1, 2)
    z = points[:, 0] + 1j * points[:, 1]
    idx = np.linspace(0, len(z) - 1, 256).astype(int)
    f = np.fft.fft(z[idx])
    d = np.abs(f[1:n_descriptors + 1])
    return d / (d[0] + 1e-10)


def compute_shape_features(contour):
    hu = cv2.HuMoments(cv2.moments(contour)).flatten()
    hu = -np.sign(hu) * np.log10(np.abs(hu) + 1e-10)
    fd = fourier_descriptors(contour, n_descriptors=15)
    if len(contour) >= 5:
        (_, _), (ma, MA), _ = cv2.fitEllipse(contour)
        ecc = ma / MA if MA > 0 else 1
    else:
        ecc = 1
    area = cv2.contourArea(contour)
    perimeter = cv2.arcLength(contour, True)
    circ = 4 * np.pi * area / (perimeter ** 2 + 1e-10)
    x, y, w, h = cv2.boundingRect(contour)
    rect = area / (w * h + 1e-10)
    hull = cv2.convexHull(contour)
    conv = area / (cv2.contourArea(hull) + 1e-10)
    return np.concatenate([hu, fd, np.array([ecc, circ, rect, conv])])


def extract_all_contours(image_path, preprocess=True):
    img = cv2.imread(str(image_path))
    if img is None:
        raise ValueError(f"无法读取图像: {image_path}")
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    if preprocess:
        gray = cv2.GaussianBlur(gray, (5, 5), 1)
        _, binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)
        kernel = np.ones((3, 3), np.uint8)
        binary = cv2.morphologyEx(binary, cv2.MORPH_CLOSE, kernel)
        binary = cv2.morphologyEx(binary, cv2.MORPH_OPEN, kernel)
    else:
        _, binary = cv2.threshold(gray, 127, 255, cv2.THRESH_BINARY_INV)
    contours, _ = cv2.findContours(binary, cv2.RETR_TREE, cv2.CHAIN_APPROX_NONE)
    shapes = []
    for i, c in enumerate(contours):
        area = cv2.contourArea(c)
        if area > 100:
            shapes.append({"contour": c, "area": area, "features": compute_shape_features(c), "index": i})
    shapes.sort(key=lambda s: s["area"], reverse=True)
    return shapes


def compute_similarity(f1, f2):
    n1, n2 = np.linalg.norm(f1), np.linalg.norm(f2)
    if n1 == 0 or n2 == 0:
        return 0
    return (np.dot(f1, f2) / (n1 * n2) + 1) / 2


def match_shapes(shapes_a, shapes_b, threshold):
    if not shapes_a or not shapes_b:
        return []
    sim = np.zeros((len(shapes_a), len(shapes_b)))
    for i, a in enumerate(shapes_a):
        for j, b in enumerate(shapes_b):
            sim[i, j] = compute_similarity(a["features"], b["features"])
    rows, cols = linear_sum_assignment(1 - sim)
    matches = [{"index_a": int(i), "index_b": int(j), "similarity": sim[i, j],
                "area_a": shapes_a[i]["area"], "area_b": shapes_b[j]["area"]}
               for i, j in zip(rows, cols) if sim[i, j] >= threshold]
    matches.sort(key=lambda m: m["similarity"], reverse=True)
    return matches


def relationship(matches, shapes_a, shapes_b):
    n_a, n_b = len(shapes_a), len(shapes_b)
    ma = {m["index_a"] for m in matches}
    mb = {m["index_b"] for m in matches}
    ua = n_a - len([i for i in range(n_a) if i in ma])
    ub = n_b - len([j for j in range(n_b) if j in mb])
    m = len(matches)
    avg = float(np.mean([x["similarity"] for x in matches])) if matches else float("nan")
    if len(ma) == n_a and len(mb) == n_b and n_a == n_b:
        return "identical", {"description": "两张图片包含完全相同的形状集合", "matched_count": m, "avg_similarity": avg}
    if len(ma) == n_a and n_a < n_b:
        return "a_contained_in_b", {"description": f"图片A的所有{m}个形状都在图片B中，B有额外{ub}个形状",
                                    "contained_count": n_a, "extra_in_b": ub, "avg_similarity": avg}
    if len(mb) == n_b and n_b < n_a:
        return "b_contained_in_a", {"description": f"图片B的所有{m}个形状都在图片A中，A有额外{ua}个形状",
                                    "contained_count": n_b, "extra_in_a": ua, "avg_similarity": avg}
    if m > 0:
        return "partial_overlap", {"description": f"两张图片有{m}个共同形状，但互不包含", "common_count": m,
                                   "unique_in_a": ua, "unique_in_b": ub, "avg_similarity": avg}
    return "disjoint", {"description": "两张图片没有共同形状", "shapes_in_a": n_a, "shapes_in_b": n_b}


def signature(image_path):
    shapes = extract_all_contours(image_path)
    if not shapes:
        return None
    features = np.array([s["features"] for s in shapes])
    areas = sorted(s["area"] for s in shapes)
    return {"num_shapes": len(shapes), "mean_feature": np.mean(features, axis=0),
            "std_feature": np.std(features, axis=0), "areas": areas,
            "areas_hash": hashlib.md5(str(areas).encode()).hexdigest()[:8], "shapes": shapes}


def prefilter(signatures):
    groups = defaultdict(list)
    for path, sig in signatures.items():
        if sig:
            groups[sig["num_shapes"]].append((path, sig))
    out = []
    for num, items in groups.items():
        for i in range(len(items)):
            for j in range(i + 1, len(items)):
                out.append((items[i][0], items[j][0]))
        for delta in (1, 2):
            if num + delta in groups:
                for e1 in items:
                    for e2 in groups[num + delta]:
                        out.append((e1[0], e2[0]))
    return out


def list_images(directory):
    path = Path(directory)
    if not path.exists():
        raise ValueError(f"目录不存在: {directory}")
    files = []
    for ext in [".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"]:
        files.extend(path.glob(f"*{ext}"))
        files.extend(path.glob(f"*{ext.upper()}"))
    return [str(f) for f in sorted(files)]


def fast_compare(dir1, dir2, threshold, use_prefilter=True):
    """Rows in submission order, and the report lines without the counts."""
    images1, images2 = list_images(dir1), list_images(dir2)
    lines = [f"目录1 ({dir1}): {len(images1)} 张图片", f"目录2 ({dir2}): {len(images2)} 张图片", "", "步骤1: 提取图片签名..."]
    s1 = {p: signature(p) for p in images1}
    s2 = {p: signature(p) for p in images2}
    s1 = {k: v for k, v in s1.items() if v is not None}
    s2 = {k: v for k, v in s2.items() if v is not None}
    lines.append(f"有效图片: 目录1={len(s1)}, 目录2={len(s2)}")
    if not s1 or not s2:
        lines.append("没有有效的图片可对比")
        return pd.DataFrame(), lines
    if use_prefilter:
        lines += ["", "步骤2: 预过滤候选对..."]
        cross = []
        for p, q in prefilter({**s1, **s2}):
            if p in s1 and q in s2:
                cross.append((p, q))
            elif p in s2 and q in s1:
                cross.append((q, p))
        k, total = len(cross), len(s1) * len(s2)
        lines += [f"候选对比对: {k} (原始对: {total})", f"减少了 {(1 - k / total) * 100:.1f}% 的对比"]
    else:
        cross = [(p, q) for p in s1 for q in s2]
    lines += ["", "步骤3: 并行对比形状..."]
    rows = []
    for p, q in cross:
        a, b = s1[p]["shapes"], s2[q]["shapes"]
        matches = match_shapes(a, b, threshold)
        rel, info = relationship(matches, a, b)
        rows.append({"image_a": Path(p).name, "image_a_path": p, "image_b": Path(q).name, "image_b_path": q,
                     "relationship": rel, "description": info.get("description", ""), "shapes_in_a": len(a),
                     "shapes_in_b": len(b), "matched_shapes": len(matches),
                     "avg_similarity": info.get("avg_similarity", 0)})
    df = pd.DataFrame(rows)
    lines += ["", "=" * 80, "对比完成!", f"总对比对数: {len(df)}", "", "关系类型统计:"]
    if rows:
        lines += [f"  {v}: {c}" for v, c in df["relationship"].value_counts().items()]
    return df, lines
