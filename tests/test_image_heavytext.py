"""The table pre-pass against a restatement over python3-opencv, and the
heavy-text check's routes: no classifier, a bound one, a raising one."""
import math

import cv2
import numpy as np
import pytest

from fixtures_image import *


def ref_remove_table_lines(binary):
    h = cv2.morphologyEx(binary, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (25, 1)), iterations=2)
    v = cv2.morphologyEx(binary, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (1, 25)), iterations=2)
    return cv2.bitwise_xor(binary, cv2.bitwise_or(h, v))


def ref_cell_text(contour, image_shape):
    area = cv2.contourArea(contour)
    if area < 30 or area > 0.05 * (image_shape[0] * image_shape[1]):
        return False
    x, y, w, h = cv2.boundingRect(contour)
    if w < 8 or h < 8:
        return False
    aspect = w / h
    if aspect < 0.3 or aspect > 4:
        return False
    fill = area / (w * h)
    if fill > 0.85 or fill < 0.05:
        return False
    perimeter = cv2.arcLength(contour, True)
    if perimeter == 0:
        return False
    return not 4 * math.pi * area / (perimeter * perimeter) > 0.7


def ref_detect(img):
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    binary = cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 11, 2)
    dilated = cv2.dilate(ref_remove_table_lines(binary), np.ones((2, 2), np.uint8), iterations=1)
    contours, _ = cv2.findContours(dilated, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    count = sum(1 for c in contours if cv2.contourArea(c) >= 20 and ref_cell_text(c, img.shape))
    return contours, count


def table_image(seed=0, h=300, w=420):
    rng = np.random.default_rng(seed)
    img = np.full((h, w, 3), 255, np.uint8)
    for y in range(20, h, 60):
        cv2.line(img, (10, y), (w - 10, y), (0, 0, 0), 1)
    for x in range(10, w, 100):
        cv2.line(img, (x, 20), (x, h - 40), (0, 0, 0), 2)
    for k in range(40):
        x, y = int(rng.integers(20, w - 40)), int(rng.integers(30, h - 40))
        cv2.putText(img, "AB8"[k % 3], (x, y), cv2.FONT_HERSHEY_SIMPLEX,
                    float(rng.uniform(0.4, 1.0)), (0, 0, 0), 1)
    cv2.circle(img, (60, 270), 10, (0, 0, 0), -1)
    return img


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_pre_pass_equals_the_reference(vexto_image, capsys, seed):
    img = table_image(seed)
    before = img.copy()
    contours, shape, same = vexto_image.detect_text_in_table(img)
    ref_contours, count = ref_detect(img)
    assert same is img and np.array_equal(img, before) and shape == img.shape
    assert isinstance(contours, tuple) and len(contours) == len(ref_contours)
    for mine, theirs in zip(contours, ref_contours):
        assert mine.dtype == np.int32 and mine.shape == theirs.shape and np.array_equal(mine, theirs)
    assert capsys.readouterr().out == f"检测到 {count} 个文字区域\n"
    assert count > 0


def test_uniform_image_has_no_regions(vexto_image, capsys):
    img = np.full((50, 60, 3), 128, np.uint8)
    assert vexto_image.detect_text_in_table(img)[:2] == ((), (50, 60, 3))
    assert capsys.readouterr().out == "检测到 0 个文字区域\n"
    with pytest.raises(cv2.error, match="!_src.empty"):
        vexto_image.detect_text_in_table(None)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("length,cleared", [(60, True), (49, True), (48, False)])
def test_rule_removal(vexto_image, length, cleared):
    for vertical in (False, True):
        binary = np.zeros((100, 100), np.uint8)
        if vertical:
            binary[20:20 + length, 50] = 255
        else:
            binary[50, 20:20 + length] = 255
        binary[5:12, 5:9] = 255  # a stroke that stays
        before = binary.copy()
        out = vexto_image.remove_table_lines(binary)
        assert np.array_equal(binary, before) and np.array_equal(out, ref_remove_table_lines(binary))
        assert (out.sum() == 28 * 255) == cleared


def contour_of(draw, size=(100, 100)):
    img = np.zeros(size, np.uint8)
    draw(img)
    contours, _ = cv2.findContours(img, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    return contours[0]


@pytest.mark.parametrize("name,draw,expected", [
    ("square", lambda i: cv2.rectangle(i, (10, 10), (29, 29), 255, -1), False),    # fill about 0.90
    ("disc", lambda i: cv2.circle(i, (50, 50), 10, 255, -1), False),               # circularity about 0.8
    ("ring_40x9", lambda i: cv2.rectangle(i, (10, 10), (49, 18), 255, 1), False),  # aspect about 4.4
    ("ring_36x9", lambda i: cv2.rectangle(i, (10, 10), (45, 18), 255, 1), None),
    ("thin", lambda i: cv2.rectangle(i, (10, 10), (40, 16), 255, 1), False),
    ("ring_20", lambda i: cv2.rectangle(i, (10, 10), (29, 29), 255, 2), None),
    ("huge", lambda i: cv2.rectangle(i, (5, 5), (90, 90), 255, 3), False),
])
def test_cell_test_equals_the_reference(vexto_image, name, draw, expected):
    contour = contour_of(draw)
    theirs = ref_cell_text(contour, (100, 100, 3))
    if expected is not None:
        assert theirs is expected
    assert vexto_image.is_chinese_text_in_cell(contour, (100, 100, 3)) is theirs
    assert vexto_image.is_chinese_text_in_cell(contour, (100, 100), table_mask=np.ones((100, 100))) is theirs
    assert vexto_image.is_chinese_text_in_cell(contour.astype(np.float32), (100, 100)) is theirs


def test_degenerate_contours_are_rejected(vexto_image):
    assert vexto_image.is_chinese_text_in_cell(np.array([[[3, 4]]], np.int32), (10, 10)) is False
    assert vexto_image.is_chinese_text_in_cell(np.array([[[3, 4]], [[9, 4]]], np.int32), (10, 10)) is False


@pytest.fixture
def simple_check(vexto_image, monkeypatch):
    """A host-bound stand-in for the simple check; records its calls."""
    calls = []

    def is_heavy_text_image_simple(image_path, debug=False, save_vis=False):
        calls.append((image_path, debug, save_vis))
        return (False, 0.0, "无法读取图像") if "missing" in image_path else (True, 0.75, "stand-in")

    monkeypatch.setattr(vexto_image, "is_heavy_text_image_simple", is_heavy_text_image_simple, raising=False)
    return calls


@pytest.fixture
def table_file(tmp_path):
    path = str(tmp_path / "page.png")
    cv2.imwrite(path, table_image(5))
    return path


def test_without_a_classifier_the_simple_check_answers(vexto_image, capsys, simple_check, table_file):
    assert not hasattr(vexto_image, "is_heavy_text_image")
    assert vexto_image.check_if_heavy_text(table_file, True, True) == (True, 0.75, "stand-in")
    _, count = ref_detect(cv2.imread(table_file))
    assert capsys.readouterr().out == (f"检测到 {count} 个文字区域\n"
                                       "判断失败: name 'is_heavy_text_image' is not defined\n")
    assert simple_check == [(table_file, True, True)]
    assert vexto_image.check_if_heavy_text(table_file) == (True, 0.75, "stand-in")
    assert capsys.readouterr().out == f"检测到 {count} 个文字区域\n"


def test_unreadable_image(vexto_image, capsys, simple_check, tmp_path):
    missing = str(tmp_path / "missing.png")
    assert vexto_image.check_if_heavy_text(missing, debug=True) == (False, 0.0, "无法读取图像")
    out = capsys.readouterr().out
    assert out.startswith("判断失败: OpenCV(4.6.0)") and "!_src.empty() in function 'cvtColor'" in out
    assert "检测到" not in out and simple_check == [(missing, True, False)]


def test_bound_classifier_gets_the_pre_pass(vexto_image, capsys, simple_check, table_file, monkeypatch):
    seen = []

    def is_heavy_text_image(contours, shape, img, analysis_path, debug):
        seen.append((contours, shape, img, analysis_path, debug))
        return "verdict", 1, 2, None

    monkeypatch.setattr(vexto_image, "is_heavy_text_image", is_heavy_text_image, raising=False)
    assert vexto_image.check_if_heavy_text(table_file, False, True) == ("verdict", 1, 2, None)
    (contours, shape, img, analysis_path, debug), = seen
    ref_contours, _ = ref_detect(cv2.imread(table_file))
    assert len(contours) == len(ref_contours) and shape == img.shape and np.array_equal(img, cv2.imread(table_file))
    assert analysis_path == table_file + "_text_analysis.jpg" and debug is False and simple_check == []


def test_raising_classifier_falls_back(vexto_image, capsys, simple_check, table_file, monkeypatch):
    def is_heavy_text_image(*args):
        raise KeyError("boom")

    monkeypatch.setattr(vexto_image, "is_heavy_text_image", is_heavy_text_image, raising=False)
    assert vexto_image.check_if_heavy_text(table_file, 1) == (True, 0.75, "stand-in")
    assert capsys.readouterr().out.endswith("判断失败: 'boom'\n")

    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(vexto_image, "is_heavy_text_image", interrupted)
    with pytest.raises(KeyboardInterrupt):
        vexto_image.check_if_heavy_text(table_file)


def test_simple_check_failures_reach_the_caller(vexto_image, table_file, monkeypatch):
    def failing(*args):
        raise RuntimeError("simple failed")

    monkeypatch.setattr(vexto_image, "is_heavy_text_image_simple", failing, raising=False)
    with pytest.raises(RuntimeError, match="simple failed"):
        vexto_image.check_if_heavy_text(table_file)
