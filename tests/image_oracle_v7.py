"""The image-type classifier V7 restated with python3-opencv and NumPy, step
by step as its description reads: the oracle of the tests and the Python
reference of the benchmark."""
import os
import pickle

import cv2
import numpy as np

TYPE_KEYS = ["stamp", "device", "photo_with_document", "electronic_doc", "natural_photo", "pattern", "other"]
TYPE_NAMES = {"stamp": "印章", "device": "设备照片", "photo_with_document": "相机照片中的文档",
              "electronic_doc": "电子文档/截图", "natural_photo": "自然照片", "pattern": "图案/二维码",
              "other": "其他类型"}
FEATURE_NAMES = ["red_ratio", "red_area_ratio", "non_hv_ratio", "angle_deviation", "white_percentage", "kp_std",
                 "noise_std", "grid_count", "text_in_squares_ratio", "text_density", "edge_density",
                 "texture_entropy", "saturation_std", "aspect_ratio", "sharpness"]


def detect_squares(gray_img, min_size=8, max_size=150):
    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    enhanced = clahe.apply(gray_img)
    binary = cv2.adaptiveThreshold(enhanced, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 15, 3)
    binary = cv2.morphologyEx(binary, cv2.MORPH_OPEN, np.ones((2, 2), np.uint8))
    contours, _ = cv2.findContours(binary, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    squares, square_contours = [], []
    for contour in contours:
        area = cv2.contourArea(contour)
        if area < min_size * min_size or area > max_size * max_size:
            continue
        rect = cv2.minAreaRect(contour)
        rect_area = rect[1][0] * rect[1][1]
        if rect_area == 0:
            continue
        rectangularity = area / rect_area
        peri = cv2.arcLength(contour, True)
        if peri == 0:
            continue
        circularity = 4 * np.pi * area / (peri * peri)
        if rectangularity > 0.75 and circularity < 0.7:
            approx = cv2.approxPolyDP(contour, 0.02 * peri, True)
            if len(approx) >= 4:
                center = np.mean(approx.reshape(-1, 2), axis=0)
                squares.append({"center": (float(center[0]), float(center[1])), "area": area, "rect": rect})
                square_contours.append(contour)
    return squares, square_contours


def detect_text_in_squares(gray_img, square_contours):
    if len(square_contours) == 0:
        return False, 0, 0
    squares_with_text = 0
    text_densities = []
    for contour in square_contours:
        x, y, w, h = cv2.boundingRect(contour)
        if w < 8 or h < 8:
            continue
        margin = max(1, min(w, h) // 8)
        roi = gray_img[y + margin:y + h - margin, x + margin:x + w - margin]
        if roi.size == 0:
            continue
        black_ratio = np.sum(roi < 80) / roi.size
        local_contrast = np.std(roi)
        if 0.05 < black_ratio < 0.4 and local_contrast > 15:
            squares_with_text += 1
            text_densities.append(black_ratio)
    if squares_with_text > 0:
        return True, squares_with_text / len(square_contours), np.mean(text_densities)
    return False, 0, 0


def calculate_texture_entropy(gray_img, window_size=15):
    h, w = gray_img.shape
    entropies = []
    for y in range(0, h - window_size, window_size):
        for x in range(0, w - window_size, window_size):
            window = gray_img[y:y + window_size, x:x + window_size]
            hist, _ = np.histogram(window, bins=8, range=(0, 256))
            hist = hist / (hist.sum() + 1e-7)
            entropies.append(-np.sum(hist * np.log2(hist + 1e-7)))
    return np.mean(entropies) if entropies else 0


def extract_all_features(img):
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    h, w = gray.shape
    f = {}
    red_mask = cv2.inRange(hsv, np.array([0, 50, 50]), np.array([10, 255, 255])) | \
        cv2.inRange(hsv, np.array([170, 50, 50]), np.array([180, 255, 255]))
    f["red_ratio"] = np.sum(red_mask > 0) / red_mask.size
    if f["red_ratio"] > 0.01:
        closed = cv2.morphologyEx(red_mask, cv2.MORPH_CLOSE, np.ones((5, 5), np.uint8))
        contours, _ = cv2.findContours(closed, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        max_red_area = 0
        for c in contours:
            area = cv2.contourArea(c)
            if area > max_red_area:
                max_red_area = area
        f["red_area_ratio"] = max_red_area / (h * w)
    else:
        f["red_area_ratio"] = 0
    edges = cv2.Canny(gray, 50, 150)
    lines = cv2.HoughLinesP(edges, 1, np.pi / 180, 80, minLineLength=min(h, w) * 0.05, maxLineGap=10)
    angles = []
    if lines is not None:
        for x1, y1, x2, y2 in lines[:, 0]:
            angles.append(np.arctan2(y2 - y1, x2 - x1) * 180 / np.pi)
    if len(angles) > 5:
        hist, _ = np.histogram(angles, bins=36, range=(-90, 90))
        hist = hist / (hist.sum() + 1e-7)
        h_center = sum(hist[i] for i in [16, 17, 18, 19, 34, 35, 0, 1])
        v_center = sum(hist[i] for i in [7, 8, 9, 10, 25, 26, 27, 28])
        f["non_hv_ratio"] = 1 - (h_center + v_center)
    else:
        f["non_hv_ratio"] = 0
    contours, _ = cv2.findContours(edges, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    quad_angles = []
    for c in contours:
        peri = cv2.arcLength(c, True)
        if peri < 50:
            continue
        approx = cv2.approxPolyDP(c, 0.02 * peri, True)
        if len(approx) != 4:
            continue
        for i in range(4):
            p1, p2, p3 = approx[i][0], approx[(i + 1) % 4][0], approx[(i + 2) % 4][0]
            v1, v2 = p1 - p2, p3 - p2
            norm_product = np.linalg.norm(v1) * np.linalg.norm(v2)
            if norm_product > 0:
                cos_angle = np.clip(np.dot(v1, v2) / norm_product, -1, 1)
                quad_angles.append(np.arccos(cos_angle) * 180 / np.pi)
    f["angle_deviation"] = abs(np.mean(quad_angles) - 90) if quad_angles else 0
    f["white_percentage"] = np.sum(gray >= 220) / gray.size
    h4, w4 = h // 2, w // 2
    blocks = [(0, 0, w4, h4), (w4, 0, w, h4), (0, h4, w4, h), (w4, h4, w, h)]

    def get_kp_count(block):
        try:
            return len(cv2.ORB_create(nfeatures=100).detect(block, None))
        except Exception:
            return 0
    kp_counts = []
    for x1, y1, x2, y2 in blocks:
        block = gray[y1:y2, x1:x2]
        kp_counts.append(get_kp_count(block) if block.size > 0 else 0)
    f["kp_std"] = np.std(kp_counts)
    median = cv2.medianBlur(gray, 3)
    f["noise_std"] = np.std(gray.astype(np.float32) - median.astype(np.float32))
    squares, square_contours = detect_squares(gray)
    f["grid_count"] = len(squares)
    has_text, text_ratio, text_density = detect_text_in_squares(gray, square_contours)
    f["text_in_squares_ratio"] = text_ratio if has_text else 0
    f["text_density"] = text_density if has_text else 0
    f["edge_density"] = np.sum(edges > 0) / (h * w)
    f["texture_entropy"] = calculate_texture_entropy(gray)
    f["saturation_std"] = np.std(hsv[:, :, 1])
    f["aspect_ratio"] = w / h
    f["sharpness"] = np.var(cv2.Laplacian(gray, cv2.CV_64F))
    return f


def classify_rule_based(f):
    scores = dict.fromkeys(TYPE_KEYS, 0)
    if f["red_ratio"] > 0.15 and f["red_area_ratio"] > 0.001:
        scores["stamp"] = 0 + (85 + 10 * f["red_ratio"])
        scores["stamp"] = min(scores["stamp"], 98)
    device = 0
    if f["non_hv_ratio"] > 0.2:
        device += 40 + (f["non_hv_ratio"] - 0.2) * 200
    if f["angle_deviation"] > 10:
        device += 30 + (f["angle_deviation"] - 10) * 2
    if f["white_percentage"] < 0.3:
        device += 10
    if f["saturation_std"] > 50:
        device += 10
    scores["device"] = min(device, 90)
    doc = 0
    if f["white_percentage"] > 0.35:
        doc += 40 + (f["white_percentage"] - 0.35) * 100
    if f["non_hv_ratio"] < 0.15:
        doc += 30
    if f["angle_deviation"] < 5:
        doc += 15
    if f["text_in_squares_ratio"] > 0.3:
        doc += 15 * f["text_in_squares_ratio"]
    if f["sharpness"] > 100:
        doc += 10
    scores["electronic_doc"] = min(doc, 95)
    photo = 0
    if f["kp_std"] > 30:
        photo += 30 + min(f["kp_std"] / 5, 40)
    if 2 < f["noise_std"] < 15:
        photo += 20
    if f["white_percentage"] < 0.3:
        photo += 15
    if f["saturation_std"] > 60:
        photo += 10
    if f["texture_entropy"] > 2.5:
        photo += 10
    scores["natural_photo"] = min(photo, 85)
    dp = 0
    if 0.15 < f["non_hv_ratio"] < 0.4:
        dp += 30 + (f["non_hv_ratio"] - 0.15) * 150
    if 5 < f["angle_deviation"] < 20:
        dp += 20 + (f["angle_deviation"] - 5) * 2
    if 0.2 < f["white_percentage"] < 0.5:
        dp += 20
    if f["text_in_squares_ratio"] > 0.1:
        dp += 15
    scores["photo_with_document"] = min(dp, 85)
    pattern = 0
    if f["grid_count"] > 20:
        pattern += 40 + min(f["grid_count"] / 5, 40)
    if f["text_in_squares_ratio"] < 0.1:
        pattern += 20
    scores["pattern"] = min(pattern, 80)
    scores["other"] = 40
    best = max(scores, key=scores.get)
    confidence = scores[best]
    ordered = sorted(scores.values(), reverse=True)
    if ordered[0] - ordered[1] < 15:
        confidence = min(confidence, 70)
    return best, confidence


def read_image(image_path):
    if isinstance(image_path, str):
        if image_path[:3] == "dir":
            return cv2.imread(image_path)
        try:
            with open(image_path, "rb") as f:
                return cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR)
        except Exception:
            return cv2.imread(image_path)
    return image_path


def robust_camera_check_v7(image_path, use_ml=False, model_path=None):
    """The entry with the rule engine (the model path is the module's own)."""
    img = read_image(image_path)
    if img is None:
        return "other", 0, {"error": "无法读取图像"}
    features = extract_all_features(img)
    kind, confidence = classify_rule_based(features)
    return TYPE_NAMES.get(kind, "未知"), confidence, features
