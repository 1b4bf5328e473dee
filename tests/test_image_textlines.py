"""The text-line detectors against a NumPy restatement: records with the same
keys in the same order, the same value types and values, the same pictures."""
import inspect

import cv2
import numpy as np
import pytest

from fixtures_image import *
from textlines_oracle import Reference, page_centres


def detectors(vexto_image, axis, **settings):
    if axis == "h":
        names = {"extent": "min_line_length", "tolerance": "y_tolerance"}
        cls = vexto_image.HorizontalTextLineDetector
    else:
        names = {"extent": "min_line_height", "tolerance": "x_tolerance"}
        cls = vexto_image.VerticalTextLineDetector
    ours = cls(**{names.get(k, k): v for k, v in settings.items()})
    ref = Reference(axis, **{("min_extent" if k == "extent" else k): v for k, v in settings.items()})
    return ours, ref


def assert_same_value(mine, theirs, key):
    assert type(mine) is type(theirs), (key, mine, theirs)
    if isinstance(theirs, np.ndarray):
        assert mine.dtype == theirs.dtype and np.array_equal(mine, theirs), key
    else:
        assert mine == theirs, (key, mine, theirs)


def canonical(points, along):
    """Merged points are ordered along the line; rows with equal running
    coordinates have no defined order."""
    return points[np.lexsort((points[:, 1 - along], points[:, along]))]


def assert_same_records(mine, theirs, along=0):
    assert isinstance(mine, list) and len(mine) == len(theirs)
    for m, t in zip(mine, theirs):
        assert list(m) == list(t)
        for key in t:
            if key == "points" and "merged" in t:
                assert np.all(np.diff(m[key][:, along]) >= 0)
                assert_same_value(canonical(m[key], along), canonical(t[key], along), key)
            else:
                assert_same_value(m[key], t[key], key)


def row(y, xs):
    return [(x, y) for x in xs]


POINT_SETS = {
    "empty": [],
    "one_point": [(5, 5)],
    "seven_points": row(10, range(0, 70, 10)),
    "one_column_many": [(7, y) for y in range(0, 40, 2)],
    "eight_on_a_row": row(50, [0, 20, 45, 70, 90, 110, 130, 150]),
    "three_neighbouring_rows": [(x * 10, 100 + x % 3) for x in range(8)],
    "gap_30_short": row(10, [0, 2, 4, 6, 8, 10, 12, 42]) + [(0, 300), (210, 300)],
    "gap_25_short": row(10, [0, 2, 4, 6, 8, 10, 12, 37]) + [(0, 300), (185, 300)],
    "floats": [(x * 3.5, 10.9 + (x % 4) * 0.3) for x in range(20)] + [(x * 2.25, 40.2) for x in range(12)],
    "seeds_chain": row(100, range(0, 200, 10)) + row(104, range(5, 200, 10)) + row(108, range(0, 100, 9)),
    "seed_anchor": row(10, range(0, 160, 10)) + row(6, range(3, 100, 12)) + row(14, range(1, 120, 11)),
    "float32": np.array([(x * 1.5, 20 + (x % 2)) for x in range(30)], dtype=np.float32),
    "int32_list": np.array(row(10, range(0, 100, 5)) + row(40, range(0, 300, 20)), dtype=np.int32),
}


@pytest.mark.parametrize("axis", ["h", "v"])
@pytest.mark.parametrize("name", list(POINT_SETS) + ["page1", "page2", "page3"])
def test_detection_and_extraction_equal_the_reference(vexto_image, capsys, axis, name):
    if name.startswith("page"):
        points = page_centres(int(name[-1]))
    else:
        points = POINT_SETS[name]
    if axis == "v" and len(points):
        points = np.array(points)[:, ::-1].copy()
    ours, ref = detectors(vexto_image, axis)
    detect = ours.detect_horizontal_lines if axis == "h" else ours.detect_vertical_lines
    along = 0 if axis == "h" else 1
    assert_same_records(detect(points), ref.detect(points), along)
    mine = ours.extract_text_lines(points)
    mine_out = capsys.readouterr().out
    assert_same_records(mine, ref.extract(points), along)
    assert mine_out == capsys.readouterr().out


