"""A plain NumPy restatement of the text-line detectors, written from their
description: a pass over all points per distinct integer coordinate, Python
loops for continuity. The tests and the benchmark compare vexto_image with it."""
import cv2
import numpy as np

AXES = {
    "h": dict(across=1, along=0, pos="y_position", start="x_start", end="x_end", extent="length",
              ratio="length_ratio", ext_start="x_start_extended", ext_end="x_end_extended",
              first="开始检测水平文本行，总点数: ", last=" 个水平文本行",
              title="Horizontal Text Lines Detection (Full Width Extension)",
              legend=["Solid line: Data exists", "Dashed line: Extended (full width)",
                      "Colored circles: Detected points", "Gray circles: Other points"],
              sep=" | Detected lines: "),
    "v": dict(across=0, along=1, pos="x_position", start="y_start", end="y_end", extent="height",
              ratio="height_ratio", ext_start="y_start_extended", ext_end="y_end_extended",
              first="开始检测垂直文本行，总点数: ", last=" 个垂直文本行",
              title="Vertical Text Lines Detection (Full Height Extension)",
              legend=["Solid line: Data exists", "Dashed line: Extended (full height)",
                      "Colored circles: Detected points", "Gray circles: Other points",
                      "Vertical lines: Text columns"],
              sep=" | Detected vertical lines: "),
}


