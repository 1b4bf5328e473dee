"""The simple heavy-text check and its parts against a restatement over
python3-opencv and NumPy: verdicts, printed lines and pictures, the
plausibility ladder, the line statistics, the contour filter, rule-line
detection and the geometric tests with NumPy and plain inputs."""
import contextlib
import io
import os

import cv2
import numpy as np
import pytest

import image_oracle_v11 as oracle
from fixtures_image_v11 import V11_IMAGES
import vexto_image as vi


def exact(value):
    if isinstance(value, dict):
        return [(k, exact(v)) for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [exact(v) for v in value])
    if isinstance(value, np.ndarray):
        return ("array", str(value.dtype), value.shape, value.tolist())
    return (type(value).__name__, value)


def without_time(text):
    return [line for line in text.splitlines() if not line.startswith("处理时间: ")]


def run_ref(fn, *args, **kw):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = fn(*args, **kw)
    return result, out.getvalue()


@pytest.mark.parametrize("name", list(V11_IMAGES) + ["blank"])
@pytest.mark.parametrize("debug, save_vis", [(True, True), (False, False)])
def test_check_equals_the_restatement(tmp_path, capsys, name, debug, save_vis):
    img = V11_IMAGES[name]() if name != "blank" else np.full((300, 200, 3), 255, np.uint8)
    mine, theirs = tmp_path / "a", tmp_path / "b"
    mine.mkdir()
    theirs.mkdir()
    ours_path, ref_path = str(mine / "p1.png"), str(theirs / "p1.png")
    cv2.imwrite(ours_path, img)
    cv2.imwrite(ref_path, img)
    capsys.readouterr()
    ours = vi.is_heavy_text_image_simple(ours_path, debug, save_vis)
    ours_out = capsys.readouterr().out
    ref, ref_out = run_ref(oracle.is_heavy_text_image_simple, ref_path, debug=debug, save_vis=save_vis)
    assert exact(ours) == exact(ref)
    assert without_time(ours_out) == without_time(ref_out.replace(ref_path, ours_path))
    if debug and "文本行真实性" in ref_out:
        assert ours_out.splitlines()[-1].startswith("处理时间: ") and ours_out.endswith("秒\n")
    for suffix in ("_line.jpg", "_vertical.jpg"):
        assert os.path.exists(ours_path + suffix) == os.path.exists(ref_path + suffix)
        if os.path.exists(ref_path + suffix):
            assert np.array_equal(cv2.imread(ours_path + suffix), cv2.imread(ref_path + suffix))


def test_unreadable_image(tmp_path, capsys):
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"no image")
    for path in (str(junk), str(tmp_path / "missing.png")):
        assert vi.is_heavy_text_image_simple(path, True, True) == (False, 0.0, "无法读取图像")
    assert capsys.readouterr().out == ""
    assert sorted(os.listdir(tmp_path)) == ["junk.png"]


def blobs_image(count):
    """`count` C-shaped marks; each leaves two blobs (its stroke's two edges) that pass the filter."""
    img = np.full((200, 400, 3), 255, np.uint8)
    for i in range(count):
        cv2.ellipse(img, (30 + i * 60, 100), (10, 10), 0, 45, 315, (0, 0, 0), 2)
    return img


@pytest.mark.parametrize("count", [2, 3])
def test_blob_count_threshold(tmp_path, capsys, count):
    path = str(tmp_path / "b.png")
    cv2.imwrite(path, blobs_image(count))
    ours = vi.is_heavy_text_image_simple(path, True)
    out = capsys.readouterr().out
    ref, ref_out = run_ref(oracle.is_heavy_text_image_simple, path, debug=True)
    assert exact(ours) == exact(ref) and without_time(out) == without_time(ref_out)
    assert f"候选文字轮廓数: {2 * count}\n" in out
    assert (ours == (False, 0.0, "文字区域太少(4)")) == (count == 2)


# --- plausibility ladder -------------------------------------------------------