@pytest.mark.parametrize("settings", [
    dict(tolerance=0), dict(tolerance=1.5), dict(min_line_points=3, distance_threshold=1),
    dict(extent=0.05, min_line_points=4), dict(tolerance=-1),
])
def test_settings_change_detection_as_the_reference(vexto_image, settings):
    points = page_centres(7, rows=12, per_row=30)
    for axis in "hv":
        ours, ref = detectors(vexto_image, axis, **settings)
        detect = ours.detect_horizontal_lines if axis == "h" else ours.detect_vertical_lines
        assert_same_records(detect(points), ref.detect(points), 0 if axis == "h" else 1)


def test_empty_band_without_a_point_floor_fails_as_numpy_does(vexto_image):
    ours, _ = detectors(vexto_image, "h", min_line_points=0, tolerance=0.5)
    with pytest.raises(IndexError, match="index 0 is out of bounds for axis 0 with size 0"):
        ours.detect_horizontal_lines([(0, 1.9), (5, 1.9)])


def test_classes_and_settings(vexto_image):
    H, V = vexto_image.HorizontalTextLineDetector, vexto_image.VerticalTextLineDetector
    assert H.__mro__ == (H, object) and V.__mro__ == (V, object)
    assert vars(H()) == {"distance_threshold": 5, "min_line_points": 8, "min_line_length": 0.3, "y_tolerance": 3}
    assert vars(V(1, 2, 0.5, x_tolerance="x")) == {"distance_threshold": 1, "min_line_points": 2,
                                                    "min_line_height": 0.5, "x_tolerance": "x"}
    assert vars(H(y_tolerance=1))["y_tolerance"] == 1
    assert [n for n in vars(H) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "detect_horizontal_lines", "merge_lines_by_y", "extend_to_full_width", "extract_text_lines",
        "visualize_with_opencv"]
    assert H.merge_lines_by_y.__doc__ == "合并Y坐标接近的线条" and V.__doc__.startswith("纯垂直文本行检测器")
    assert list(inspect.signature(V.__init__).parameters) == ["self", "distance_threshold", "min_line_points",
                                                              "min_line_height", "x_tolerance"]
    assert vexto_image.HorizontalTextLineDetector.__module__ == "vexto_image"


def record(pos, start, end, n, ratio=0.5, continuous=True, gap=3, axis="h"):
    pts = np.array([(start + k, pos) for k in range(n)], dtype=np.int64)
    if axis == "v":
        pts = pts[:, ::-1].copy()
        return {"x_position": pos, "y_start": start, "y_end": end, "points": pts, "height": end - start,
                "height_ratio": ratio, "point_count": n, "is_continuous": continuous, "max_gap": gap}
    return {"y_position": pos, "x_start": start, "x_end": end, "points": pts, "length": end - start,
            "length_ratio": ratio, "point_count": n, "is_continuous": continuous, "max_gap": gap}


@pytest.mark.parametrize("axis", ["h", "v"])
@pytest.mark.parametrize("positions", [[100, 105, 96], [100, 104, 108], [10, 6, 14], [1, 50, 3, 49, 52]])
def test_merging_equals_the_reference_and_keeps_identities(vexto_image, axis, positions):
    ours, ref = detectors(vexto_image, axis)
    merge = ours.merge_lines_by_y if axis == "h" else ours.merge_lines_by_x
    lines = [record(p, 10 * i, 10 * i + 30, 3 + i, ratio=0.4 + 0.1 * i, continuous=i == 1, gap=i, axis=axis)
             for i, p in enumerate(positions)]
    mine, theirs = merge(lines), ref.merge(lines)
    assert_same_records(mine, theirs, 0 if axis == "h" else 1)
    for m, t in zip(mine, theirs):
        assert (m is t) == ("merged" not in t)


