"""Shape extraction, matching, set relationships and signatures of the
shape-set comparison against their restatement over cv2, NumPy and SciPy."""
import hashlib
import math

import cv2
import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment as scipy_lsap

from fixtures_image_shapes import *  # noqa: F401,F403
from fixtures_image_shapes import A_SET, B_SET, C_SET, CIRCLE, RING, SQUARE, TRIANGLE, draw_shapes
import image_oracle_shapes as oracle
import vexto_image as vi


def same_shapes(ours, theirs):
    assert len(ours) == len(theirs)
    for o, t in zip(ours, theirs):
        assert list(o) == ["contour", "area", "features", "index"]
        assert o["index"] == t["index"] and o["area"] == t["area"]
        assert o["contour"].dtype == np.int32 and np.array_equal(o["contour"], t["contour"])
        assert o["features"].dtype == np.float64 and o["features"].shape == (26,)
        np.testing.assert_allclose(o["features"], t["features"], rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("shapes, preprocess", [
    (A_SET, True), (A_SET, False), (B_SET, True), (C_SET, True), (C_SET, False),
    ([(SQUARE, 100, 100, 60), (CIRCLE, 100, 100, 20)], True),
])
def test_extraction_equals_the_restatement(tmp_path, shapes, preprocess):
    path = draw_shapes(tmp_path / "s.png", shapes)
    same_shapes(vi.ShapeSetMatcher().extract_all_contours(path, preprocess), oracle.extract_all_contours(path, preprocess))


def test_square_measures_and_area_limit(tmp_path):
    img = np.full((100, 100, 3), 255, np.uint8)
    img[40:60, 40:60] = 0
    cv2.imwrite(str(tmp_path / "sq.png"), img)
    (record,) = vi.ShapeSetMatcher().extract_all_contours(str(tmp_path / "sq.png"), False)
    assert record["index"] == 0 and len(record["contour"]) == 76 and record["area"] == 361.0
    f = record["features"]
    assert f[23] == pytest.approx(math.pi / 4) and f[24] == pytest.approx(0.9025) and abs(f[25] - 1) < 1e-10
    for side, count in [(11, 0), (12, 1)]:
        img = np.full((100, 100, 3), 255, np.uint8)
        img[30:30 + side, 30:30 + side] = 0
        cv2.imwrite(str(tmp_path / "s.png"), img)
        assert len(vi.ShapeSetMatcher().extract_all_contours(str(tmp_path / "s.png"), False)) == count


def test_ring_gives_outer_then_inner_and_blank_gives_nothing(tmp_path):
    ring = vi.ShapeSetMatcher().extract_all_contours(draw_shapes(tmp_path / "r.png", [(RING, 100, 100, 50)]), False)
    assert len(ring) == 2 and ring[0]["area"] > ring[1]["area"]
    assert vi.ShapeSetMatcher().extract_all_contours(draw_shapes(tmp_path / "w.png", []), False) == []


def test_unreadable_image(tmp_path):
    missing = str(tmp_path / "none.png")
    with pytest.raises(ValueError, match="^无法读取图像: " + missing + "$"):
        vi.ShapeSetMatcher().extract_all_contours(missing)


def test_fourier_descriptor_counts_and_degenerate_contours():
    m = vi.ShapeSetMatcher()
    square = np.array([[[0, 0]], [[10, 0]], [[10, 10]], [[0, 10]]], np.int32)
    np.testing.assert_allclose(m.fourier_descriptors(square), oracle.fourier_descriptors(square), rtol=1e-9)
    assert len(m.fourier_descriptors(square, n_descriptors=300)) == 255
    assert not m.fourier_descriptors(np.array([[[5, 5]]], np.int32)).any()
    with pytest.raises(IndexError):
        m.fourier_descriptors(square, 0)
    assert m.compute_shape_features(square)[22] == 1  # fewer than 5 points: no ellipse


@pytest.mark.parametrize("f1, f2, expected", [
    ([1, 2, 3], [1, 2, 3], 1.0), ([1, 0], [0, 1], 0.5), ([1, 2], [-1, -2], 0.0), ([0, 0], [0, 0], 0.0),
])
def test_similarity(f1, f2, expected):
    assert vi.ShapeSetMatcher().compute_similarity(np.array(f1, float), np.array(f2, float)) == pytest.approx(expected)


def test_feature_vectors_of_different_lengths():
    m = vi.ShapeSetMatcher()
    with pytest.raises(ValueError, match="not aligned"):
        m.compute_similarity(np.ones(26), np.ones(25))
    with pytest.raises(ValueError, match="not aligned"):
        m.match_shapes_between_images(records([[1, 0, 0]]), records([[1, 0]]))
    with pytest.raises(KeyError):
        m.match_shapes_between_images([{"area": 1.0}], records([[1, 0]]))


def records(features, areas=None):
    return [{"contour": None, "area": float(areas[i] if areas else 100 + i), "features": np.array(f, float), "index": i}
            for i, f in enumerate(features)]


def test_matching_keeps_the_above_threshold_part_of_one_assignment():
    m = vi.ShapeSetMatcher()
    assert m.match_shapes_between_images([], records([[1, 0]])) == []
    # cos 0.8 gives similarity 0.9, cos 0.4 gives 0.7
    a = records([[1, 0], [0.4, math.sqrt(1 - 0.16)], [-1, 0]])
    b = records([[0.8, 0.6], [0, 1]])
    got = m.match_shapes_between_images(a, b)
    want = oracle.match_shapes(a, b, 0.85)
    assert [(x["index_a"], x["index_b"]) for x in got] == [(x["index_a"], x["index_b"]) for x in want]
    assert list(got[0]) == ["index_a", "index_b", "similarity", "area_a", "area_b"]
    # a similarity exactly at the threshold is a match
    m.threshold = m.compute_similarity(a[0]["features"], b[0]["features"])
    assert any(x["index_a"] == 0 for x in m.match_shapes_between_images(a, b))


def test_matching_calls_a_subclass_similarity():
    class Everything(vi.ShapeSetMatcher):
        def compute_similarity(self, f1, f2):
            return 1.0
    got = Everything().match_shapes_between_images(records([[1, 0], [0, 1]]), records([[5, 5]]))
    assert len(got) == 1 and got[0]["similarity"] == 1.0


def test_equal_similarities_keep_index_order():
    f = [[1, 0]] * 3
    got = vi.ShapeSetMatcher().match_shapes_between_images(records(f), records(f))
    assert [x["index_a"] for x in got] == [0, 1, 2]


def match_list(pairs):
    return [{"index_a": i, "index_b": j, "similarity": s} for i, j, s in pairs]


@pytest.mark.parametrize("pairs, n_a, n_b, expected", [
    ([], 0, 0, ("identical", {"description": "两张图片包含完全相同的形状集合", "matched_count": 0})),
    ([], 0, 3, ("a_contained_in_b", {"description": "图片A的所有0个形状都在图片B中，B有额外3个形状",
                                     "contained_count": 0, "extra_in_b": 3})),
    ([], 2, 0, ("b_contained_in_a", {"description": "图片B的所有0个形状都在图片A中，A有额外2个形状",
                                     "contained_count": 0, "extra_in_a": 2})),
    ([], 2, 3, ("disjoint", {"description": "两张图片没有共同形状", "shapes_in_a": 2, "shapes_in_b": 3})),
    ([(i, i, 0.9) for i in range(4)], 4, 4, ("identical", {"description": "两张图片包含完全相同的形状集合",
                                                           "matched_count": 4})),
    ([(0, 1, 0.9), (2, 0, 0.95)], 3, 4, ("partial_overlap", {"description": "两张图片有2个共同形状，但互不包含",
                                                             "common_count": 2, "unique_in_a": 1, "unique_in_b": 2})),
    ([(0, 0, 0.9), (1, 1, 0.9), (3, 2, 0.9)], 5, 3, ("b_contained_in_a", {
        "description": "图片B的所有3个形状都在图片A中，A有额外2个形状", "contained_count": 3, "extra_in_a": 2})),
])
def test_relationships(pairs, n_a, n_b, expected):
    kind, details = vi.ShapeSetMatcher().check_containment_relationship(match_list(pairs), [None] * n_a, [None] * n_b)
    assert kind == expected[0]
    avg = details.pop("avg_similarity", "absent")
    assert details == expected[1] and list(details) == list(expected[1])
    if kind == "disjoint":
        assert avg == "absent"
    elif pairs:
        assert avg == pytest.approx(np.mean([p[2] for p in pairs]))
    else:
        assert math.isnan(avg)


@pytest.mark.parametrize("shape", [(5, 5), (4, 9), (9, 4), (30, 30), (1, 7), (60, 20)])
def test_assignment_equals_scipy(shape):
    rng = np.random.default_rng(shape[0] * 100 + shape[1])
    for cost in (rng.random(shape), rng.integers(0, 4, shape).astype(float)):
        rows, cols = vi.linear_sum_assignment(cost)
        e_rows, e_cols = scipy_lsap(cost)
        assert rows.dtype == np.int64 and list(rows) == list(e_rows)
        assert cost[rows, cols].sum() == pytest.approx(cost[e_rows, e_cols].sum(), abs=1e-9)
        assert len(set(cols)) == len(cols)


@pytest.mark.parametrize("cost, message", [
    (np.zeros(3), "expected a matrix"), ([[np.nan, 1], [1, 1]], "invalid numeric entries"),
    ([[-np.inf, 1], [1, 1]], "invalid numeric entries"), ([[np.inf, np.inf], [1, np.inf]], "infeasible"),
    ([["a"]], "could not convert string to float"),
])
def test_assignment_errors(cost, message):
    with pytest.raises(ValueError, match=message):
        vi.linear_sum_assignment(cost)
    with pytest.raises(ValueError):
        scipy_lsap(cost)


def test_analyze_reports_and_returns(tmp_path, capsys):
    a = draw_shapes(tmp_path / "a.png", A_SET)
    b = draw_shapes(tmp_path / "b.png", B_SET)
    result = vi.ShapeSetMatcher(0.85).analyze(a, b, visualize=False)
    assert list(result) == ["shapes_a", "shapes_b", "matches", "relationship"]
    kind, details = result["relationship"]
    want_kind, want_details = oracle.relationship(oracle.match_shapes(oracle.extract_all_contours(a),
                                                                      oracle.extract_all_contours(b), 0.85),
                                                  result["shapes_a"], result["shapes_b"])
    assert kind == want_kind and details["description"] == want_details["description"]
    lines = capsys.readouterr().out.split("\n")
    assert lines[:4] == ["正在分析图片...", f"图片A: {a}", f"图片B: {b}", "-" * 50]
    assert lines[4:6] == ["图片A提取到 3 个形状", "图片B提取到 4 个形状"]
    assert lines[-5:] == ["=" * 50, "结论: " + kind, details["description"], "=" * 50, ""]


def test_analyze_without_shapes(tmp_path, capsys):
    blank = draw_shapes(tmp_path / "w.png", [])
    result = vi.ShapeSetMatcher().analyze(blank, blank)  # nothing to show
    assert result["relationship"][0] == "identical"
    out = capsys.readouterr().out
    assert "找到 0 个匹配的形状对" in out and "平均相似度" not in out


def test_signature_of_an_image(tmp_path, capsys):
    path = draw_shapes(tmp_path / "a.png", A_SET)
    c = vi.FastDirectoryComparator()
    sig = c.extract_image_signature(path)
    want = oracle.signature(path)
    assert list(sig) == ["num_shapes", "mean_feature", "std_feature", "areas", "areas_hash", "shapes"]
    assert sig["num_shapes"] == 3 and sig["areas"] == want["areas"]
    assert sig["areas_hash"] == hashlib.md5(str(sig["areas"]).encode()).hexdigest()[:8] == want["areas_hash"]
    np.testing.assert_allclose(sig["mean_feature"], want["mean_feature"], rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(sig["std_feature"], want["std_feature"], rtol=1e-7, atol=1e-12)
    assert sig["areas"] == [s["area"] for s in reversed(sig["shapes"])]
    one = c.extract_image_signature(draw_shapes(tmp_path / "one.png", [(CIRCLE, 50, 50, 20)]))
    assert not one["std_feature"].any() and np.array_equal(one["mean_feature"], one["shapes"][0]["features"])
    assert c.extract_image_signature(draw_shapes(tmp_path / "w.png", [])) is None
    assert capsys.readouterr().out == ""
    missing = str(tmp_path / "x.png")
    assert c.extract_image_signature(missing) is None
    assert capsys.readouterr().out == f"提取签名失败 {missing}: 无法读取图像: {missing}\n"


def test_comparator_construction():
    own = vi.ShapeSetMatcher(0.9)
    c = vi.FastDirectoryComparator(own, 0.5)
    assert c.matcher is own and c.threshold == 0.5 and c.matcher.threshold == 0.9
    assert vi.FastDirectoryComparator().matcher.threshold == 0.75
    assert vi.FastDirectoryComparator.__doc__ == "快速目录对比器，避免两两对比"
    assert vi.FastDirectoryComparator.__mro__[1:] == (object,)


@pytest.mark.parametrize("counts, expected", [
    ({"X": 4, "Y": 2, "Z": 4, "W": 3}, [("X", "Z"), ("Y", "W"), ("Y", "X"), ("Y", "Z"), ("W", "X"), ("W", "Z")]),
    ({"A": 3, "B": 3, "C": 3}, [("A", "B"), ("A", "C"), ("B", "C")]),
    ({"P": 5, "Q": 3}, [("Q", "P")]),
    ({"P": 6, "Q": 3}, []),
    ({}, []),
    ({"P": None, "Q": None}, []),
])
def test_prefilter(counts, expected):
    sigs = {k: (None if v is None else {"num_shapes": v}) for k, v in counts.items()}
    assert vi.FastDirectoryComparator().prefilter_images(sigs) == expected == oracle.prefilter(sigs)
