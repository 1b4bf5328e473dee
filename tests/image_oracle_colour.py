"""The colour classifiers and the document analyzer's two checks restated
with NumPy, python3-opencv, SciPy and Pillow as their descriptions read: the
oracle of the tests and the Python reference of the benchmark."""
import cv2
import numpy as np
from PIL import Image
from scipy.signal import find_peaks


def classify_by_color_ratio(image_path):
    img_array = np.array(Image.open(image_path).convert("RGB"))
    r, g, b = (img_array[:, :, i].astype(np.float32) for i in range(3))
    total = r.shape[0] * r.shape[1]
    red_mask = (r > g * 1.2) & (r > b * 1.2) & (r > 80)
    black_mask = (r < 80) & (g < 80) & (b < 80)
    white_mask = (r > 200) & (g > 200) & (b > 200)
    rgb_std = np.std(img_array, axis=2)
    gray_mask = (rgb_std < 30) & ~red_mask & ~black_mask & ~white_mask
    red, black, white, gray = (np.sum(m) / total for m in (red_mask, black_mask, white_mask, gray_mask))
    other = 1 - (red + black + white + gray)
    bw = black + white + gray
    stats = {"red_ratio": round(red, 4), "black_ratio": round(black, 4), "white_ratio": round(white, 4),
             "gray_ratio": round(gray, 4), "bw_ratio": round(bw, 4), "other_ratio": round(other, 4)}
    if red > 0.05:
        if bw < 0.8 or red > 0.15:
            kind, conf = "stamp", min(1.0, red * 5)
        else:
            kind, conf = "hybrid", 0.7
    elif bw > 0.7 and red < 0.02:
        kind, conf = "text_scan", min(1.0, (bw - 0.7) / 0.3)
    else:
        kind, conf = "unknown", 0.3
    return {"type": kind, "confidence": round(conf, 3), "color_stats": stats}


def _shares(img):
    img_rgb = cv2.cvtColor(img, cv2.COLOR_BGR2RGB)
    r, g, b = (img_rgb[:, :, i].astype(np.float32) for i in range(3))
    total = r.shape[0] * r.shape[1]
    red_mask = (r > g * 1.2) & (r > b * 1.2) & (r > 80)
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    saturation = (mx - mn) / (mx + 1e-6)
    bw_mask = saturation < 0.15
    dark_mask = (r < 80) & (g < 80) & (b < 80)
    return img_rgb, total, red_mask, bw_mask, dark_mask


