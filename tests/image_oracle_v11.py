"""A plain restatement over python3-opencv and NumPy of the image-type
classifier V11 (measures and rules) and of the simple heavy-text check with
its line statistics and geometric tests, written from their description.
The tests and the benchmark compare vexto_image with it."""
import time

import cv2
import numpy as np

from textlines_oracle import Reference

TYPE_NAMES = {"photo": "照片", "stamp": "印章", "electronic_doc": "电子文档/截图", "other": "其他类型"}


class V11:
    def detect_text_regions(self, gray_img):
        regions, _ = cv2.MSER_create().detectRegions(gray_img)
        boxes = []
        h, w = gray_img.shape
        for region in regions:
            if len(region) < 10:
                continue
            x, y, bw, bh = cv2.boundingRect(region)
            if bw < 5 or bh < 5 or bw > w * 0.3 or bh > h * 0.3:
                continue
            aspect = bw / bh
            if aspect > 10 or aspect < 0.1:
                continue
            boxes.append((x, y, bw, bh))
        return boxes

    def detect_squares(self, gray_img, min_size=8, max_size=150):
        enhanced = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8)).apply(gray_img)
        binary = cv2.adaptiveThreshold(enhanced, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 15, 3)
        binary = cv2.morphologyEx(binary, cv2.MORPH_OPEN, np.ones((2, 2), np.uint8))
        contours, _ = cv2.findContours(binary, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
        squares, kept = [], []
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
                    squares.append(approx)
                    kept.append(contour)
        return squares, kept

    def calculate_texture_entropy(self, gray_img, window_size=15):
        h, w = gray_img.shape
        entropies = []
        for y in range(0, h - window_size, window_size):
            for x in range(0, w - window_size, window_size):
                window = gray_img[y:y + window_size, x:x + window_size]
                hist, _ = np.histogram(window, bins=8, range=(0, 256))
                hist = hist / (hist.sum() + 1e-07)
                entropies.append(-np.sum(hist * np.log2(hist + 1e-07)))
        return np.mean(entropies) if entropies else 0

    def extract_features(self, img):
        gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
        hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
        h, w = gray.shape
        f = {}
        f["white_percentage"] = np.sum(gray >= 220) / (h * w)
        f["dark_percentage"] = np.sum(gray < 80) / (h * w)
        boxes = self.detect_text_regions(gray)
        f["text_region_count"] = len(boxes)
        area = 0
        for (_, _, bw, bh) in boxes:
            area += bw * bh
        f["text_coverage"] = area / (h * w) if h * w > 0 else 0
        edges = cv2.Canny(gray, 50, 150)
        lines = cv2.HoughLinesP(edges, 1, np.pi / 180, 100, minLineLength=min(h, w) * 0.05, maxLineGap=10)
        if lines is None:
            f["line_count"] = f["h_lines"] = f["v_lines"] = f["grid_strength"] = 0
        else:
            f["line_count"] = len(lines)
            hl = vl = 0
            for line in lines:
                x1, y1, x2, y2 = line[0]
                angle = np.arctan2(y2 - y1, x2 - x1) * 180 / np.pi
                if abs(angle) < 10 or abs(abs(angle) - 180) < 10:
                    hl += 1
                elif abs(abs(angle) - 90) < 10:
                    vl += 1
            f["h_lines"], f["v_lines"] = hl, vl
            f["grid_strength"] = (hl + vl) / f["line_count"] if f["line_count"] > 0 else 0
        f["square_count"] = len(self.detect_squares(gray)[0])
        lines_all = cv2.HoughLinesP(edges, 1, np.pi / 180, 50, minLineLength=min(h, w) * 0.03, maxLineGap=10)
        angles = []
        if lines_all is not None:
            for line in lines_all:
                x1, y1, x2, y2 = line[0]
                angles.append(np.arctan2(y2 - y1, x2 - x1) * 180 / np.pi)
        if len(angles) > 10:
            hist, _ = np.histogram(angles, bins=36, range=(-90, 90))
            hist = hist / (hist.sum() + 1e-07)
            h_center = sum(hist[i] for i in [16, 17, 18, 19, 34, 35, 0, 1])
            v_center = sum(hist[i] for i in [7, 8, 9, 10, 25, 26, 27, 28])
            f["non_hv_ratio"] = 1 - (h_center + v_center)
        else:
            f["non_hv_ratio"] = 0
        contours, _ = cv2.findContours(edges, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        corners = []
        for contour in contours:
            peri = cv2.arcLength(contour, True)
            if peri < 50:
                continue
            approx = cv2.approxPolyDP(contour, 0.02 * peri, True)
            if len(approx) != 4:
                continue
            for i in range(4):
                p1, p2, p3 = approx[i][0], approx[(i + 1) % 4][0], approx[(i + 2) % 4][0]
                s1, s2 = p1 - p2, p3 - p2
                n = np.linalg.norm(s1) * np.linalg.norm(s2)
                if n > 0:
                    cos = np.clip(np.dot(s1, s2) / n, -1, 1)
                    corners.append(np.arccos(cos) * 180 / np.pi)
        f["angle_deviation"] = abs(np.mean(corners) - 90) if corners else 0
        median = cv2.medianBlur(gray, 3)
        f["noise_std"] = np.std(gray.astype(np.float32) - median.astype(np.float32))
        f["texture_entropy"] = self.calculate_texture_entropy(gray)
        f["saturation_std"] = np.std(hsv[:, :, 1])
        f["brightness_std"] = np.std(gray)
        hue, _ = np.histogram(hsv[:, :, 0], bins=30, range=(0, 180))
        hue = hue / (hue.sum() + 1e-07)
        f["color_variety"] = np.sum(hue > 0.01) / 30
        f["sharpness"] = cv2.Laplacian(gray, cv2.CV_64F).var()
        red = cv2.inRange(hsv, np.array([0, 50, 50]), np.array([10, 255, 255])) | cv2.inRange(
            hsv, np.array([170, 50, 50]), np.array([180, 255, 255]))
        f["red_ratio"] = np.sum(red > 0) / (h * w)
        return f

    def classify(self, img):
        return decide(self.extract_features(img))


def decide(f):
    doc = 0
    if f["white_percentage"] > 0.5:
        doc += 25 + (f["white_percentage"] - 0.5) * 100
    elif f["white_percentage"] > 0.3:
        doc += 10 + (f["white_percentage"] - 0.3) * 50
    if f["text_region_count"] > 10:
        doc += 20 + min(f["text_region_count"] / 2, 20)
    elif f["text_region_count"] > 5:
        doc += 10
    if f["text_coverage"] > 0.1:
        doc += 15 + f["text_coverage"] * 50
        doc = min(doc, 30)
    if f["square_count"] > 20:
        doc += 20 + min(f["square_count"] / 3, 20)
    elif f["square_count"] > 10:
        doc += 10
    if f["h_lines"] > 5 and f["v_lines"] > 5:
        doc += 15
    if f["non_hv_ratio"] < 0.05:
        doc += 10
    if f["color_variety"] < 0.15:
        doc += 10
    if f["saturation_std"] < 15:
        doc += 5
    doc = min(doc, 95)
    photo = 0
    if f["non_hv_ratio"] > 0.15:
        photo += 25 + (f["non_hv_ratio"] - 0.15) * 150
        photo = min(photo, 45)
    elif f["non_hv_ratio"] > 0.08:
        photo += 10 + (f["non_hv_ratio"] - 0.08) * 100
    if f["angle_deviation"] > 5:
        photo += 20 + min((f["angle_deviation"] - 5) * 2, 30)
    elif f["angle_deviation"] > 3:
        photo += 10
    if f["texture_entropy"] > 1.0:
        photo += 15 + (f["texture_entropy"] - 1.0) * 10
        photo = min(photo, 30)
    elif f["texture_entropy"] > 0.7:
        photo += 10
    if f["brightness_std"] > 50:
        photo += 15 + min((f["brightness_std"] - 50) / 5, 15)
    if f["color_variety"] > 0.3:
        photo += 10 + (f["color_variety"] - 0.3) * 50
        photo = min(photo, 20)
    if f["noise_std"] > 3:
        photo += 10 + min((f["noise_std"] - 3) * 2, 15)
    if f["saturation_std"] > 25:
        photo += 10 + min((f["saturation_std"] - 25) / 3, 10)
    if f["white_percentage"] < 0.3:
        photo += 15
    elif f["white_percentage"] < 0.5:
        photo += 5
    photo = min(photo, 90)
    stamp = 0
    if f["red_ratio"] > 0.15:
        stamp = min(60 + f["red_ratio"] * 100, 90)
    if doc > 70 and photo < 30:
        return "electronic_doc", doc, f
    if doc > 60 and photo < 20 and (f["text_region_count"] > 8 or f["text_coverage"] > 0.05):
        return "electronic_doc", doc, f
    if photo > 50:
        return "photo", photo, f
    if photo > 35 and doc < 50:
        return "photo", photo, f
    if photo > 30 and (f["non_hv_ratio"] > 0.15 or f["angle_deviation"] > 10):
        return "photo", photo, f
    if doc > photo + 15:
        return "electronic_doc", doc, f
    if photo > doc + 10:
        return "photo", photo, f
    if abs(doc - photo) < 15 and f["white_percentage"] > 0.6 and f["text_region_count"] > 5:
        return "electronic_doc", doc, f
    if abs(doc - photo) < 15 and f["white_percentage"] < 0.4:
        return "photo", photo, f
    if stamp > 60 and photo > 30:
        return "photo", max(photo, 50), f
    if stamp > 60:
        return "stamp", stamp, f
    if photo >= doc:
        return "photo", max(photo, 40), f
    return "electronic_doc", max(doc, 40), f


def check_v11(img):
    kind, confidence, features = V11().classify(img)
    return TYPE_NAMES.get(kind, "未知"), confidence, features


# --- heavy text -------------------------------------------------------------

def is_valid_text_contour(cnt, w, h):
    area = cv2.contourArea(cnt)
    if area < 30 or area > w * h * 0.05:
        return False
    x, y, bw, bh = cv2.boundingRect(cnt)
    if bw < 6 or bh < 6:
        return False
    aspect = bw / bh
    if aspect < 0.2 or aspect > 6:
        return False
    fill = area / (bw * bh)
    if fill > 0.9 or fill < 0.08:
        return False
    hull_area = cv2.contourArea(cv2.convexHull(cnt))
    if area / hull_area > 0.95:
        return False
    rect = area / (bw * bh)
    return not (rect < 0.25 or rect > 0.85)


def detect_parallel_lines(binary, h, w, debug=False):
    lines = cv2.HoughLinesP(binary, rho=1, theta=np.pi / 180, threshold=50, minLineLength=max(w, h) // 4,
                            maxLineGap=10)
    result = {"has_parallel_lines": False, "parallel_line_count": 0, "has_grid": False, "lines": [], "angles": []}
    if lines is None:
        return result
    angles, accepted = [], []
    for line in lines:
        x1, y1, x2, y2 = line[0]
        if abs(x2 - x1) < 1:
            angle = 90
        else:
            angle = np.arctan2(abs(y2 - y1), abs(x2 - x1)) * 180 / np.pi
        if angle < 10 or angle > 80:
            angles.append(angle)
            accepted.append((x1, y1, x2, y2))
    if len(accepted) < 5:
        return result
    result["parallel_line_count"] = len(accepted)
    result["lines"] = accepted
    if np.std(angles) < 10:
        result["has_parallel_lines"] = True
        result["avg_angle"] = np.mean(angles)
    hor = [l for l in accepted if abs(l[2] - l[0]) > abs(l[3] - l[1])]
    ver = [l for l in accepted if abs(l[3] - l[1]) > abs(l[2] - l[0])]
    if len(hor) >= 3 and len(ver) >= 3:
        result["has_grid"] = True
    return result


def _gaps(positions):
    return [b - a for a, b in zip(positions, positions[1:]) if b - a > 0]


def check_text_line_consistency(lines, axis="y", debug=False):
    if len(lines) < 2:
        return False, 0.0, "行数不足"
    names = ["point_count", "length", "length_ratio", "max_gap"] if axis == "y" else [
        "point_count", "height", "height_ratio", "max_gap"]
    values = {n: [l.get(n, 0) for l in lines] for n in names}
    cvs = {}
    for n in ["point_count", "length", "height", "length_ratio", "height_ratio", "max_gap"]:
        vals = [v for v in values.get(n, []) if v > 0]
        if len(vals) >= 2:
            m = np.mean(vals)
            if m > 0:
                cvs[n] = np.std(vals) / m
    if not cvs:
        return False, 0.0, "无法计算一致性"
    avg = np.mean(list(cvs.values()))
    score = max(0, min(1, 1 - avg))
    if debug:
        print(f"  文本行一致性分析 ({axis}):")
        for n, v in cvs.items():
            print(f"    {n}: CV={v:.3f}")
        print(f"    平均CV: {avg:.3f}, 一致性分数: {score:.3f}")
    return avg < 0.6, score, f"一致性={score:.2f}"


def check_text_line_spatial_distribution(lines, img_height, img_width, axis="y", debug=False):
    if len(lines) < 2:
        return 0.0, f"行数不足({len(lines)})"
    if axis == "y":
        positions, total = sorted(l["y_position"] for l in lines), img_height
    else:
        positions, total = sorted(l["x_position"] for l in lines), img_width
    pos_range = positions[-1] - positions[0]
    coverage = pos_range / total if total > 0 else 0
    gaps = _gaps(positions)
    gap_cv = np.std(gaps) / np.mean(gaps) if len(gaps) >= 2 and np.mean(gaps) > 0 else 1.0
    if debug:
        print(f"  空间分布({axis}): 范围={pos_range:.0f}/{total}, 覆盖率={coverage:.1%}, 间距CV={gap_cv:.2f}")
    return coverage, f"覆盖率={coverage:.1%}"


def check_line_spacing_consistency(lines, axis="y", debug=False):
    if len(lines) < 3:
        return 1.0, {"mean": 0, "std": 0, "gaps": [], "cv": 1.0}
    key = "y_position" if axis == "y" else "x_position"
    gaps = _gaps(sorted(l.get(key, 0) for l in lines))
    if len(gaps) < 2:
        return 1.0, {"mean": 0, "std": 0, "gaps": gaps, "cv": 1.0}
    mean = np.mean(gaps)
    if mean == 0:
        return 1.0, {"mean": 0, "std": 0, "gaps": gaps, "cv": 1.0}
    std = np.std(gaps)
    cv = std / mean
    if debug:
        print(f"  行间距一致性 ({axis}): 均值={mean:.1f}, 标准差={std:.1f}, CV={cv:.3f}")
    return cv, {"mean": mean, "std": std, "gaps": gaps, "cv": cv}


def is_likely_real_text_lines(lines_horizontal, lines_vertical, img_height, img_width, debug=False):
    fh = [l for l in lines_horizontal if l.get("point_count", 0) >= 8]
    fv = [l for l in lines_vertical if l.get("point_count", 0) >= 8]
    nh, nv = len(fh), len(fv)
    if debug:
        print(f"过滤后水平行: {nh}/{len(lines_horizontal)}")
        print(f"过滤后垂直行: {nv}/{len(lines_vertical)}")
    if nh < 2 and nv < 2:
        return False, 0.1, "没有足够的有意义文本行"
    hc, hs, hcov, hcv = False, 0, 0, 1.0
    if nh >= 2:
        hc, hs, _ = check_text_line_consistency(fh, axis="y", debug=debug)
        hcov, _ = check_text_line_spatial_distribution(fh, img_height, img_width, axis="y", debug=debug)
        hcv, _ = check_line_spacing_consistency(fh, axis="y", debug=debug)
    vc, vs, vcov, vcv = False, 0, 0, 1.0
    if nv >= 2:
        vc, vs, _ = check_text_line_consistency(fv, axis="x", debug=debug)
        vcov, _ = check_text_line_spatial_distribution(fv, img_height, img_width, axis="x", debug=debug)
        vcv, _ = check_line_spacing_consistency(fv, axis="x", debug=debug)
    if debug:
        print(f"水平行: 一致性={hc}({hs:.2f}), 覆盖率={hcov:.1%}, 行间距CV={hcv:.3f}")
        print(f"垂直行: 一致性={vc}({vs:.2f}), 覆盖率={vcov:.1%}, 行间距CV={vcv:.3f}")
    if nh >= 3 and hcv > 0.8:
        if debug:
            print(f"  >> 水平行间距过于不一致(CV={hcv:.3f} > 0.8)，疑似机械/纹理")
        if nv >= 3 and vcv > 0.8:
            return False, 0.2, "双方向行间距都不一致"
        if nv < 3:
            return False, 0.2, f"水平行间距不一致(CV={hcv:.3f})"
    if nv >= 3 and vcv > 0.8:
        if debug:
            print(f"  >> 垂直行间距过于不一致(CV={vcv:.3f} > 0.8)，疑似机械/纹理")
        if nh < 3:
            return False, 0.2, f"垂直行间距不一致(CV={vcv:.3f})"
    if nh >= 3 and nv >= 3:
        if hcov >= 0.4 or vcov >= 0.4:
            return True, max(hs, vs), f"双方向文本行布局 (H:{nh}, V:{nv})"
        return False, 0.3, "双方向文本行但覆盖率过低"
    if nh >= 2 and nv >= 2:
        mh = min(l["point_count"] for l in fh)
        mv = min(l["point_count"] for l in fv)
        if mh >= 20 and mv >= 20:
            return True, max(hs, vs), f"双方向文本行 (H:{nh}, V:{nv})"
        return False, 0.2, "双方向文本行但点数量不足"
    if nh >= 3:
        if hcov >= 0.3:
            return True, hs, f"{nh}条水平文本行，覆盖率{hcov:.1%}"
        if nh >= 5:
            return True, hs, f"{nh}条水平文本行"
        return False, 0.2, f"仅{nh}条水平行，覆盖率{hcov:.1%}"
    if nv >= 3:
        if vcov >= 0.3:
            return True, vs, f"{nv}条垂直文本行，覆盖率{vcov:.1%}"
        if nv >= 5:
            return True, vs, f"{nv}条垂直文本行"
        return False, 0.2, f"仅{nv}条垂直行，覆盖率{vcov:.1%}"
    if nh == 2:
        return False, 0.2, f"仅2条水平行且点数量不足({min(l['point_count'] for l in fh)})"
    return False, 0.2, f"仅2条垂直行且点数量不足({min(l['point_count'] for l in fv)})"


def is_heavy_text_image_simple(image_path, debug=False, save_vis=False):
    start = time.time()
    img = cv2.imread(image_path)
    if img is None:
        return False, 0.0, "无法读取图像"
    h, w = img.shape[:2]
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    binary = cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 11, 2)
    parallel = detect_parallel_lines(binary, h, w, debug)
    if debug:
        print(f"平行线检测: {parallel['parallel_line_count']}条平行线, 网格结构: {parallel['has_grid']}")
    kh = cv2.getStructuringElement(cv2.MORPH_RECT, (max(w // 30, 3), 1))
    kv = cv2.getStructuringElement(cv2.MORPH_RECT, (1, max(h // 30, 3)))
    lh = cv2.morphologyEx(binary, cv2.MORPH_OPEN, kh, iterations=1)
    lv = cv2.morphologyEx(binary, cv2.MORPH_OPEN, kv, iterations=1)
    cleaned = cv2.bitwise_xor(binary, cv2.bitwise_or(lh, lv))
    dilated = cv2.dilate(cleaned, np.ones((2, 2), np.uint8), iterations=1)
    contours, _ = cv2.findContours(dilated, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    centers = []
    for cnt in contours:
        if is_valid_text_contour(cnt, w, h):
            x, y, bw, bh = cv2.boundingRect(cnt)
            centers.append((x + bw // 2, y + bh // 2))
    if debug:
        print(f"候选文字轮廓数: {len(centers)}")
    if len(centers) < 5:
        return False, 0.0, f"文字区域太少({len(centers)})"
    centers = np.array(centers)
    hl = Reference("h").extract(centers, visualize=save_vis, save_path=image_path + "_line.jpg" if save_vis else None)
    hp = 0
    for l in hl:
        if "points" in l:
            hp += len(l["points"])
            del l["points"]
    vl = Reference("v").extract(centers, visualize=save_vis,
                                save_path=image_path + "_vertical.jpg" if save_vis else None)
    vp = 0
    for l in vl:
        if "points" in l:
            vp += len(l["points"])
            del l["points"]
    if debug:
        print(f"水平文本行数: {len(hl)} / {hp} / {len(centers)}")
        print(f"垂直文本行数: {len(vl)} / {vp} / {len(centers)}")
    is_text, score, reason = is_likely_real_text_lines(hl, vl, h, w, debug=debug)
    elapsed = time.time() - start
    if debug:
        print(f"文本行真实性: {is_text} (置信度: {score:.2f}) - {reason}")
        print(f"处理时间: {elapsed:.2f}秒")
    return is_text, score, reason


# --- segment tests ----------------------------------------------------------

def do_segments_intersect(seg1, seg2):
    def ccw(ax, ay, bx, by, cx, cy):
        return (cy - ay) * (bx - ax) > (by - ay) * (cx - ax)
    x1, y1, x2, y2 = seg1
    x3, y3, x4, y4 = seg2
    return (ccw(x1, y1, x3, y3, x4, y4) != ccw(x2, y2, x3, y3, x4, y4)) and (
        ccw(x1, y1, x2, y2, x3, y3) != ccw(x1, y1, x2, y2, x4, y4))


def check_grid_intersection(indices1, indices2, line_segments, h, w):
    g1 = [line_segments[i] for i in indices1]
    g2 = [line_segments[i] for i in indices2]
    count = 0
    for s1 in g1[:10]:
        x1, y1, x2, y2, _ = s1
        for s2 in g2[:10]:
            x3, y3, x4, y4, _ = s2
            if do_segments_intersect((x1, y1, x2, y2), (x3, y3, x4, y4)):
                count += 1
                if count >= 4:
                    return True
    return False


def check_is_fine_line(binary_img, x1, y1, x2, y2):
    length = np.sqrt((x2 - x1) ** 2 + (y2 - y1) ** 2)
    if length < 10:
        return False
    n = min(int(length / 3), 20)
    dx, dy = (x2 - x1) / length, (y2 - y1) / length
    nx, ny = -dy, dx
    rows, cols = binary_img.shape[:2]
    widths = []
    for i in range(n):
        t = i / (n - 1)
        cx, cy = int(x1 + t * (x2 - x1)), int(y1 + t * (y2 - y1))
        if cx < 0 or cx >= cols or cy < 0 or cy >= rows:
            continue
        width = 0
        for walk in (lambda step: (int(cx + nx * step), int(cy + ny * step)),
                     lambda step: (int(cx - nx * step), int(cy - ny * step))):
            for step in range(1, 10):
                px, py = walk(step)
                if px < 0 or px >= cols or py < 0 or py >= rows:
                    break
                if binary_img[py, px] > 0:
                    width += 1
                else:
                    break
        if width > 0:
            widths.append(width)
    if not widths:
        return False
    return np.mean(widths) <= 5 and np.std(widths) < 3


def check_regular_line_spacing(segments, angle, h, w):
    if len(segments) < 3:
        return False
    is_h = abs(angle) < 45 or abs(angle - 180) < 45
    is_v = abs(angle - 90) < 45
    positions = []
    for seg in segments:
        x1, y1, x2, y2, _ = seg
        if is_h:
            positions.append((y1 + y2) // 2)
        elif is_v:
            positions.append((x1 + x2) // 2)
        else:
            a = np.sin(np.radians(angle))
            b = -np.cos(np.radians(angle))
            c = -(a * x1 + b * y1)
            positions.append(abs(c) / np.sqrt(a ** 2 + b ** 2))
    positions.sort()
    gaps = [positions[i] - positions[i - 1] for i in range(1, len(positions))]
    gap_std, gap_mean = np.std(gaps), np.mean(gaps)
    if gap_mean == 0:
        return False
    cv = gap_std / gap_mean
    return cv < 0.5 if max(h, w) > 2000 else cv < 0.4


def calculate_connection_ratio(points):
    if len(points) < 2:
        return 0.0
    if not isinstance(points, list):
        return 0.0
    d = []
    for i in range(1, len(points)):
        if isinstance(points[i], (list, tuple, np.ndarray)):
            dx = points[i][0] - points[i - 1][0]
            dy = points[i][1] - points[i - 1][1]
            d.append(np.sqrt(dx * dx + dy * dy))
        else:
            d.append(abs(points[i] - points[i - 1]))
    m, s = np.mean(d), np.std(d)
    if m < 15:
        return 0.9 if s < 10 else 0.7
    if m < 30:
        return 0.7 if s / m < 0.5 else 0.5
    if m < 50:
        return 0.3
    return 0.1
