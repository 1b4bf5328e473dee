"""The table-aware text lines against the restatement in table_lines_oracle
(NumPy, scikit-learn's DBSCAN): merges with their identities and in-place
sorts, histogram and clustering detection, the method choice, the verdicts."""
import math
import warnings

import numpy as np
import pytest

from fixtures_image import *
import table_lines_oracle as ref
from textlines_oracle import page_centres


def same(mine, theirs, path="r"):
    """Records equal key by key in order, values of the same kind; floats
    from a least-squares fit within 1e-9; members compared recursively."""
    if isinstance(theirs, list):
        assert isinstance(mine, list) and len(mine) == len(theirs), path
        for i, (m, t) in enumerate(zip(mine, theirs)):
            same(m, t, f"{path}[{i}]")
        return
    if isinstance(theirs, dict):
        assert isinstance(mine, dict) and list(mine) == list(theirs), (path, list(mine), list(theirs))
        for key in theirs:
            same(mine[key], theirs[key], f"{path}.{key}")
        return
    assert type(mine) is type(theirs), (path, mine, theirs)
    if isinstance(theirs, (float, np.floating)) and math.isnan(theirs):
        assert math.isnan(mine), path
    elif path.endswith(".angle"):
        assert mine == pytest.approx(theirs, rel=1e-9, abs=1e-9), (path, mine, theirs)
    else:
        assert mine == theirs, (path, mine, theirs)


def rec(pos, count, start=None, end=None, ratio=None, angle=None, density=None, axis="h"):
    keys = ("y_position", "x_start", "x_end", "length_ratio") if axis == "h" else \
        ("x_position", "y_start", "y_end", "height_ratio")
    r = {keys[0]: pos, "point_count": count}
    for key, value in zip(keys[1:], (start, end, ratio)):
        if value is not None:
            r[key] = value
    if angle is not None:
        r["angle"] = angle
    if density is not None:
        r["density"] = density
    return r


GROUPS = [
    [rec(100, 10, 0, 100, 0.5, 0.0, 1.0), rec(104, 30, 50, 300, 0.9, 4.0, 2.0)],
    [rec(10, 3, 100, 300, 0.0004), rec(12, 1)],
    [rec(10, 0, 5, 6, 0.0, 7.0), rec(11, 0)],
    [rec(5, 2, axis="v"), rec(6, 4, 1, 9, float("nan"), axis="v")],
    [rec(5, 2, 10, 10, 0.5), rec(6, 4, 1, 9, 0.2)],
]


@pytest.mark.parametrize("group", GROUPS)
def test_merge_line_group(vexto_image, group):
    horizontal = "y_position" in group[0]
    mine = vexto_image.merge_line_group(list(group), horizontal)
    same(mine, ref.merge_line_group(list(group), horizontal))
    assert all(a is b for a, b in zip(mine["original_lines"], group))
    assert vexto_image.merge_line_group([], True) is None


@pytest.mark.parametrize("first_ratio, merged", [(0.5, 400.0), (0.0004, 200000.0), (0.001, 200000.0)])
def test_merged_ratio_is_the_extent_over_the_first_ratio(vexto_image, first_ratio, merged):
    # The merged extent (100 to 300) over the first member's ratio, never
    # below 0.001.
    got = vexto_image.merge_line_group([rec(100, 10, 100, 200, first_ratio), rec(104, 30, 150, 300, 0.9)], True)
    assert got["length_ratio"] == merged and got["angle"] == 0 and got["point_count"] == 40


@pytest.mark.parametrize("positions,counts", [
    ([100, 105, 112, 125], None), ([10, 20], None), ([10, 19.99], None), ([125, 112, 105, 100], None),
    ([100, 116, 117], [2, 2, 100]), ([100, 112, 124], [10, 10, 10]), ([0, 18], [20, 20]), ([0, 18], [10, 10]),
    ([3, 1, 2, 50, 51, 49.5, 200], [5, 40, 3, 7, 2, 1, 9]),
])
@pytest.mark.parametrize("axis", ["h", "v"])
def test_merge_passes(vexto_image, positions, counts, axis):
    counts = counts or [5] * len(positions)
    make = lambda: [rec(p, c, 10 * i, 10 * i + 40, 0.3, float(i), 0.5, axis=axis)
                    for i, (p, c) in enumerate(zip(positions, counts))]
    horizontal = axis == "h"
    for is_table in (False, True):
        mine_in, theirs_in = make(), make()
        mine = vexto_image.merge_overlapping_detections(mine_in, horizontal, is_table)
        same(mine, ref.merge_overlapping_detections(theirs_in, horizontal, is_table))
        same(mine_in, theirs_in)  # sorted in place
    mine_in, theirs_in = make(), make()
    kwargs = {} if horizontal else {"axis": "x"}
    mine = vexto_image.merge_close_lines_improved(mine_in, **kwargs)
    same(mine, ref.merge_close_lines_improved(theirs_in, **kwargs))
    same(mine_in, theirs_in)
    unmerged = [line for line in mine if "original_lines" not in line]
    assert all(any(line is original for original in mine_in) for line in unmerged)


