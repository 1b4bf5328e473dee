"""Images of dark shapes on a light ground, and folders of them, for the
shape-set comparison."""
import os

import cv2
import numpy as np
import pytest

# Shape kinds drawn by draw_shapes: (kind, centre x, centre y, size).
SQUARE, CIRCLE, TRIANGLE, RING, BAR = "square", "circle", "triangle", "ring", "bar"


def draw_shapes(path, shapes, size=(240, 320)):
    """Writes an image of `shapes` (kind, x, y, s) in black on white."""
    img = np.full((size[0], size[1], 3), 255, np.uint8)
    for kind, x, y, s in shapes:
        if kind == SQUARE:
            cv2.rectangle(img, (x - s, y - s), (x + s, y + s), (0, 0, 0), -1)
        elif kind == CIRCLE:
            cv2.circle(img, (x, y), s, (0, 0, 0), -1)
        elif kind == TRIANGLE:
            pts = np.array([[x, y - s], [x - s, y + s], [x + s, y + s]], np.int32)
            cv2.fillPoly(img, [pts], (0, 0, 0))
        elif kind == RING:
            cv2.circle(img, (x, y), s, (0, 0, 0), -1)
            cv2.circle(img, (x, y), s // 2, (255, 255, 255), -1)
        elif kind == BAR:
            cv2.rectangle(img, (x - 3 * s, y - s // 2), (x + 3 * s, y + s // 2), (0, 0, 0), -1)
    assert cv2.imwrite(str(path), img)
    return str(path)


A_SET = [(SQUARE, 60, 60, 25), (CIRCLE, 180, 70, 30), (TRIANGLE, 100, 170, 35)]
B_SET = [(SQUARE, 60, 60, 25), (CIRCLE, 180, 70, 30), (TRIANGLE, 100, 170, 35), (BAR, 250, 180, 12)]
C_SET = [(RING, 90, 100, 40), (BAR, 230, 60, 10)]
D_SET = [(CIRCLE, 70, 70, 20)]


@pytest.fixture
def shape_folders(tmp_path):
    """Two folders of shape images (and a blank and a non-image) whose pairs
    cover identical, contained, overlapping and disjoint sets."""
    one, two = tmp_path / "dir1", tmp_path / "dir2"
    one.mkdir()
    two.mkdir()
    draw_shapes(one / "a.png", A_SET)
    draw_shapes(one / "c.jpg", C_SET)
    draw_shapes(one / "d.bmp", D_SET)
    draw_shapes(one / "blank.png", [])
    (one / "notes.txt").write_text("no image")
    draw_shapes(two / "a_copy.png", A_SET)
    draw_shapes(two / "b.png", B_SET)
    draw_shapes(two / "c_more.png", C_SET + [(SQUARE, 40, 200, 15)])
    draw_shapes(two / "e.png", [(TRIANGLE, 160, 120, 50), (CIRCLE, 40, 40, 15), (SQUARE, 270, 200, 20)])
    return str(one), str(two)


@pytest.fixture
def in_tmp_cwd(tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    return work