def hline(y, points=30, length=300.0, ratio=0.8, gap=12):
    return {"y_position": np.float64(y), "length": np.float64(length), "length_ratio": np.float64(ratio),
            "point_count": points, "max_gap": np.float64(gap)}


def vline(x, points=30, height=300.0, ratio=0.8, gap=12):
    return {"x_position": np.float64(x), "height": np.float64(height), "height_ratio": np.float64(ratio),
            "point_count": points, "max_gap": np.float64(gap)}


LADDER = [
    ([hline(10)], [vline(10)], "没有足够的有意义文本行"),
    ([hline(10, 7), hline(20, 7), hline(30)], [], "没有足够的有意义文本行"),
    ([hline(100), hline(400), hline(700)], [], "3条水平文本行，覆盖率60.0%"),
    ([hline(100), hline(200), hline(300)], [], "仅3条水平行，覆盖率20.0%"),
    ([hline(100), hline(110), hline(400)], [], "水平行间距不一致(CV="),
    ([hline(100), hline(110), hline(400), hline(420)], [vline(100), vline(300), vline(500)], "双方向文本行布局 (H:4, V:3)"),
    ([hline(100), hline(110), hline(400)], [vline(100), vline(110), vline(400)], "双方向行间距都不一致"),
    ([hline(100), hline(110), hline(120)], [vline(100), vline(110), vline(120)], "双方向文本行但覆盖率过低"),
    ([hline(y) for y in range(50, 550, 50)], [vline(100, 20), vline(300, 20)], "双方向文本行 (H:10, V:2)"),
    ([hline(y) for y in range(50, 550, 50)], [vline(100, 19), vline(300, 20)], "双方向文本行但点数量不足"),
    ([hline(y) for y in (100, 120, 140, 160)], [], "仅4条水平行，覆盖率"),
    ([hline(y) for y in (100, 120, 140, 160, 180)], [], "5条水平文本行"),
    ([hline(100, 40), hline(200, 35)], [], "仅2条水平行且点数量不足(35)"),
    ([], [vline(100, 400), vline(200, 350)], "仅2条垂直行且点数量不足(350)"),
    ([], [vline(x) for x in (100, 350, 600)], "3条垂直文本行，覆盖率71.4%"),
    ([], [vline(100), vline(110), vline(400)], "垂直行间距不一致(CV="),
    ([{"y_position": 1.0}, hline(10), hline(20)], [], "仅2条水平行且点数量不足(30)"),
    ([hline(100, 8, 10), hline(200, 80, 900), hline(300, 8, 10)], [], None),
]


@pytest.mark.parametrize("debug", [False, True])
@pytest.mark.parametrize("h_lines, v_lines, reason", LADDER)
def test_plausibility_ladder(capsys, h_lines, v_lines, reason, debug):
    ours = vi.is_likely_real_text_lines(h_lines, v_lines, 1000, 700, debug=debug)
    out = capsys.readouterr().out
    ref, ref_out = run_ref(oracle.is_likely_real_text_lines, h_lines, v_lines, 1000, 700, debug=debug)
    assert exact(ours) == exact(ref) and out == ref_out
    if reason:
        assert reason in ours[2]


STAT_CASES = [
    [],
    [hline(5)],
    [hline(5), hline(9)],
    [hline(5), hline(5), hline(30)],
    [hline(5, gap=0), hline(50, gap=0), hline(90, gap=0)],
    [hline(5), hline(50), hline(95)],
    [hline(5, 10, 100, 0.2, 3), hline(60, 50, 400, 0.9, 40), hline(95, 12, 120, 0.3, 5), hline(500, 9)],
    [vline(5), vline(50, 9, 40, 0.1), vline(300)],
    [{"y_position": 3, "point_count": 9}, {"y_position": 11, "point_count": 12}, {"y_position": 40}],
]


