"""The image-type check V6 restated with cv2 and NumPy: the reference the
native check must equal, measure for measure."""
import cv2
import numpy as np


def read_image(path):
    if path[:3] == "dir":
        img = cv2.imread(path)
    else:
        with open(path, "rb") as f:
            img = cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR)
    if img is None:
        raise ValueError("无法读取: " + str(path))
    return img


def get_kp_count(block):
    try:
        return len(cv2.ORB_create(nfeatures=100).detect(block, None))
    except Exception:
        return 0


def detect_structured_squares(gray_img, min_size=8, max_size=150):
    enhanced = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8)).apply(gray_img)
    binary = cv2.adaptiveThreshold(enhanced, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 15, 3)
    binary = cv2.morphologyEx(binary, cv2.MORPH_OPEN, np.ones((2, 2), np.uint8))
    contours, _ = cv2.findContours(binary, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    squares, square_contours = [], []
    for contour in contours:
        area = cv2.contourArea(contour)
        if area < min_size * min_size or area > max_size * max_size:
            continue
        rect = cv2.minAreaRect(contour)
        rectangularity = area / (rect[1][0] * rect[1][1])
        peri = cv2.arcLength(contour, True)
        circularity = 4 * np.pi * area / (peri * peri)
        if rectangularity > 0.75 and circularity < 0.7:
            approx = cv2.approxPolyDP(contour, 0.02 * peri, True)
            if len(approx) >= 4:
                squares.append({"center": np.mean(approx.reshape(-1, 2), axis=0), "area": area, "rect": rect})
                square_contours.append(contour)
    return squares, square_contours


def detect_text_in_squares(gray_img, square_contours):
    with_text = 0
    for contour in square_contours:
        x, y, w, h = cv2.boundingRect(contour)
        if w < 8 or h < 8:
            continue
        margin = max(1, min(w, h) // 8)
        roi = gray_img[y + margin:y + h - margin, x + margin:x + w - margin]
        black_ratio = np.sum(roi < 80) / roi.size
        if 0.05 < black_ratio < 0.4 and np.std(roi) > 15:
            with_text += 1
    if with_text > 0:
        return True, with_text / len(square_contours)
    return False, 0


def measures(img):
    """All measures of the check, or the early stamp verdict."""
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    h, w = gray.shape
    mask = cv2.inRange(hsv, np.array([0, 50, 50]), np.array([10, 255, 255])) | \
        cv2.inRange(hsv, np.array([170, 50, 50]), np.array([180, 255, 255]))
    red_ratio = np.sum(mask > 0) / mask.size
    red_area_ratio = 0
    if red_ratio > 0.01:
        closed = cv2.morphologyEx(mask, cv2.MORPH_CLOSE, np.ones((5, 5), np.uint8))
        contours, _ = cv2.findContours(closed, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        max_red_area = 0
        for cnt in contours:
            max_red_area = max(max_red_area, cv2.contourArea(cnt))
        red_area_ratio = max_red_area / (h * w) if h * w > 0 else 0
    if red_ratio > 0.15 and red_area_ratio > 0.001:
        return {"stamp": ("stamp", 85, {"red_ratio": red_ratio, "red_area_ratio": red_area_ratio, "type": "stamp"})}

    edges = cv2.Canny(gray, 50, 150)
    lines = cv2.HoughLinesP(edges, 1, np.pi / 180, threshold=80, minLineLength=min(w, h) * 0.05, maxLineGap=10)
    angles = []
    if lines is not None:
        for line in lines:
            x1, y1, x2, y2 = line[0]
            angles.append(np.arctan2(y2 - y1, x2 - x1) * 180 / np.pi)
    non_hv_ratio = 0
    if len(angles) > 5:
        hist, _ = np.histogram(angles, bins=36, range=(-90, 90))
        hist = hist / (hist.sum() + 1e-07)
        h_center = sum(hist[i] for i in [16, 17, 18, 19, 34, 35, 0, 1])
        v_center = sum(hist[i] for i in [7, 8, 9, 10, 25, 26, 27, 28])
        non_hv_ratio = 1 - (h_center + v_center)

    contours, _ = cv2.findContours(edges, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    corner_angles = []
    for contour in contours:
        peri = cv2.arcLength(contour, True)
        if peri < 50:
            continue
        approx = cv2.approxPolyDP(contour, 0.02 * peri, True)
        if len(approx) == 4:
            for i in range(4):
                p1, p2, p3 = approx[i][0], approx[(i + 1) % 4][0], approx[(i + 2) % 4][0]
                v1, v2 = p1 - p2, p3 - p2
                norm_product = np.linalg.norm(v1) * np.linalg.norm(v2)
                if norm_product > 0:
                    cos_angle = np.clip(np.dot(v1, v2) / norm_product, -1, 1)
                    corner_angles.append(np.arccos(cos_angle) * 180 / np.pi)
    angle_deviation = abs(np.mean(corner_angles) - 90) if corner_angles else 0

    white_percentage = np.sum(gray >= 220) / gray.size
    h4, w4 = h // 2, w // 2
    counts = []
    for x1, y1, x2, y2 in [(0, 0, w4, h4), (w4, 0, w, h4), (0, h4, w4, h), (w4, h4, w, h)]:
        block = gray[y1:y2, x1:x2]
        counts.append(get_kp_count(block) if block.size > 0 else 0)
    noise = gray.astype(np.float32) - cv2.medianBlur(gray, 3).astype(np.float32)
    squares, square_contours = detect_structured_squares(gray)
    has_text, text_ratio = detect_text_in_squares(gray, square_contours)
    return {
        "non_hv_ratio": non_hv_ratio, "angle_deviation": angle_deviation,
        "white_percentage": white_percentage, "is_white_bg": white_percentage >= 0.35,
        "kp_std": np.std(counts), "normalized_noise": np.std(noise) / np.sqrt(h * w / 1000000),
        "grid_count": len(squares), "has_text_in_squares": has_text, "text_ratio": text_ratio,
    }


def decide(m):
    nhv, dev, white = m["non_hv_ratio"], m["angle_deviation"], m["white_percentage"]
    if nhv > 0.25 and dev > 15:
        return "device", min(90, 60 + nhv * 100 + dev), {
            "non_hv_ratio": nhv, "angle_deviation": dev, "white_percentage": white,
            "has_text_in_squares": m["has_text_in_squares"]}
    if nhv > 0.2 and dev > 10 and not m["is_white_bg"]:
        return "photo_with_document", min(85, 55 + nhv * 80 + dev * 0.5), {
            "non_hv_ratio": nhv, "angle_deviation": dev, "white_percentage": white}
    if nhv < 0.15 and m["is_white_bg"]:
        confidence = min(95, 70 + white * 50)
        if m["has_text_in_squares"]:
            confidence = min(98, confidence + 10)
        return "electronic_doc", confidence, {
            "white_percentage": white, "has_text_in_squares": m["has_text_in_squares"], "text_ratio": m["text_ratio"]}
    if m["kp_std"] > 30 and 2 < m["normalized_noise"] < 8 and not m["is_white_bg"]:
        return "natural_photo", min(80, 50 + m["kp_std"] * 0.5), {"kp_std": m["kp_std"], "noise": m["normalized_noise"]}
    if m["grid_count"] > 20 and not m["has_text_in_squares"]:
        return "pattern", 70, {"grid_count": m["grid_count"]}
    return "other", 50, {"non_hv_ratio": nhv, "angle_deviation": dev, "white_percentage": white, "kp_std": m["kp_std"]}


def robust_camera_check_v6(image_path):
    m = measures(read_image(image_path))
    if "stamp" in m:
        return m["stamp"] + (0, 0)
    return decide(m) + (0, 0)