def test_merging_short_lists_returns_them(vexto_image):
    ours, _ = detectors(vexto_image, "h")
    for lines in ([], [record(1, 0, 5, 2)]):
        assert ours.merge_lines_by_y(lines) is lines
    two = [record(1, 0, 5, 2), record(9, 0, 5, 2)]
    assert ours.merge_lines_by_y(two, y_threshold=8)[0]["merged"] is True


def test_extension_edits_in_place(vexto_image):
    ours, _ = detectors(vexto_image, "h")
    lines = [record(1, 10, 500, 2), record(2, 10, 480, 2), record(3, 40, 500, 2)]
    assert ours.extend_to_full_width(lines, 10, 500) is lines
    assert [(l["x_start_extended"], l["x_end_extended"], l["is_extended"]) for l in lines] == [
        (10, 500, False), (10, 500, True), (10, 500, True)]
    assert list(lines[0])[-3:] == ["x_start_extended", "x_end_extended", "is_extended"]


@pytest.mark.parametrize("axis", ["h", "v"])
@pytest.mark.parametrize("name", ["page4", "one_point", "eight_on_a_row", "floats", "seven_rows"])
def test_pictures_equal_the_reference(vexto_image, tmp_path, capsys, axis, name):
    if name == "page4":
        points = page_centres(4, rows=10, per_row=25)
    elif name == "seven_rows":  # colours repeat after six lines
        points = np.array([(x * 9, 30 + 40 * r) for r in range(7) for x in range(10 + r)])
    else:
        points = POINT_SETS[name]
    if axis == "v":
        points = np.array(points)[:, ::-1].copy()
    ours, ref = detectors(vexto_image, axis)
    mine_path, ref_path = str(tmp_path / "mine.png"), str(tmp_path / "ref.png")
    ours.extract_text_lines(points, visualize=True, save_path=mine_path)
    ref.extract(points, visualize=True, save_path=ref_path)
    out = capsys.readouterr().out
    assert out.count("可视化已保存到: ") == 2
    assert np.array_equal(cv2.imread(mine_path), cv2.imread(ref_path))


def test_drawing_only_when_asked(vexto_image, tmp_path, capsys):
    ours, _ = detectors(vexto_image, "h")
    points = POINT_SETS["eight_on_a_row"]
    for visualize, path in ((True, None), (True, ""), (False, str(tmp_path / "x.png"))):
        ours.extract_text_lines(points, visualize=visualize, save_path=path)
    assert not list(tmp_path.iterdir()) and "可视化" not in capsys.readouterr().out
    assert ours.extract_text_lines([], visualize=True, save_path=str(tmp_path / "x.png")) == []
    assert capsys.readouterr().out == "" and not list(tmp_path.iterdir())


def test_failed_write_prints_no_confirmation(vexto_image, tmp_path, capsys):
    ours, _ = detectors(vexto_image, "v")
    points = POINT_SETS["eight_on_a_row"]
    lines = ours.extract_text_lines(points)
    capsys.readouterr()
    # Mended: a write that OpenCV reports as failed is not confirmed.
    assert ours.visualize_with_opencv(points, lines, str(tmp_path / "missing" / "x.png")) is None
    assert capsys.readouterr().out == ""
    with pytest.raises(cv2.error, match="could not find a writer"):
        ours.visualize_with_opencv(points, lines, str(tmp_path / "x.unknown"))
    with pytest.raises(ValueError, match="zero-size array"):
        ours.visualize_with_opencv(np.zeros((0, 2)), lines, str(tmp_path / "x.png"))
    with pytest.raises(IndexError):
        ours.visualize_with_opencv([], lines, str(tmp_path / "x.png"))
