"""A plain restatement of the texture-window selection over python3-opencv
and NumPy: the oracle of the texture templates."""
import cv2
import numpy as np


def regions(img_gray, template_size=(100, 100), step=20, top_k=2, lines=None):
    lines = [] if lines is None else lines
    h, w = img_gray.shape
    tw, th = template_size
    if tw > w:
        tw = w
        lines.append(f"警告: 模板宽度调整为 {w}")
    if th > h:
        th = h
        lines.append(f"警告: 模板高度调整为 {h}")
    candidates = []
    for y in range(0, h - th + 1, step):
        for x in range(0, w - tw + 1, step):
            roi = img_gray[y:y + th, x:x + tw].copy()
            candidates.append({"bbox": (x, y, tw, th), "score": cv2.Laplacian(roi, cv2.CV_64F).var(), "template": roi})
    candidates.sort(key=lambda c: c["score"], reverse=True)
    mask = np.zeros((h, w), bool)
    chosen = []
    for c in candidates:
        if len(chosen) >= top_k:
            break
        x, y, cw, ch = c["bbox"]
        if mask[y:y + ch, x:x + cw].any():
            continue
        mask[y:y + ch, x:x + cw] = True
        chosen.append(c)
    if len(chosen) < top_k and step > 5:
        lines.append(f"警告: 只找到 {len(chosen)} 个非重叠区域，尝试使用更小的步长...")
        return regions(img_gray, template_size, max(step // 2, 5), top_k, lines)
    if len(chosen) < top_k:
        lines.append(f"警告: 只找到 {len(chosen)} 个非重叠区域，尝试补充...")
    return chosen


def textured(h, w, seed=3):
    """A grey image with blocks of differing texture strength."""
    rng = np.random.default_rng(seed)
    img = np.full((h, w), 128, np.uint8)
    for _ in range(12):
        y, x = rng.integers(0, max(1, h - 40)), rng.integers(0, max(1, w - 40))
        amp = int(rng.integers(5, 120))
        img[y:y + 40, x:x + 40] = np.clip(128 + rng.integers(-amp, amp + 1, (min(40, h - y), min(40, w - x))), 0, 255)
    return img
