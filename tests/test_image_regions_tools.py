"""Suppression, labelled boxes, matching regions by hash and contour
measures."""
import cv2
import numpy as np
import pytest

from fixtures_image_v6 import *  # noqa: F401,F403
import image_oracle_regions as oracle
import vexto_image as vi


@pytest.mark.parametrize("boxes,threshold,expected", [
    ([], 0.5, []),
    ([(1, 1, 3, 3)], 0.5, [0]),
    ([(2, 2, 2, 2), (20, 20, 9, 9), (50, 50, 4, 4)], 0.5, [1, 2, 0]),
    ([(0, 0, 9, 4), (0, 0, 9, 9)], 0.5, [1, 0]),       # IoU exactly 0.5 survives
    ([(0, 0, 9, 4), (0, 0, 9, 9)], 0.3, [1]),
    ([(0, 0, 10, 10), (10, 0, 10, 10)], 0.3, [1, 0]),  # touching: one shared column
    ([(3, 3, 5, 5), (3, 3, 5, 5)], 0.99, [1]),         # equal areas: the later first
    ([(3, 3, 5, 5), (3, 3, 5, 5)], 1.0, [1, 0]),
    ([(5, 5, 0, 0), (5, 5, 0, 0)], 0.5, [1]),
    ([(0.5, 0, 10.25, 10), (1, 1, 10, 10)], 0.5, [0]),
])
def test_nms(boxes, threshold, expected):
    assert vi.nms(boxes, threshold) == expected
    assert vi.nms(np.array(boxes).reshape(-1, 4), threshold) == expected


def test_nms_agrees_with_the_oracle_on_crowded_boxes():
    rng = np.random.default_rng(7)
    boxes = [tuple(int(v) for v in row) for row in np.c_[rng.integers(0, 300, (400, 2)), rng.integers(1, 60, (400, 2))]]
    for threshold in (0.3, 0.5):
        assert vi.nms(boxes, threshold) == oracle.nms(boxes, threshold)


def test_draw_bbox_with_label():
    img = np.zeros((40, 60, 3), np.uint8)
    vi.draw_bbox_with_label(img, np.array([[[10, 0]], [[30, 4]]], np.int32), 7)  # label above the image
    assert (img[0, 10:32] == (0, 255, 0)).all() and (img[:, 10] == (0, 255, 0)).any()
    assert img[20:, :].max() == 0
    grey = np.zeros((8, 8), np.float32)  # any image OpenCV draws on: the first colour value, 0
    vi.draw_bbox_with_label(grey, np.int32([[1, 1]]), 1)
    assert grey.max() == 0
    with pytest.raises(cv2.error, match="Layout of the output array img is incompatible"):
        vi.draw_bbox_with_label(img[::-1], np.int32([[0, 0]]), 1)


def test_find_matching_regions():
    zeros, ones = "0" * 16, "f" * 16
    near = "0" * 13 + "3ff"  # 10 bits from zeros
    far = "0" * 13 + "7ff"   # 11 bits
    h = vi.hex_to_hash
    a, b, c, d = (0, 0, 1, 1), (1, 1, 1, 1), (2, 2, 1, 1), (3, 3, 1, 1)
    assert vi.find_matching_regions([zeros, zeros], [a, b], [h(near), ones], [c, d]) == [
        (0, 0, a, c, 10), (1, 0, b, c, 10)]
    assert vi.find_matching_regions([zeros], [a], [far], [c]) == []
    assert vi.find_matching_regions([h(near)], [a], [near], [c], 0) == [(0, 0, a, c, 0)]
    assert vi.find_matching_regions([zeros, zeros, zeros], [a, b], [None, zeros], [c, d]) == [
        (0, 1, a, d, 0), (1, 1, b, d, 0)]
    assert vi.find_matching_regions([], [], [zeros], [c]) == []
    assert vi.find_matching_regions([zeros, None], [a, b], [zeros], [c])[0][2] is a
    assert vi.find_matching_regions(["not hex"], [a], [None], [c]) == []  # never compared
    with pytest.raises(ValueError):
        vi.find_matching_regions(["not hex"], [a], [zeros], [c])


@pytest.mark.parametrize("contour,expected", [
    ([[[10, 10]], [[29, 10]], [[29, 29]], [[10, 29]]], (19, 19, 20, 20, 361.0, 19.0, 19.0)),
    ([[[5, 7]]], (5, 7, 1, 1, 0.0, 0.0, 0.0)),
    ([[[0, 0]], [[9, 0]]], (5, 0, 10, 1, 0.0, 0.0, 9.0)),
    ([[0, 0], [40, 0], [0, 20]], (13, 6, 41, 21, 400.0, 20.0, 40.0)),
])
def test_get_contour_features(contour, expected):
    got = vi.get_contour_features(np.array(contour, np.int32))
    assert got == pytest.approx(expected)
    assert [type(v) for v in got] == [int, int, int, int, float, float, float]
