"""A plain restatement of the table-aware text lines over NumPy and
scikit-learn, written from their description."""
import numpy as np
from sklearn.cluster import DBSCAN


def names(horizontal):
    if horizontal:
        return "y_position", "x_start", "x_end", "length_ratio", 1, 0
    return "x_position", "y_start", "y_end", "height_ratio", 0, 1


def merge_line_group(group, is_horizontal):
    if not group:
        return None
    pos, start, end, ratio, _, _ = names(is_horizontal)
    point_count = sum(l["point_count"] for l in group)
    position = np.mean([l[pos] for l in group])
    s = min(l.get(start, float("inf")) for l in group)
    e = max(l.get(end, float("-inf")) for l in group)
    angles = [l.get("angle", 0) for l in group]
    counts = [l["point_count"] for l in group]
    angle = np.average(angles, weights=counts) if sum(counts) > 0 else 0
    density = np.mean([l.get("density", 0) for l in group])
    first = group[0]
    merged_ratio = 0
    if first.get(ratio, 0) > 0:
        merged_ratio = (e - s) / max(first[ratio], 0.001)
    return {pos: position, "point_count": point_count, start: s, end: e, ratio: merged_ratio, "angle": angle,
            "density": density, "original_lines": group}


def merge_overlapping_detections(lines, is_horizontal, is_table):
    if len(lines) <= 1:
        return lines
    pos = names(is_horizontal)[0]
    lines.sort(key=lambda l: l[pos])
    out, group = [], [lines[0]]
    for line in lines[1:]:
        if abs(line[pos] - group[-1][pos]) < 10:
            group.append(line)
        else:
            out.append(merge_line_group(group, is_horizontal) if len(group) > 1 else group[0])
            group = [line]
    out.append(merge_line_group(group, is_horizontal) if len(group) > 1 else group[0])
    return out


def merge_close_lines_improved(lines, axis="y", threshold=15):
    if len(lines) <= 1:
        return lines
    horizontal = axis == "y"
    pos = names(horizontal)[0]
    lines.sort(key=lambda l: l[pos])
    used, out = set(), []
    for i in range(len(lines)):
        if i in used:
            continue
        group = [lines[i]]
        used.add(i)
        for j in range(len(lines)):
            if j in used:
                continue
            diff = abs(lines[i][pos] - lines[j][pos])
            factor = max(lines[i]["point_count"], lines[j]["point_count"]) / 10
            if diff <= threshold * (1 + factor * 0.1):
                group.append(lines[j])
                used.add(j)
        out.append(merge_line_group(group, horizontal) if len(group) > 1 else lines[i])
    return out


def detect_with_histogram(centers, img_dim, is_table=False, is_horizontal=True, n_bins=50):
    if len(centers) < 5:
        return []
    pos, start, end, ratio, across, along = names(is_horizontal)
    c, e = centers[:, across], centers[:, along]
    lo, hi = c.min(), c.max()
    n = max(min(int((hi - lo) / 10), 150 if is_table else 100), 30 if is_table else 20)
    hist, edges = np.histogram(c, bins=n, range=(lo, hi))
    t = max(2, len(centers) / n * (0.3 if is_table else 0.4))
    lines = []
    for i in range(n):
        if hist[i] < t:
            continue
        p = (edges[i] + edges[i + 1]) / 2
        s = (edges[i + 1] - edges[i]) * 1.2
        mask = (c >= p - s) & (c <= p + s)
        we, wc = e[mask], c[mask]
        k = len(we)
        lo_e, hi_e = we.min(), we.max()
        r = (hi_e - lo_e) / (e.max() - e.min())
        angle = 0
        if k > 2:
            A = np.vstack([we, np.ones(k)]).T
            m, _ = np.linalg.lstsq(A, wc, rcond=None)[0]
            angle = np.arctan(m) * 180 / np.pi
        lines.append({pos: p, "point_count": k, start: lo_e, end: hi_e, ratio: r, "angle": angle,
                      "density": k / max(2 * s, 1), "bin_index": i})
    if len(lines) > 1:
        lines = merge_overlapping_detections(lines, is_horizontal, is_table)
    width = edges[1] - edges[0]
    lines = merge_close_lines_improved(lines, axis="y" if is_horizontal else "x",
                                       threshold=width * (2.5 if is_table else 2))
    return [l for l in lines if l.get(ratio, 0) > 0.05]