@pytest.mark.parametrize("axis", ["y", "x", "Y"])
@pytest.mark.parametrize("lines", STAT_CASES)
def test_line_statistics(capsys, lines, axis):
    for name, args in (("check_text_line_consistency", ()), ("check_text_line_spatial_distribution", (600, 0)),
                       ("check_line_spacing_consistency", ())):
        try:
            ref, ref_out = run_ref(getattr(oracle, name), lines, *args, axis=axis, debug=True)
        except KeyError as e:
            with pytest.raises(KeyError, match=str(e)):
                getattr(vi, name)(lines, *args, axis=axis, debug=True)
            continue
        ours = getattr(vi, name)(lines, *args, axis=axis, debug=True)
        assert exact(ours) == exact(ref) and capsys.readouterr().out == ref_out


def test_consistency_clamps_to_integer_bounds():
    same = [hline(10), hline(20)]
    assert exact(vi.check_text_line_consistency(same)) == ("tuple", [("bool_", True), ("int", 1), ("str", "一致性=1.00")])
    wild = [hline(10, 8, 1, 0.01, 1), hline(20, 800, 1000, 1.0, 500), hline(30, 9, 1, 0.01, 1)]
    far = [dict(w, point_count=p) for w, p in zip(wild, (1, 1000, 1))]
    score = vi.check_text_line_consistency(far)[1]
    assert exact(score) == exact(oracle.check_text_line_consistency(far)[1])


# --- contour filter ------------------------------------------------------------

def polygon(points):
    return np.array(points, np.int32).reshape(-1, 1, 2)


CONTOURS = [
    polygon([(0, 0), (10, 0), (10, 3), (0, 3)]),                      # area 30, too flat
    polygon([(0, 0), (6, 0), (6, 6), (0, 6)]),                        # solid square: convex
    polygon([(0, 0), (20, 0), (20, 20), (10, 2), (0, 20)]),          # notch
    polygon([(0, 0), (36, 0), (36, 6), (18, 1), (0, 6)]),            # aspect 6
    polygon([(0, 0), (37, 0), (37, 6), (18, 1), (0, 6)]),            # aspect above 6
    polygon([(0, 0), (6, 0), (6, 30), (3, 2), (0, 30)]),             # aspect 0.2
    polygon([(0, 0), (30, 0), (30, 30), (0, 30), (0, 28), (28, 28), (28, 2), (0, 2)]),  # thin frame
    polygon([(0, 0), (40, 0), (40, 40), (30, 40), (30, 10), (10, 10), (10, 40), (0, 40)]),
]


@pytest.mark.parametrize("index", range(len(CONTOURS)))
@pytest.mark.parametrize("size", [(100, 100), (40, 40), (1000, 800)])
def test_contour_filter(index, size):
    cnt = CONTOURS[index]
    assert vi.is_valid_text_contour(cnt, *size) is oracle.is_valid_text_contour(cnt, *size)