def test_short_lists_come_back_themselves(vexto_image):
    for lines in ([], [rec(3, 1)]):
        assert vexto_image.merge_overlapping_detections(lines, True, False) is lines
        assert vexto_image.merge_close_lines_improved(lines) is lines


def rows_of(seed, rows=8, per_row=25, spread=2.0, table=False):
    return page_centres(seed, rows=rows, per_row=per_row, jitter=int(spread))


CENTRE_SETS = {
    "four": np.array([(1, 1), (5, 2), (9, 3), (13, 4)]),
    "five": np.array([(1, 1), (5, 2), (9, 3), (13, 4), (20, 1)]),
    "slope": np.array([(10, 100), (20, 110), (30, 120), (400, 300), (410, 301), (420, 300)]),
    "one_row": np.array([(x, 50) for x in range(0, 200, 7)]),
    "one_column": np.array([(100, y) for y in range(0, 300, 9)]),
    "page": rows_of(1),
    "page_small": rows_of(2, rows=3, per_row=6),
    "page_floats": rows_of(3).astype(np.float64) + 0.25,
    "dense": rows_of(4, rows=40, per_row=60),
}


@pytest.mark.parametrize("name", CENTRE_SETS)
@pytest.mark.parametrize("is_table", [False, True])
@pytest.mark.parametrize("horizontal", [True, False])
def test_detection_equals_the_reference(vexto_image, name, is_table, horizontal):
    centers = CENTRE_SETS[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # 0/0 ratios of a shared coordinate
        same(vexto_image.detect_text_lines_with_table_awareness(centers, (500, 500), is_table, horizontal),
             ref.detect_with_histogram(centers, (500, 500), is_table, horizontal))
        same(vexto_image.detect_text_lines_with_table_awareness(centers, None, is_table, horizontal, n_bins=7),
             ref.detect_with_histogram(centers, None, is_table, horizontal))
        if len(centers) > 1:
            same(vexto_image.detect_text_lines_by_clustering(centers, horizontal, is_table),
                 ref.detect_with_clustering(centers, horizontal, is_table))
        same(vexto_image.detect_text_lines_enhanced(centers, (500, 500), is_table, horizontal),
             ref.detect_enhanced(centers, (500, 500), is_table, horizontal))


def random_centres(seed, dtype):
    """Rows of jittered centres at one-decimal positions: float32 copies
    meet bin edges that float64 ones do not."""
    rng = np.random.default_rng(seed)
    rows = rng.uniform(0, 400, int(rng.integers(3, 12)))
    points = [(rng.uniform(0, 500), r + rng.normal(0, 2)) for r in rows for _ in range(int(rng.integers(2, 12)))]
    return np.round(np.array(points), 1).astype(dtype)


@pytest.mark.parametrize("seed", range(42))
def test_random_histogram_detection_follows_numpy_types(vexto_image, seed):
    for dtype in (np.float32, np.float64):
        centers = random_centres(seed, dtype)
        if seed == 40:
            centers = rows_of(5).astype(dtype) + dtype(0.3)
        elif seed == 41:
            centers = (rows_of(6) / 3).astype(dtype)
        for is_table in (False, True):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                same(vexto_image.detect_text_lines_with_table_awareness(centers, None, is_table, True),
                     ref.detect_with_histogram(centers, None, is_table, True))


@pytest.mark.parametrize("values,is_table", [
    ([100, 115, 130, 400, 402], True), ([0, 15, 200, 215.5, 300], True), ([0, 19, 100, 300, 301, 302], False),
    ([5, 1, 9, 30, 31, 29, 60, 100, 101, 45, 46], False), (list(range(0, 200, 13)) + [500, 516, 532], True),
    ([3] * 5 + [4] * 3 + [50], False),
])
def test_clusters_equal_scikit_learn(vexto_image, values, is_table):
    centers = np.array([(7 * i % 11, v) for i, v in enumerate(values)], dtype=np.float64)
    same(vexto_image.detect_text_lines_by_clustering(centers, True, is_table),
         ref.detect_with_clustering(centers, True, is_table))


def random_clusters(seed):
    rng = np.random.default_rng(seed)
    c = np.concatenate([rng.normal(m, 6, int(rng.integers(1, 9))) for m in rng.uniform(0, 600, 25)])
    return np.column_stack([rng.integers(0, 300, len(c)), np.round(c, 1)])


@pytest.mark.parametrize("seed", range(6))
def test_random_clusters_equal_scikit_learn(vexto_image, seed):
    centers = random_clusters(seed)
    for is_table in (False, True):
        same(vexto_image.detect_text_lines_by_clustering(centers, True, is_table),
             ref.detect_with_clustering(centers, True, is_table))


def lines_of(counts, positions=None, axis="h"):
    positions = positions or [100 * i for i in range(len(counts))]
    return [rec(p, c, axis=axis) for p, c in zip(positions, counts)]


JUDGEMENTS = [
    # table images
    (lines_of([10, 10]), lines_of([3, 3], axis="v"), 0, 0, True, 30),
    (lines_of([10, 10]), lines_of([3, 3], axis="v"), 0, 0, True, 29),
    (lines_of([7, 7, 7]), lines_of([3, 3, 3], axis="v"), 0, 0, True, 100),
    (lines_of([6, 6, 6, 6]), lines_of([3], axis="v"), 0, 0, True, 0),
    (lines_of([3, 4]), lines_of([4, 4, 5], axis="v"), 0, 0, True, 0),
    (lines_of([2]), lines_of([5, 6, 7], axis="v"), 0, 0, True, 0),
    (lines_of([9, 9, 9]), lines_of([4, 4, 4], axis="v"), 0, 0, True, 0),
    (lines_of([8, 9]), lines_of([9, 9], axis="v"), 0, 0, True, 40),
    ([], [], 0, 0, True, 0),
    # other images
    (lines_of([5]), lines_of([9], axis="v"), 100, 100, False, 0),
    (lines_of([5, 5, 5], [0, 150, 300]), lines_of([5, 5, 5], [0, 5, 10], axis="v"), 1000, 100, False, 0),
    (lines_of([6] * 5, [0, 50, 100, 150, 200]), [], 1000, 100, False, 0),
    (lines_of([6] * 5, [0, 100, 200, 300, 700]), [], 1000, 100, False, 0),
    (lines_of([6] * 4, [0, 150, 300, 450]), [], 1000, 100, False, 0),
    (lines_of([6] * 3), lines_of([6] * 4, [0, 100, 200, 456.7], axis="v"), 0, 1000, False, 0),
    (lines_of([6] * 2), lines_of([6] * 4, [0, 100, 200, 456.7], axis="v"), 0, 1000, False, 0),
    ([], lines_of([6] * 5, [0, 50, 100, 150, 250], axis="v"), 0, 1000, False, 0),
    (lines_of([15, 15], [0, 250]), [], 1000, 100, False, 0),
    (lines_of([15, 14], [0, 250]), [], 1000, 100, False, 0),
    (lines_of([6] * 6), [], 0, 0, False, 0),
    ([], lines_of([20, 20], [10, 300], axis="v"), 0, 1000, False, 0),
    (lines_of([4, 4, 5]), lines_of([5, 2], axis="v"), 500, 500, False, 0),
]


@pytest.mark.parametrize("case", range(len(JUDGEMENTS)))
def test_judgements_equal_the_reference(vexto_image, capsys, case):
    args = JUDGEMENTS[case]
    for debug in (False, True):
        mine = vexto_image.judge_with_table_awareness(*args, debug)
        mine_out = capsys.readouterr().out
        theirs = ref.judge(*args, debug)
        assert mine == theirs and [type(v) for v in mine] == [type(v) for v in theirs]
        assert mine_out == capsys.readouterr().out


def test_judgement_texts(vexto_image):
    assert vexto_image.judge_with_table_awareness(lines_of([10, 10]), lines_of([3, 3], axis="v"), 0, 0, True, 30) \
        == (True, 0.65, "表格内文字(2行,每行10点)")
    h = lines_of([6] * 4, [0, 150, 300, 450])
    assert vexto_image.judge_with_table_awareness(h, [], 1000, 100, False, 0) == (True, 0.6, "水平文本行(4行,覆盖45.0%)")