def detect_with_clustering(centers, is_horizontal, is_table):
    pos, start, end, ratio, across, along = names(is_horizontal)
    eps, min_samples = (15, 2) if is_table else (20, 3)
    labels = DBSCAN(eps=eps, min_samples=min_samples).fit(centers[:, across].reshape(-1, 1)).labels_
    out = []
    for label in sorted(set(labels)):
        if label == -1:
            continue
        members = centers[labels == label]
        if len(members) < min_samples:
            continue
        lo, hi = members[:, along].min(), members[:, along].max()
        out.append({pos: np.mean(members[:, across]), "point_count": len(members), start: lo, end: hi,
                    ratio: (hi - lo) / (centers[:, along].max() - centers[:, along].min()), "method": "clustering"})
    return out


def detect_enhanced(centers, img_dim, is_table=False, is_horizontal=True):
    hist = detect_with_histogram(centers, img_dim, is_table, is_horizontal, n_bins=50)
    cluster = detect_with_clustering(centers, is_horizontal, is_table) if len(centers) > 10 else []
    return hist if len(hist) > len(cluster) else cluster


def judge(lines_h, lines_v, img_h, img_w, is_table, total_points, debug=False):
    min_points = 3 if is_table else 5
    fh = [l for l in lines_h if l["point_count"] >= min_points]
    fv = [l for l in lines_v if l["point_count"] >= min_points]
    n_h, n_v = len(fh), len(fv)
    if debug:
        print(f"有效水平行: {n_h}, 有效垂直行: {n_v}, 表格模式: {is_table}")
    if is_table:
        if n_h >= 2 and n_v >= 2:
            avg = sum(l["point_count"] for l in fh) / n_h
            if avg >= 8 and total_points >= 30:
                return True, 0.65, f"表格内文字({n_h}行,每行{avg:.0f}点)"
            if n_h <= 3 and n_v <= 3:
                return False, 0.2, "可能是空表格或图片"
        if n_h >= 3 and sum(l["point_count"] for l in fh) / n_h >= 5:
            return True, 0.6, f"表格内水平文字({n_h}行)"
        if n_v >= 3 and sum(l["point_count"] for l in fv) / n_v >= 5:
            return True, 0.6, f"表格内垂直文字({n_v}列)"
        return False, 0.3, "表格结构但缺少文字特征"
    if n_h < 2 and n_v < 2:
        return False, 0.0, "无足够文本行"
    hc = vc = 0
    if n_h >= 2:
        ys = [l["y_position"] for l in fh]
        if img_h > 0:
            hc = (max(ys) - min(ys)) / img_h
    if n_v >= 2:
        xs = [l["x_position"] for l in fv]
        if img_w > 0:
            vc = (max(xs) - min(xs)) / img_w
    if n_h >= 3 and n_v >= 3 and (hc >= 0.3 or vc >= 0.3):
        return True, min(0.9, (hc + vc) / 2), f"双方向文本布局(H:{n_h},V:{n_v})"
    if n_h >= 5 and hc >= 0.2:
        return True, min(0.8, hc + 0.3), f"多行水平文本({n_h}行)"
    if n_v >= 5 and vc >= 0.2:
        return True, min(0.8, vc + 0.3), f"多列垂直文本({n_v}列)"
    if n_h >= 3 and hc >= 0.3:
        return True, 0.6, f"水平文本行({n_h}行,覆盖{hc * 100:.1f}%)"
    if n_v >= 3 and vc >= 0.3:
        return True, 0.6, f"垂直文本列({n_v}列,覆盖{vc * 100:.1f}%)"
    th, tv = sum(l["point_count"] for l in fh), sum(l["point_count"] for l in fv)
    if n_h >= 2 and th >= 30 and hc >= 0.2:
        return True, 0.4, f"少量水平行但点数多({th}点)"
    if n_v >= 2 and tv >= 30 and vc >= 0.2:
        return True, 0.4, f"少量垂直列但点数多({tv}点)"
    return False, 0.1, f"文本行不足(H:{n_h},V:{n_v})"
