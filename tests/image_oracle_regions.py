"""The region detectors restated with cv2, NumPy, Pillow and SciPy: the
reference for the native boxes, point sets and hashes. Suppression sorts
stably, the order the native detectors choose for boxes of equal area."""
import cv2
import numpy as np
import scipy.fftpack
from PIL import Image


def phash_hex(pil_image):
    """The 64-bit DCT hash of an image, as 16 hexadecimal digits."""
    pixels = np.asarray(pil_image.convert("L").resize((32, 32), Image.LANCZOS))
    dct = scipy.fftpack.dct(scipy.fftpack.dct(pixels, axis=0), axis=1)
    low = dct[:8, :8]
    bits = "".join(str(int(b)) for b in (low > np.median(low)).flatten())
    return "{:016x}".format(int(bits, 2))


def region_hash(img_bgr, box):
    x, y, w, h = box
    x, y = max(0, x), max(0, y)
    w, h = min(w, img_bgr.shape[1] - x), min(h, img_bgr.shape[0] - y)
    if w <= 0 or h <= 0:
        return None
    crop = cv2.cvtColor(img_bgr[y:y + h, x:x + w], cv2.COLOR_BGR2RGB)
    return phash_hex(Image.fromarray(crop))


def nms(boxes, threshold=0.5):
    if len(boxes) == 0:
        return []
    b = np.array(boxes, dtype=np.float64)
    x1, y1, x2, y2 = b[:, 0], b[:, 1], b[:, 0] + b[:, 2], b[:, 1] + b[:, 3]
    areas = (x2 - x1 + 1) * (y2 - y1 + 1)
    order = areas.argsort(kind="stable")[::-1]
    keep = []
    while order.size > 0:
        i = order[0]
        keep.append(int(i))
        xx1, yy1 = np.maximum(x1[i], x1[order[1:]]), np.maximum(y1[i], y1[order[1:]])
        xx2, yy2 = np.minimum(x2[i], x2[order[1:]]), np.minimum(y2[i], y2[order[1:]])
        inter = np.maximum(0.0, xx2 - xx1 + 1) * np.maximum(0.0, yy2 - yy1 + 1)
        ovr = inter / (areas[i] + areas[order[1:]] - inter)
        order = order[np.where(ovr <= threshold)[0] + 1]
    return keep


def mser(img):
    """(kept boxes, kept hulls, valid hulls, raw regions, hashes)."""
    gray = cv2.GaussianBlur(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), (5, 5), 0)
    regions, _ = cv2.MSER_create(delta=5, min_area=50, max_area=5000, max_variation=0.5).detectRegions(gray)
    valid = [h for h in (cv2.convexHull(p.reshape(-1, 1, 2)) for p in regions) if cv2.contourArea(h) < 10000]
    kept_idx = nms([cv2.boundingRect(h) for h in valid], 0.3)
    boxes = [cv2.boundingRect(valid[i]) for i in kept_idx]
    return boxes, [valid[i] for i in kept_idx], valid, list(regions), [region_hash(img, b) for b in boxes]


SCENES = {
    "factory": ((5, 3), lambda med, area: max(med * 0.2, area * 0.0003), lambda area: area * 0.95, 0.3),
    "small_object": ((3, 2), lambda med, area: max(30, med * 0.3), lambda area: area * 0.3, 0.35),
    "default": ((3, 2), lambda med, area: max(med * 0.2, 50), lambda area: area * 0.8, 0.35),
}


def contours_detect(img, scene_type="default"):
    """(kept boxes, kept contours, valid contours, raw contours, hashes)."""
    (close_size, close_iter), min_fn, max_fn, convexity = SCENES.get(scene_type, SCENES["default"])
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    h, w = img.shape[:2]
    area_img = h * w
    blurred = cv2.GaussianBlur(cv2.medianBlur(cv2.bilateralFilter(gray, 9, 75, 75), 5), (5, 5), 0)
    binary = cv2.adaptiveThreshold(blurred, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 11, 2)
    rect = lambda n: cv2.getStructuringElement(cv2.MORPH_RECT, (n, n))
    closed = cv2.morphologyEx(binary, cv2.MORPH_CLOSE, rect(close_size), iterations=close_iter)
    opened = cv2.morphologyEx(closed, cv2.MORPH_OPEN, rect(3), iterations=2)
    ellipse = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2, 2))
    cleaned = cv2.dilate(cv2.erode(opened, ellipse, iterations=1), ellipse, iterations=1)
    contours, _ = cv2.findContours(cleaned, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    areas = sorted(cv2.contourArea(c) for c in contours)
    median = areas[len(areas) // 2] if areas else 0
    min_area, max_area = min_fn(median, area_img), max_fn(area_img)
    valid = []
    for c in contours:
        a = cv2.contourArea(c)
        if a < min_area or a > max_area or cv2.arcLength(c, True) < 20:
            continue
        hull_area = cv2.contourArea(cv2.convexHull(c))
        if hull_area > 0 and a / hull_area < convexity:
            continue
        valid.append(c)
    if len(valid) > 50:
        limit = sorted(cv2.contourArea(c) for c in valid)[len(valid) // 4]
        valid = [c for c in valid if cv2.contourArea(c) >= limit]
    if not valid:
        _, bg = cv2.threshold(blurred, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)
        bg = cv2.morphologyEx(cv2.morphologyEx(bg, cv2.MORPH_CLOSE, rect(5), iterations=2),
                              cv2.MORPH_OPEN, rect(5), iterations=2)
        found, _ = cv2.findContours(bg, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        valid = [c for c in found if 300 < cv2.contourArea(c) < area_img * 0.8]
    if not valid:
        return [(0, 0, w, h)], [], [], [], [region_hash(img, (0, 0, w, h))]
    kept_idx = nms([cv2.boundingRect(c) for c in valid], 0.5)
    boxes = [cv2.boundingRect(valid[i]) for i in kept_idx]
    return boxes, [valid[i] for i in kept_idx], valid, list(contours), [region_hash(img, b) for b in boxes]