def test_contour_filter_on_page_contours():
    gray = cv2.cvtColor(V11_IMAGES["text_page"](), cv2.COLOR_BGR2GRAY)
    binary = cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 11, 2)
    contours, _ = cv2.findContours(binary, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    ours = [vi.is_valid_text_contour(c, 620, 860) for c in contours]
    assert ours == [oracle.is_valid_text_contour(c, 620, 860) for c in contours] and any(ours)


# --- rule lines ----------------------------------------------------------------

def drawn(segments, size=(300, 400)):
    img = np.zeros(size, np.uint8)
    for (x1, y1, x2, y2) in segments:
        cv2.line(img, (x1, y1), (x2, y2), 255, 1)
    return img


SEGMENT_SETS = [
    [],
    [(10, 20 + 25 * i, 390, 20 + 25 * i) for i in range(4)] + [(0, 0, 300, 290)],
    [(10, 20 + 25 * i, 390, 20 + 25 * i) for i in range(10)],
    [(10, 20 + 25 * i, 390, 20 + 25 * i) for i in range(5)] + [(20 + 40 * i, 10, 20 + 40 * i, 290) for i in range(5)],
    [(0, 10 * i, 300, 10 * i + 50) for i in range(8)],
    [(10, 30, 390, 90), (10, 100, 390, 160), (50, 10, 60, 290), (100, 10, 110, 290), (200, 10, 205, 290),
     (10, 200, 390, 205), (300, 10, 300, 290)],
]


@pytest.mark.parametrize("segments", SEGMENT_SETS)
@pytest.mark.parametrize("debug", [False, True])
def test_parallel_lines(capsys, segments, debug):
    binary = drawn(segments)
    ours = vi.detect_parallel_lines(binary, 300, 400, debug)
    assert exact(ours) == exact(oracle.detect_parallel_lines(binary, 300, 400))
    assert capsys.readouterr().out == ""


def test_parallel_lines_results_are_new():
    binary = drawn(SEGMENT_SETS[0])
    a, b = vi.detect_parallel_lines(binary, 300, 400), vi.detect_parallel_lines(binary, 300, 400)
    assert a["lines"] is not b["lines"] and a["angles"] is not b["angles"]


# --- geometric tests -----------------------------------------------------------

PAIRS = [
    ((0, 0, 10, 10), (0, 10, 10, 0)), ((0, 5, 10, 5), (5, 0, 5, 10)), ((0, 0, 10, 0), (0, 5, 10, 5)),
    ((0, 0, 10, 0), (5, 0, 15, 0)), ((0, 0, 10, 0), (0, 0, 10, 0)), ((5, 0, 5, 5), (0, 0, 10, 0)),
    ((5, 0, 5, -5), (0, 0, 10, 0)), ((0, 0, 10, 0), (5, 0, 5, 5)), ((0, 0, 10, 0), (10, 0, 10, 10)),
    ((0, 0, 10, 0), (0, 0, 0, 10)), ((0, 0, 10, 0), (10, 0, 10, -10)), ((0, 0, 10, 0), (11, -5, 11, 5)),
    ((0.5, 0, 10.5, 0.25), (5, -3.5, 5.5, 7)),
]


@pytest.mark.parametrize("kind", ["tuple", "numpy"])
@pytest.mark.parametrize("seg1, seg2", PAIRS)
def test_segment_intersection(seg1, seg2, kind):
    if kind == "numpy":
        seg1, seg2 = np.array(seg1), np.array(seg2)
    assert exact(vi.do_segments_intersect(seg1, seg2)) == exact(oracle.do_segments_intersect(seg1, seg2))


def test_segment_unpacking_errors():
    with pytest.raises(ValueError, match="too many values to unpack"):
        vi.do_segments_intersect((1, 2, 3, 4, 5), (1, 2, 3, 4))
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 4, got 3\)"):
        vi.do_segments_intersect((1, 2, 3), (1, 2, 3, 4))


def crossing_sets(n_cross):
    horizontal = [(0, 10 * i, 100, 10 * i, 0) for i in range(1, 13)]
    vertical = [(50, 0, 50, 200, 0)] + [(200 + i, 0, 200 + i, 10, 0) for i in range(11)]
    return horizontal, vertical


@pytest.mark.parametrize("i1, i2", [
    ([], [12]), ([0, 1, 2], [12]), ([0, 1, 2, 3], [12]), (list(range(12)), [12]),
    (list(range(12)), list(range(13, 24))), ([10, 11], [12]), (list(range(8)) + [30], [12]),
])
def test_grid_intersection(i1, i2):
    horizontal, vertical = crossing_sets(0)
    segments = horizontal + vertical + [np.array([0, 0, 1, 1, 0])] * 10
    args = (i1, i2, segments)
    try:
        expected = oracle.check_grid_intersection(*args, 1, 2)
    except IndexError:
        with pytest.raises(IndexError):
            vi.check_grid_intersection(*args, 1, 2)
        return
    assert vi.check_grid_intersection(*args, 1, 2) is expected
    assert vi.check_grid_intersection(*args, 5000, 0) is expected


def stroke(thickness, horizontal=True):
    img = np.zeros((60, 80), np.uint8)
    if horizontal:
        img[30:30 + thickness, 5:75] = 255
    else:
        img[5:55, 40:40 + thickness] = 255
    return img


