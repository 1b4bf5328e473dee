"""The density region detector restated with cv2, NumPy, scikit-learn's
DBSCAN, Pillow and SciPy: the reference for masks, contours, labels, boxes
and hashes."""
import cv2
import numpy as np
from sklearn.cluster import DBSCAN

from image_oracle_regions import nms, region_hash

FILTERS = {
    "factory": (lambda med, area: max(med * 0.2, area * 0.0003), lambda area: area * 0.95, 0.25),
    "small_object": (lambda med, area: max(20, med * 0.3), lambda area: area * 0.3, 0.3),
}
DEFAULT_FILTER = (lambda med, area: max(med * 0.2, 50), lambda area: area * 0.8, 0.3)


def rect(n):
    return cv2.getStructuringElement(cv2.MORPH_RECT, (n, n))


def centre(c):
    m = cv2.moments(c)
    if m["m00"] != 0:
        return int(m["m10"] / m["m00"]), int(m["m01"] / m["m00"])
    x, y, bw, bh = cv2.boundingRect(c)
    return x + bw // 2, y + bh // 2


def expand(cnt, ratio, w, h):
    x, y, bw, bh = cv2.boundingRect(cnt)
    ew, eh = max(int(bw * ratio), 2), max(int(bh * ratio), 2)
    nx, ny = max(0, x - ew), max(0, y - eh)
    nw, nh = min(w - nx, bw + 2 * ew), min(h - ny, bh + 2 * eh)
    return np.array([[nx, ny], [nx + nw, ny], [nx + nw, ny + nh], [nx, ny + nh]], dtype=np.int64)


def density_detect(img, scene_type="default"):
    """(kept boxes, kept contours, valid contours, raw contours, hashes)."""
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    h, w = img.shape[:2]
    img_area = h * w
    blurred = cv2.GaussianBlur(cv2.medianBlur(cv2.bilateralFilter(gray, 9, 75, 75), 5), (5, 5), 0)
    block = 7 if scene_type == "small_object" else 11
    binary = cv2.adaptiveThreshold(blurred, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, block, 2)
    close_k, close_it = (rect(5), 3) if scene_type == "factory" else (rect(3), 2)
    use_expansion = scene_type in ("factory", "small_object")
    opened = cv2.morphologyEx(cv2.morphologyEx(binary, cv2.MORPH_CLOSE, close_k, iterations=close_it),
                              cv2.MORPH_OPEN, rect(3), iterations=2)
    if use_expansion:
        cleaned = cv2.dilate(opened, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3)), iterations=2)
    else:
        e = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2, 2))
        cleaned = cv2.dilate(cv2.erode(opened, e, iterations=1), e, iterations=1)
    contours, _ = cv2.findContours(cleaned, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    areas = sorted(cv2.contourArea(c) for c in contours)
    median = areas[len(areas) // 2] if areas else 0
    min_fn, max_fn, convexity = FILTERS.get(scene_type, DEFAULT_FILTER)
    min_area, max_area = min_fn(median, img_area), max_fn(img_area)
    valid = []
    for c in contours:
        a, p = cv2.contourArea(c), cv2.arcLength(c, True)
        if a < min_area or a > max_area or p < 20:
            continue
        hull_area = cv2.contourArea(cv2.convexHull(c))
        if hull_area > 0 and a / hull_area < convexity:
            continue
        valid.append(c)
    clustered = []
    if valid:
        labels = DBSCAN(eps=min(w, h) * 0.05, min_samples=max(1, len(valid) // 10)).fit(
            [centre(c) for c in valid]).labels_
        for label in sorted(set(labels) - {-1}):
            idx = [i for i, l in enumerate(labels) if l == label]
            clustered.append(valid[idx[int(np.argmax([cv2.contourArea(valid[i]) for i in idx]))]])
        clustered += [valid[i] for i, l in enumerate(labels) if l == -1]
    if len(clustered) > 30:
        cs = [centre(c) for c in clustered]
        radius = min(w, h) * 0.1
        scores = [sum(1 for j, b in enumerate(cs) if j != i and np.sqrt((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) < radius)
                  for i, a in enumerate(cs)]
        t = np.percentile(scores, 40)
        clustered = [c for c, s in zip(clustered, scores) if s >= t]
    ratio = 0.2 if scene_type == "small_object" else 0.1
    if clustered and use_expansion:
        clustered = [expand(c, ratio, w, h) for c in clustered]
    if not clustered:
        _, bg = cv2.threshold(blurred, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)
        bg = cv2.morphologyEx(cv2.morphologyEx(bg, cv2.MORPH_CLOSE, rect(5), iterations=2),
                              cv2.MORPH_OPEN, rect(5), iterations=2)
        found, _ = cv2.findContours(bg, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        for c in found:
            if 200 < cv2.contourArea(c) < img_area * 0.8:
                clustered.append(expand(c, ratio, w, h) if use_expansion else c)
    if not clustered:
        return [(0, 0, w, h)], [], [], [], [region_hash(img, (0, 0, w, h))]
    kept_idx = nms([cv2.boundingRect(c) for c in clustered], 0.5)
    boxes = [cv2.boundingRect(clustered[i]) for i in kept_idx]
    return boxes, [clustered[i] for i in kept_idx], clustered, list(contours), [region_hash(img, b) for b in boxes]
