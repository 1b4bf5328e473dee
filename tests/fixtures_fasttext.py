"""Shared fixtures of the fast text check, photo features and quick
detector tests: a restatement of each function over python3-opencv 4.6,
NumPy and python3-skimage 0.19 (the oracle), and the test images.

Import with ``from fixtures_fasttext import *``.
"""
import cv2
import numpy as np

from fixtures_image import photo, scanned_text

__all__ = ["GREY_IMAGES", "ref_table_lines", "ref_frequency", "ref_contrast", "ref_edge_mask",
           "ref_quick_detect", "ref_mser", "ref_enhanced", "text_page"]


def text_page(h=300, w=240, seed=1):
    """A grey page of dark text lines with a ruled table."""
    page = scanned_text(h, w, seed)
    page[h // 2, 10:w - 10] = 0
    page[h // 2:h - 20, w // 3] = 0
    return page


def _checker(h, w, cell=8):
    return ((np.indices((h, w)).sum(0) // cell) % 2 * 255).astype(np.uint8)


def _noise(h, w, seed=3):
    return np.random.default_rng(seed).integers(0, 256, (h, w), dtype=np.uint8)


GREY_IMAGES = {
    "uniform": np.full((64, 80), 137, np.uint8),
    "zeros": np.zeros((40, 30), np.uint8),
    "checkerboard": _checker(96, 96),
    "noise": _noise(90, 120),
    "text": text_page(),
    "photo": cv2.cvtColor(photo(150, 200, 4), cv2.COLOR_RGB2GRAY),
    "100x75": _noise(100, 75, 5),
    "8x20": _noise(8, 20, 6),
    "2x2": np.array([[1, 2], [3, 4]], np.uint8),
    "prime 127x131": _noise(127, 131, 7),
    "prime 89x97 photo": cv2.cvtColor(photo(89, 97, 8), cv2.COLOR_RGB2GRAY),
}


def ref_table_lines(binary):
    h, w = binary.shape
    horizontal = cv2.morphologyEx(binary, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (w // 10, 1)))
    vertical = cv2.morphologyEx(binary, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (1, h // 10)))
    return cv2.dilate(cv2.bitwise_or(horizontal, vertical), np.ones((2, 2), np.uint8), iterations=2)


def ref_frequency(gray):
    h, w = gray.shape
    spectrum = np.log(np.abs(np.fft.fftshift(np.fft.fft2(gray))) + 1)
    cy, cx, radius = h // 2, w // 2, min(h, w) // 2
    y, x = np.ogrid[:h, :w]
    d2 = (y - cy) ** 2 + (x - cx) ** 2
    energies = []
    for r in range(radius):
        ring = d2 <= r * r
        if r > 0:
            ring &= ~(d2 <= (r - 1) ** 2)
        energies.append(spectrum[ring].mean())
    cumulative = np.cumsum(energies)
    total = cumulative[-1]
    ratio = np.searchsorted(cumulative, total * 0.9) / radius
    high = np.sum(energies[int(radius * 0.7):]) / total
    return high > 0.2, high, {"energy_ratio": ratio, "high_freq_energy": high}


def _blocks(h, w):
    side = min(h, w) // 8
    return [(i, j, side) for i in range(0, h - side + 1, side) for j in range(0, w - side + 1, side)]


def ref_contrast(gray):
    from skimage.feature.texture import local_binary_pattern

    h, w = gray.shape
    gx = cv2.Sobel(gray, cv2.CV_64F, 1, 0, ksize=3)
    gy = cv2.Sobel(gray, cv2.CV_64F, 0, 1, ksize=3)
    hist_dir, _ = np.histogram(np.arctan2(gy, gx), bins=36, range=(-np.pi, np.pi))
    hist_dir = hist_dir / (hist_dir.sum() + 1e-6)
    direction_entropy = -np.sum(hist_dir * np.log(hist_dir + 1e-6))
    lbp = local_binary_pattern(gray, 8, 1, "uniform")
    lbp_hist, _ = np.histogram(lbp.ravel(), bins=9, range=(0, 9))
    lbp_hist = lbp_hist / (lbp_hist.sum() + 1e-6)
    lbp_entropy = -np.sum(lbp_hist * np.log(lbp_hist + 1e-6))
    blocks = _blocks(h, w)
    stds = [np.std(gray[i:i + s, j:j + s]) for i, j, s in blocks]
    std_cv = np.std(stds) / (np.mean(stds) + 1e-6)
    high_blocks = np.sum(np.array(stds) > np.percentile(stds, 75)) / len(stds)
    edges = cv2.Canny(gray, 50, 150)
    edge_density = np.sum(edges > 0) / (h * w)
    densities = [np.sum(edges[i:i + s, j:j + s] > 0) / (s * s) for i, j, s in blocks]
    edge_cv = np.std(densities) / (np.mean(densities) + 1e-6)
    scores = [direction_entropy / 4.0, min(edge_cv / 0.8, 1.0), lbp_entropy / 3.5, min(std_cv / 0.6, 1.0),
              high_blocks]
    score = np.mean(scores)
    verdict = score > 0.5
    return verdict, score, {
        "direction_entropy": direction_entropy, "edge_density": edge_density, "edge_density_cv": edge_cv,
        "lbp_entropy": lbp_entropy, "dominant_pattern_ratio": np.max(lbp_hist), "std_cv": std_cv,
        "high_contrast_blocks": high_blocks, "photo_score": score, "is_photo_likely": verdict}


def ref_edge_mask(gray):
    gx = cv2.Sobel(gray, cv2.CV_64F, 1, 0, ksize=3)
    gy = cv2.Sobel(gray, cv2.CV_64F, 0, 1, ksize=3)
    edges = np.clip(cv2.magnitude(gx, gy), 0, 255).astype(np.uint8)
    _, mask = cv2.threshold(edges, 50, 255, cv2.THRESH_BINARY)
    return mask


def ref_quick_detect(img, member):
    """The picture an edge-map detector writes, before JPEG encoding."""
    overlay = img.copy()
    mask = cv2.dilate(ref_edge_mask(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)), np.ones((2, 2), np.uint8),
                      iterations=3)
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    out = img.copy()
    for c in contours:
        if member == "quick_detect":
            x, y, w, h = cv2.boundingRect(c)
            if w > 30 and h > 20:
                cv2.rectangle(out, (x, y), (x + w, y + h), (0, 255, 0), 2)
        elif member == "quick_detect_contour":
            cv2.drawContours(out, [c], -1, (0, 255, 0), 2)
        elif cv2.contourArea(c) > 500:
            if member == "quick_detect_convex":
                cv2.drawContours(out, [cv2.convexHull(c)], -1, (0, 255, 0), 2)
            elif member == "quick_detect_polygon":
                approx = cv2.approxPolyDP(c, 0.01 * cv2.arcLength(c, True), True)
                cv2.drawContours(out, [approx], -1, (0, 255, 0), 2)
            else:
                cv2.drawContours(overlay, [c], -1, (0, 255, 0), -1)
    if member == "quick_detect_filled":
        return cv2.addWeighted(overlay, 0.3, img, 0.7, 0)
    return out


def ref_mser(img, tuned):
    """(picture, hulls printed) of the MSER detectors."""
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    mser = cv2.MSER_create(5, 50, 5000, 0.3) if tuned else cv2.MSER_create()
    regions, _ = mser.detectRegions(gray)
    out, printed = img.copy(), []
    for p in regions:
        hull = cv2.convexHull(p.reshape(-1, 1, 2))
        if tuned and not (100 < cv2.contourArea(hull) < 30000):
            continue
        cv2.drawContours(out, [hull], -1, (0, 255, 0), 2)
        printed.append(str(hull))
    return out, printed


def ref_enhanced(img):
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    regions, _ = cv2.MSER_create(5, 50, 5000, 0.3).detectRegions(gray)
    edge_mask = cv2.dilate(ref_edge_mask(gray), np.ones((3, 3), np.uint8), iterations=2)
    combined = np.zeros_like(edge_mask)
    for p in regions:  # a full-size mask per region, united at once (holding them all needs gigabytes)
        m = np.zeros_like(gray)
        cv2.fillPoly(m, [p.reshape(-1, 1, 2)], 255)
        combined = cv2.bitwise_or(combined, m)
    combined = cv2.bitwise_or(combined, edge_mask)
    combined = cv2.morphologyEx(combined, cv2.MORPH_CLOSE, np.ones((5, 5), np.uint8))
    contours, _ = cv2.findContours(combined, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    out = img.copy()
    for c in contours:
        if cv2.contourArea(c) > 100:
            cv2.drawContours(out, [c], -1, (0, 255, 0), 2)
    return out