def _quantized_count(img_rgb):
    return len(np.unique(((img_rgb // 32) * 32).reshape(-1, 3), axis=0))


def quick_identify_enhanced(img):
    if img is None:
        return "无法读取图片"
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    red_mask = cv2.inRange(hsv, np.array([0, 50, 50]), np.array([10, 255, 255])) | \
        cv2.inRange(hsv, np.array([170, 50, 50]), np.array([180, 255, 255]))
    red_ratio = np.sum(red_mask > 0) / red_mask.size
    _, binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    binary_ratio = 1 - np.mean(np.abs(gray.astype(float) - binary.astype(float))) / 255
    contours, _ = cv2.findContours(binary, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    finder = 0
    for c in contours:
        area = cv2.contourArea(c)
        if 100 < area < 5000:
            perimeter = cv2.arcLength(c, True)
            if perimeter > 0 and 0.6 < 4 * np.pi * area / (perimeter * perimeter) < 0.9:
                finder += 1
    edges = cv2.Canny(gray, 50, 150)
    circles = cv2.HoughCircles(edges, cv2.HOUGH_GRADIENT, dp=1, minDist=50, param1=50, param2=30,
                               minRadius=10, maxRadius=200)
    if finder >= 2:
        return "二维码"
    if red_ratio > 0.03 and circles is not None:
        return "印章图像"
    if red_ratio > 0.05:
        return "印章图像（红色区域）"
    if binary_ratio > 0.75:
        return "文本扫描件"
    return "其他类型"


def quick_classify_by_color(img):
    if img is None:
        return None, None, "无法读取图片", None
    img_rgb, total, red_mask, bw_mask, _ = _shares(img)
    red_ratio, bw_ratio = np.sum(red_mask) / total, np.sum(bw_mask) / total
    quantized = _quantized_count(img_rgb)
    exact = len(np.unique(img_rgb.reshape(-1, 3), axis=0))
    channels = sum(len(np.unique(img_rgb[:, :, i])) for i in range(3)) // 3
    richness = ("极简（几乎只有黑白）" if quantized < 10 else "简单（少量颜色）" if quantized < 50
                else "中等（较丰富）" if quantized < 150 else "丰富（彩色图像）")
    if red_ratio > 0.05:
        msg = (f"印章图像 (红色占比: {red_ratio * 100:.1f}%)" if red_ratio > 0.1
               else f"可能包含印章 (红色占比: {red_ratio * 100:.1f}%)")
    elif bw_ratio > 0.7:
        msg = f"文本扫描件 (黑白灰占比: {bw_ratio * 100:.1f}%)"
    else:
        msg = f"其他类型 (红色: {red_ratio * 100:.1f}%, 黑白灰: {bw_ratio * 100:.1f}%)"
    stats = {"red_ratio": np.round(red_ratio, 4), "bw_ratio": np.round(bw_ratio, 4), "unique_colors_exact": exact,
             "unique_colors_quantized": quantized, "avg_unique_channels": channels, "color_richness": richness}
    return red_ratio, bw_ratio, msg, stats


def quick_classify_by_color_simple(img):
    if img is None:
        return {"type": "error", "red_ratio": 0, "bw_ratio": 0, "color_count": 0, "message": "无法读取图片"}
    img_rgb, total, red_mask, bw_mask, _ = _shares(img)
    red, bw = np.sum(red_mask) / total, np.sum(bw_mask) / total
    count = _quantized_count(img_rgb)
    if red > 0.05 and red > 0.1:
        kind, conf = "stamp", min(1.0, red * 5)
    elif red > 0.05:
        kind, conf = "stamp_weak", red * 10
    elif bw > 0.7:
        kind, conf = "text_scan", min(1.0, (bw - 0.7) / 0.3)
    else:
        kind, conf = "other", 0.3
    return {"type": kind, "confidence": np.round(conf, 3), "red_ratio": np.round(red, 4),
            "bw_ratio": np.round(bw, 4), "color_count": count,
            "message": f"红色占比: {red * 100:.1f}%, 黑白灰占比: {bw * 100:.1f}%, 颜色数量: {count}"}


def classify_by_color_ratio_accurate(img):
    if img is None:
        return {"type": "error", "confidence": 0, "details": "无法读取图片"}
    img_rgb, total, red_mask, bw_mask, dark_mask = _shares(img)
    red, bw, dark = np.sum(red_mask) / total, np.sum(bw_mask) / total, np.sum(dark_mask) / total
    _, counts = np.unique(img_rgb.reshape(-1, 3), axis=0, return_counts=True)
    significant = int(np.sum(counts >= max(1, total // 10000)))
    gray = np.mean(img_rgb, axis=2).astype(np.uint8)
    gray_levels = len(np.unique((gray // 32) * 32))
    bands = (img_rgb // 64).astype(np.int32)
    grid = len(np.unique(bands[:, :, 0] * 4096 + bands[:, :, 1] * 64 + bands[:, :, 2]))
    if bw > 0.9:
        richness = "极简（黑白灰）"
    else:
        richness = ("简单（少量颜色）" if significant < 50 else "中等（较丰富）" if significant < 200
                    else "丰富（彩色图像）")
    coverage = 0
    if red > 0.01:
        closed = cv2.morphologyEx(red_mask.astype(np.uint8) * 255, cv2.MORPH_CLOSE, np.ones((3, 3), np.uint8))
        n, labels = cv2.connectedComponents(closed)
        if n > 1:
            coverage = np.max(np.bincount(labels.flatten())[1:]) / total
    if bw > 0.85 and red < 0.02:
        kind, desc, conf = "text_only", "纯文本扫描件", min(0.98, 0.7 + (bw - 0.85) * 2)
    elif red > 0.08 and coverage > 0.001:
        kind, desc, conf = "stamp_only", "纯印章图像", min(0.95, 0.6 + red * 2)
    elif 0.01 <= red <= 0.08 and bw > 0.7 and dark > 0.01:
        kind, desc, conf = "text_with_stamp", "文本+印章混合", 0.6 + red * 3 + dark
    elif bw > 0.95:
        kind, desc, conf = "qr_code", "二维码/条码", 0.85
    else:
        kind, desc, conf = "other", "其他类型", 0.3 + bw * 0.3
    return {"type": kind, "type_desc": desc, "confidence": round(min(0.99, conf), 3),
            "details": {"red_ratio": round(red, 4), "bw_ratio": round(bw, 4), "dark_ratio": round(dark, 4),
                        "color_count_actual": significant, "gray_levels": gray_levels, "grid_colors": grid,
                        "stamp_coverage": round(coverage, 6) if coverage else 0, "color_richness": richness}}


def has_grid_peaks(profile):
    if len(profile) < 10:
        return False
    centered = profile.copy()
    c = len(centered) // 2
    centered[c - 2:c + 3] = 0
    if np.max(centered) <= 0:
        return False
    peaks, _ = find_peaks(centered, height=np.max(centered) * 0.3)
    if len(peaks) < 4:
        return False
    gaps = np.diff(peaks)
    return np.std(gaps) / np.mean(gaps) < 0.5


def qr_profiles(img_array):
    gray = np.mean(img_array, axis=2).astype(np.uint8)
    magnitude = np.abs(np.fft.fftshift(np.fft.fft2(gray)))
    h, w = magnitude.shape
    ch, cw = h // 2, w // 2
    return magnitude[ch, cw - w // 4:cw + w // 4], magnitude[ch - h // 4:ch + h // 4, cw]


def check_qr_code_enhanced(img_array, features):
    if features["has_red_signal"]:
        return 0
    gray = np.mean(img_array, axis=2).astype(np.uint8)
    _, binary = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    contours, hierarchy = cv2.findContours(binary, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    finder = 0
    for i, c in enumerate(contours):
        area = cv2.contourArea(c)
        if area < 50 or area > 5000:
            continue
        perimeter = cv2.arcLength(c, True)
        circularity = 4 * np.pi * area / (perimeter * perimeter)
        if 0.6 < circularity < 0.9 and hierarchy[0][i][2] != -1:
            finder += 1
    h_profile, v_profile = qr_profiles(img_array)
    has_grid = has_grid_peaks(h_profile) or has_grid_peaks(v_profile)
    score = 1.0 if finder >= 3 else 0.7 if finder == 2 else 0.4 if finder == 1 else 0
    if has_grid:
        score = max(score, 0.6)
    if features["binary_regions"] > 0.6:
        score = max(score, features["binary_regions"] * 0.5)
    return min(1.0, score)


def check_natural_scene_enhanced(img_array, features):
    h, w = img_array.shape[:2]
    rate = max(1, min(h, w) // 100)
    sampled = img_array[::rate, ::rate]
    unique_colors = len(np.unique(((sampled // 32) * 32).reshape(-1, 3), axis=0))
    color_score = min(1.0, unique_colors / 800)
    gray = np.mean(img_array, axis=2).astype(np.float32)
    sx = cv2.Sobel(gray, cv2.CV_64F, 1, 0, ksize=3)
    sy = cv2.Sobel(gray, cv2.CV_64F, 0, 1, ksize=3)
    gradient = np.sqrt(sx ** 2 + sy ** 2)
    flat = gradient.flatten()
    flat = flat[flat > 0]
    if len(flat) > 0:
        hist, _ = np.histogram(flat, bins=50)
        hist = hist / (hist.sum() + 1e-10)
        entropy = -np.sum(hist * np.log2(hist + 1e-10))
        gradient_score = min(1.0, entropy / 6)
    else:
        gradient_score = 0
    if features["shape_circularity"] > 0.5 or features["red_dominance"] > 0.3:
        gradient_score *= 0.5
        color_score *= 0.5
    score = color_score * 0.5 + gradient_score * 0.5
    if features["other_ratio"] > 0.5:
        score = (score + features["other_ratio"]) / 2
    return score