FINE = [
    (stroke(3), (10, 31, 70, 31)), (stroke(1), (10, 30, 70, 30)), (stroke(25), (10, 40, 70, 40)),
    (stroke(3), (10, 31, 19.9, 31)), (stroke(3), (10, 31, 20, 31)), (stroke(3), (10, 31, 69, 31)),
    (stroke(5, False), (42, 10, 42, 50)), (stroke(3), (-30, -20, -10, -5)), (stroke(3), (0, 31, 79, 31)),
    (np.pad(stroke(9), 0)[::-1], (10, 28.6, 70, 33.2)), (stroke(3), (np.int32(10), np.int32(31), 70, 31)),
]


@pytest.mark.parametrize("image, segment", FINE)
def test_fine_line(image, segment):
    assert exact(vi.check_is_fine_line(image, *segment)) == exact(oracle.check_is_fine_line(image, *segment))


SPACING = [
    ([(0, 100, 50, 100, 0), (0, 300, 50, 300, 0), (0, 200, 50, 200, 0)], 0, 500, 500),
    ([(0, 100, 50, 100, 0), (0, 300, 50, 300, 0)], 0, 500, 500),
    ([(0, 100, 50, 100, 0)] * 3, 0, 500, 500),
    ([(0, 100, 50, 101, 0), (0, 150, 50, 152, 0), (0, 260, 50, 259, 0), (0, 330, 5, 330, 0)], 179, 2000, 10),
    ([(0, 100, 50, 101, 0), (0, 150, 50, 152, 0), (0, 260, 50, 259, 0), (0, 330, 5, 330, 0)], 179, 2001, 10),
    ([(10.0, 0, 10.0, 50, 0), (20.5, 0, 21.5, 50, 0), (33.0, 0, 33.0, 50, 0)], 90, 100, 100),
    ([(10, 0, 60, 50, 0), (30, 0, 80, 50, 0), (55, 0, 105, 50, 0)], 45, 100, 100),
    ([(10, 0, 60, 50, 0), (30, 0, 80, 50, 0), (55, 0, 105, 50, 0)], -50, 100, 100),
    ([(10, 0, 60, 50, 0), (30, 0, 80, 50, 0), (55, 0, 105, 50, 0)], 44.9, 100, 100),
    (np.array([(0, 100, 50, 100, 0), (0, 190, 50, 190, 0), (0, 300, 50, 300, 0)]), np.float64(1.5), 100, 100),
]


@pytest.mark.parametrize("segments, angle, h, w", SPACING)
def test_line_spacing(segments, angle, h, w):
    assert exact(vi.check_regular_line_spacing(segments, angle, h, w)) == exact(
        oracle.check_regular_line_spacing(segments, angle, h, w))


@pytest.mark.parametrize("points, expected", [
    ([], 0.0), ([(1, 2)], 0.0), (np.array([(0, 0), (3, 4), (6, 8)]), 0.0), (((0, 0), (3, 4)), 0.0),
    ([(0, 0), (3, 4), (6, 8)], 0.9), ([0, 20, 40], 0.7), ([0, 5, 45], 0.5), ([0, 3, 30], 0.5),
    ([0, 30], 0.3), ([0, 50], 0.1), ([np.array([0, 0]), np.array([30, 40])], 0.1), ([0, 2, 30, 32], None),
    ([[0, 0], [0, 9], [0, 30]], None), ([0.0, float("nan")], 0.1),
])
def test_connection_ratio(points, expected):
    ours = vi.calculate_connection_ratio(points)
    assert type(ours) is float and ours == oracle.calculate_connection_ratio(points)
    if expected is not None:
        assert ours == expected


def test_pre_pass_hands_over_to_the_simple_check(tmp_path, capsys):
    path = str(tmp_path / "page.png")
    cv2.imwrite(path, V11_IMAGES["text_page"]())
    ours = vi.check_if_heavy_text(path)
    ref, _ = run_ref(oracle.is_heavy_text_image_simple, path)
    assert exact(ours) == exact(ref) and ours[0] is True