class Reference:
    def __init__(self, axis, distance_threshold=5, min_line_points=8, min_extent=0.3, tolerance=3):
        self.a = AXES[axis]
        self.distance_threshold, self.min_line_points = distance_threshold, min_line_points
        self.min_extent, self.tolerance = min_extent, tolerance

    def merge(self, lines, threshold=5):
        a = self.a
        if len(lines) <= 1:
            return lines
        used = [False] * len(lines)
        out = []
        for i in range(len(lines)):
            if used[i]:
                continue
            group = [lines[i]]
            used[i] = True
            for j in range(i + 1, len(lines)):
                if not used[j] and abs(lines[j][a["pos"]] - lines[i][a["pos"]]) <= threshold:
                    group.append(lines[j])
                    used[j] = True
            if len(group) == 1:
                out.append(group[0])
                continue
            pts = np.vstack([g["points"] for g in group])
            pts = pts[np.argsort(pts[:, a["along"]])]
            start, end = min(g[a["start"]] for g in group), max(g[a["end"]] for g in group)
            out.append({a["pos"]: np.mean([g[a["pos"]] for g in group]), a["start"]: start, a["end"]: end,
                        "points": pts, a["extent"]: end - start, a["ratio"]: max(g[a["ratio"]] for g in group),
                        "point_count": sum(g["point_count"] for g in group),
                        "is_continuous": any(g["is_continuous"] for g in group),
                        "max_gap": max(g["max_gap"] for g in group), "merged": True})
        return out

    def detect(self, points):
        a = self.a
        if len(points) == 0:
            return []
        P = np.array(points)
        run, grp = P[:, a["along"]], P[:, a["across"]]
        total = run.max() - run.min()
        lines = []
        for c in np.unique(grp.astype(np.int32)):
            band = P[np.abs(grp - c) <= self.tolerance]
            if len(band) < self.min_line_points:
                continue
            order = np.sort(band[:, a["along"]])
            start, end = order[0], order[-1]
            extent = end - start
            ratio = extent / total if total > 0 else 0
            continuous, max_gap = True, 0
            for k in range(len(order) - 1):
                gap = order[k + 1] - order[k]
                max_gap = max(max_gap, gap)
                if gap > 5 * self.distance_threshold:
                    continuous = False
            if ratio >= self.min_extent or (continuous and len(band) >= self.min_line_points):
                lines.append({a["pos"]: np.mean(band[:, a["across"]]), a["start"]: start, a["end"]: end,
                              "points": band, a["extent"]: extent, a["ratio"]: ratio, "point_count": len(band),
                              "is_continuous": continuous, "max_gap": max_gap})
        lines.sort(key=lambda l: l["point_count"], reverse=True)
        lines = self.merge(lines)
        lines = [l for l in lines if l[a["ratio"]] >= self.min_extent or l["point_count"] >= 2 * self.min_line_points]
        lines.sort(key=lambda l: l[a["pos"]])
        return lines

    def extend(self, lines, low, high):
        a = self.a
        for l in lines:
            if l[a["start"]] > low or l[a["end"]] < high:
                l[a["ext_start"]], l[a["ext_end"]], l["is_extended"] = low, high, True
            else:
                l[a["ext_start"]], l[a["ext_end"]], l["is_extended"] = l[a["start"]], l[a["end"]], False
        return lines

    def extract(self, points, visualize=False, save_path=None):
        a = self.a
        P = np.array(points)
        if len(P) == 0:
            return []
        print(a["first"] + str(len(P)))
        lines = self.detect(P)
        lines = self.extend(lines, np.min(P[:, a["along"]]), np.max(P[:, a["along"]]))
        lines.sort(key=lambda l: l[a["pos"]])
        print("检测完成: 共找到 " + str(len(lines)) + a["last"])
        if visualize and save_path:
            self.draw(P, lines, save_path)
        return lines

    def draw(self, points, lines, save_path):
        a = self.a
        P = np.array(points)
        margin = 50
        x_min, x_max, y_min, y_max = np.min(P[:, 0]), np.max(P[:, 0]), np.min(P[:, 1]), np.max(P[:, 1])
        w, h = int(x_max - x_min + 100), int(y_max - y_min + 100)
        img = np.ones((h, w, 3), dtype=np.uint8) * 255
        ox, oy = margin - x_min, margin - y_min
        colors = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0)]
        for x, y in P:
            cv2.circle(img, (int(x + ox), int(y + oy)), 2, (200, 200, 200), -1)
        rows = a["across"] == 1
        along_off, across_off = (ox, oy) if rows else (oy, ox)
        at = (lambda s, p: (s, p)) if rows else (lambda s, p: (p, s))
        for i, l in enumerate(lines):
            c = colors[i % 6]
            for x, y in l["points"]:
                cv2.circle(img, (int(x + ox), int(y + oy)), 3, c, -1)
            pos = int(l[a["pos"]] + across_off)
            s_ext, e_ext = int(l[a["ext_start"]] + along_off), int(l[a["ext_end"]] + along_off)
            if l.get("is_extended", False):
                s, e = int(l[a["start"]] + along_off), int(l[a["end"]] + along_off)
                cv2.line(img, at(s_ext, pos), at(s, pos), c, 1, cv2.LINE_4)
                cv2.line(img, at(e, pos), at(e_ext, pos), c, 1, cv2.LINE_4)
                cv2.line(img, at(s, pos), at(e, pos), c, 2)
            else:
                cv2.line(img, at(s_ext, pos), at(e_ext, pos), c, 2)
            cv2.circle(img, at(s_ext, pos), 4, c, -1)
            cv2.circle(img, at(e_ext, pos), 4, c, -1)
            if rows:
                anchor = (s_ext + 5, pos - 3)
            else:
                anchor = (pos + 5, s_ext - 3) if s_ext - 3 > margin else (pos + 5, s_ext + 15)
            cv2.putText(img, f"L{i + 1}", anchor, cv2.FONT_HERSHEY_SIMPLEX, 0.5, c, 1)
        cv2.putText(img, a["title"], (10, 30), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (0, 0, 0), 2)
        cv2.putText(img, "Legend:", (10, 60), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 0, 0), 1)
        for j, item in enumerate(a["legend"]):
            cv2.putText(img, item, (20, 80 + 18 * j), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (80, 80, 80), 1)
        stats = "Total points: " + str(len(P)) + a["sep"] + str(len(lines))
        cv2.putText(img, stats, (10, h - 10), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (100, 100, 100), 1)
        cv2.imwrite(save_path, img)
        print("可视化已保存到: " + str(save_path))


def page_centres(seed, rows=40, per_row=60, jitter=2):
    """Centres of a dense text page: rows of characters with small vertical
    jitter, a few gaps, and scattered noise."""
    rng = np.random.default_rng(seed)
    out = []
    for r in range(rows):
        y = 60 + r * 28
        for k in range(per_row):
            if rng.random() < 0.08:
                continue
            out.append((40 + k * 14 + int(rng.integers(-1, 2)), y + int(rng.integers(-jitter, jitter + 1))))
    for _ in range(rows):
        out.append((int(rng.integers(0, 900)), int(rng.integers(0, rows * 28 + 100))))
    order = rng.permutation(len(out))
    return np.array(out, dtype=np.int64)[order]
