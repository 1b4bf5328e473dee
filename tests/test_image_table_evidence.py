"""The table structure test and the text contour filter against a
restatement over python3-opencv and NumPy."""
import cv2
import numpy as np
import pytest

from fixtures_image import *


def ref_table_structure(gray, debug=False):
    h, w = gray.shape
    edges = cv2.Canny(gray, 50, 150, apertureSize=3)
    hl = cv2.morphologyEx(edges, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (w // 30, 1)))
    vl = cv2.morphologyEx(edges, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (1, h // 30)))
    hc, vc = cv2.countNonZero(hl), cv2.countNonZero(vl)
    lines = cv2.HoughLinesP(edges, 1, np.pi / 180, threshold=100, minLineLength=min(w, h) // 4, maxLineGap=20)
    if lines is not None:
        hh = vv = 0
        for line in lines:
            x1, y1, x2, y2 = line[0]
            angle = np.abs(np.arctan2(y2 - y1, x2 - x1) * 180 / np.pi)
            if angle < 10:
                hh += 1
            elif angle > 80:
                vv += 1
        is_table = (hh >= 2 and vv >= 2) or (hc > 1000 and vc > 1000)
    else:
        is_table = hc > 1000 and vc > 1000
    if debug and is_table:
        print(f"检测到表格: H={hc}, V={vc}")
    return is_table, None


def grid(h=300, w=400, rows=4, cols=4, thickness=1):
    img = np.full((h, w), 255, np.uint8)
    for r in range(rows):
        y = 20 + r * (h - 40) // max(rows - 1, 1)
        cv2.line(img, (20, y), (w - 20, y), 0, thickness)
    for c in range(cols):
        x = 20 + c * (w - 40) // max(cols - 1, 1)
        cv2.line(img, (x, 20), (x, h - 20), 0, thickness)
    return img


def noisy(seed):
    rng = np.random.default_rng(seed)
    img = np.full((240, 320), 230, np.uint8)
    for _ in range(30):
        x, y = int(rng.integers(0, 300)), int(rng.integers(10, 230))
        cv2.putText(img, "Tx", (x, y), cv2.FONT_HERSHEY_SIMPLEX, 0.6, 20, 1)
    return img


IMAGES = {
    "blank": np.zeros((100, 100), np.uint8),
    "grid": grid(),
    "grid_thick": grid(thickness=3),
    "two_by_two": grid(rows=2, cols=2),
    "three_rows_one_column": grid(rows=3, cols=1),
    "slanted": cv2.line(cv2.line(np.full((200, 200), 255, np.uint8), (10, 10), (190, 60), 0, 2), (10, 100), (190, 150), 0, 2),
    "text": noisy(1),
    "text2": noisy(2),
}


@pytest.mark.parametrize("name", IMAGES)
@pytest.mark.parametrize("debug", [False, True])
def test_table_structure_equals_the_reference(vexto_image, capsys, name, debug):
    gray = IMAGES[name]
    mine = vexto_image.detect_table_structure(gray, debug)
    mine_out = capsys.readouterr().out
    assert mine == ref_table_structure(gray, debug) and isinstance(mine[0], bool)
    assert mine_out == capsys.readouterr().out


def test_table_structure_failures(vexto_image):
    with pytest.raises(ValueError, match="too many values to unpack"):
        vexto_image.detect_table_structure(np.zeros((50, 50, 3), np.uint8))
    with pytest.raises(cv2.error) as theirs:
        ref_table_structure(np.zeros((60, 29), np.uint8))
    with pytest.raises(cv2.error) as mine:
        vexto_image.detect_table_structure(np.zeros((60, 29), np.uint8))
    assert str(mine.value) == str(theirs.value)


def ref_filter(contours, w, h):
    boxes, areas, valid = [], [], []
    for cnt in contours:
        area = cv2.contourArea(cnt)
        x, y, bw, bh = cv2.boundingRect(cnt)
        if bw < 6 or bh < 6:
            continue
        if bw > w * 0.8 or bh > h * 0.8:
            continue
        if area < 30 or area > w * h * 0.05:
            continue
        aspect = bw / max(bh, 1)
        if aspect < 0.2 or aspect > 6:
            continue
        fill = area / max(bw * bh, 1)
        if fill < 0.08 or fill > 0.9:
            continue
        if (bw > w * 0.3 and bh < h * 0.05) or (bh > h * 0.3 and bw < w * 0.05):
            continue
        valid.append(cnt)
        boxes.append([x, y, bw, bh])
        areas.append(area)
    if not valid:
        return [], np.array([]), np.array([])
    return valid, np.array(boxes), np.array(areas)


def rect(x, y, w, h):
    return np.array([[[x, y]], [[x, y + h - 1]], [[x + w - 1, y + h - 1]], [[x + w - 1, y]]], np.int32)


def contours_of(img):
    binary = cv2.threshold(img, 128, 255, cv2.THRESH_BINARY_INV)[1]
    return cv2.findContours(binary, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)[0]


@pytest.mark.parametrize("contours,w,h", [
    ((), 100, 100),
    ([rect(10, 10, 20, 20), rect(0, 0, 6, 8), rect(0, 0, 5, 8)], 1000, 1000),
    ([rect(0, 0, 37, 7), rect(0, 0, 36, 7), rect(0, 0, 11, 10)], 100, 100),
    ([rect(0, 0, 71, 21)], 200, 1000),
    ([rect(0, 0, 21, 71)], 1000, 200),
    (contours_of(noisy(3)), 320, 240),
    (contours_of(grid()), 400.0, 300.5),
])
def test_contour_filter_equals_the_reference(vexto_image, contours, w, h):
    mine, theirs = vexto_image.filter_contours(contours, w, h), ref_filter(contours, w, h)
    assert isinstance(mine, tuple) and len(mine[0]) == len(theirs[0])
    assert all(a is b for a, b in zip(mine[0], theirs[0]))
    for a, b in zip(mine[1:], theirs[1:]):
        assert a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)


def test_contour_filter_reads_the_size_only_when_needed(vexto_image):
    assert vexto_image.filter_contours([rect(0, 0, 3, 3)], "w", None)[0] == []
    with pytest.raises(TypeError):
        vexto_image.filter_contours([rect(0, 0, 30, 30)], "w", None)
