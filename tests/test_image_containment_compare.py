"""Containment checks between images sharing buckets, on hand-made keypoint
caches whose crop-match outcomes are known: each pair once, the area gate,
the reverse call, failures, records and lines; and the whole search."""
import os
import shutil

import cv2
import numpy as np
import pytest

from fixtures_crop import *  # noqa: F401,F403
import vexto_image as vi

RECORD_KEYS = ["image1", "image2", "image1_name", "image2_name", "is_contained", "confidence", "direction",
               "inliers", "total_matches", "inlier_ratio", "aspect_ratio", "is_convex", "is_fully_inside",
               "containment_type"]


def cache(path, pts, des, size):
    savez_cache(path, [(float(x), float(y), 4.0, 0.0, 0.01, 0, -1) for x, y in pts], des, size[0] * size[1], size)


def one_way_pair(folder):
    """Two images of equal size: matched with the first as the big one they are
    not contained (confidence about 0.67); the other way round, contained (about 0.62)."""
    rng = np.random.default_rng(4)
    consistent = rng.normal(0, 1, (20, 128)).astype(np.float32) * 50 + 100
    outliers = rng.normal(0, 1, (10, 128)).astype(np.float32) * 50 + 100
    pts_b = rng.uniform(5, [295, 195], (20, 2))
    a, b = os.path.join(str(folder), "a.png"), os.path.join(str(folder), "b.png")
    cache(a, np.vstack([pts_b * 0.5 + (50, 40), rng.uniform(5, [295, 195], (10, 2))]),
          np.vstack([consistent, outliers]), (200, 300))
    cache(b, np.vstack([pts_b, rng.uniform(5, [295, 195], (20, 2))]),
          np.vstack([consistent, outliers, outliers]), (200, 300))
    return a, b


def item(path, area):
    return {"path": path, "area": area}


def stats_lines(out):
    return out[out.index("比较统计:"):]


@pytest.fixture()
def contained(tmp_path):
    return matched_caches(tmp_path, 40, 0)


def test_one_way_pair_is_what_it_says(tmp_path):
    a, b = one_way_pair(tmp_path)
    forward = vi.draw_crop_region_on_big_image_enhanced(a, b)
    reverse = vi.draw_crop_region_on_big_image_enhanced(b, a)
    assert forward[3] is False and 0.6 <= forward[4] < 0.7
    assert reverse[3] is True and 0.6 <= reverse[4] < 0.65


def test_single_index_takes_each_pair_once(contained, capsys):
    big, small = contained
    a, b = item(small, 100), item(big, 300)
    results = vi.compare_in_multi_buckets({1: [a, b], 2: [a, b], 5: [b, a]})
    assert len(results) == 1
    r = results[0]
    assert list(r) == RECORD_KEYS[:-1]
    assert (r["image1"], r["image2"], r["direction"]) == (big, small, 2)
    assert (r["image1_name"], r["image2_name"]) == ("big.png", "small.png")
    assert r["is_contained"] is True and type(r["confidence"]) is float and r["inliers"] == 40
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "在多桶中进行比较（使用draw_crop_region_on_big_image_enhanced验证）..."
    assert stats_lines(out) == ["比较统计:", "  总比较对数: 1", "  跳过重复比较: 2", "  进行详细验证: 1",
                                "  发现包含关系: 1"]


@pytest.mark.parametrize("areas,verified", [((100, 300), 1), ((100, 301), 0), ((0, 0), 0), ((0, 5), 0)])
def test_single_index_area_gate(contained, capsys, areas, verified):
    big, small = contained
    results = vi.compare_in_multi_buckets({7: [item(big, areas[0]), item(small, areas[1])]}, 0.6, "/no/such/dir")
    assert len(results) == verified
    assert stats_lines(capsys.readouterr().out.splitlines())[3] == "  进行详细验证: %d" % verified
    assert not os.path.exists("/no/such/dir")


def test_single_index_equal_areas_and_failures(contained, tmp_path, capsys):
    big, small = contained
    # The earlier item is the big one on equal areas; the crop match decides the roles itself.
    r = vi.compare_in_multi_buckets({0: [item(big, 50), item(small, 50)]})
    assert (r[0]["image1"], r[0]["direction"]) == (big, 1)
    capsys.readouterr()
    missing = str(tmp_path / "missing.png")
    z = np.load(small + ".npz")
    odd = str(tmp_path / "odd.png")
    cache(odd, z["kp"][["x", "y"]].tolist(), np.ones((40, 32), np.uint8), (200, 300))
    results = vi.compare_in_multi_buckets({0: [item(big, 50), item(odd, 50), item(small, 50)],
                                           1: [item(missing, 1), item(small, 1)]})
    assert [(r["image1"], r["image2"]) for r in results] == [(big, small)]
    out = capsys.readouterr().out.splitlines()
    # Bytes against floats: each pair with the odd image fails alone (the reader also reports the missing file).
    assert len([line for line in out if " 行号 " in line and "OpenCV" in line]) == 2
    assert "无法读取图像1: " + missing in out


def test_single_index_progress_line(contained, tmp_path, capsys):
    big, small = contained
    items = [item(big, 100)]
    for i in range(10):
        copy = str(tmp_path / f"s{i}.png")
        shutil.copy(small + ".npz", copy + ".npz")
        items.append(item(copy, 100))
    results = vi.compare_in_multi_buckets({3: items[:11]})
    out = capsys.readouterr().out.splitlines()
    assert "  已进行 10 次详细检查，发现 10 个包含关系" in out and len(results) >= 10


def test_cross_buckets_without_common_ids(contained, capsys):
    big, small = contained
    assert vi.compare_cross_buckets({1: [item(big, 1)]}, {2: [item(small, 1)], 3: []}) == []
    assert capsys.readouterr().out.splitlines() == ["进行跨目录桶比较...", "共同桶数量: 0", "比较统计:",
                                                    "  进行详细验证: 0", "  发现包含关系: 0"]


def test_cross_buckets_forward_results(contained, capsys):
    big, small = contained
    b1 = {1: [item(big, 1000)], 2: [item(big, 1000)], 4: [], 9: [item(small, 1000)]}
    b2 = {2: [item(small, 1000)], 1: [item(small, 1000)], 4: [item(big, 1)], 9: [item(big, 1000)]}
    results = vi.compare_cross_buckets(b1, b2)
    assert len(results) == 1 and list(results[0]) == RECORD_KEYS
    r = results[0]
    assert (r["image1"], r["image2"], r["direction"], r["containment_type"]) == (big, small, 1, "dir1_contains_dir2")
    assert r["total_matches"] == 40 and r["is_convex"] is True and r["is_fully_inside"] is True
    out = capsys.readouterr().out.splitlines()
    assert out[1] == "共同桶数量: 4" and stats_lines(out) == ["比较统计:", "  进行详细验证: 1", "  发现包含关系: 1"]


@pytest.mark.parametrize("areas,min_confidence,expected", [
    ((1000, 1500), 0.6, [2]),     # forward not contained, confident: reverse call finds it
    ((1000, 1000), 0.6, [2]),
    ((1000, 2500), 0.6, []),      # areas beyond a factor of two: no reverse call
    ((1000, 3000), 0.6, []),
    ((1000, 1500), 0.9, []),      # forward confidence below the bar: no reverse call
])
def test_cross_buckets_reverse_call(tmp_path, capsys, areas, min_confidence, expected):
    a, b = one_way_pair(tmp_path)
    results = vi.compare_cross_buckets({5: [item(a, areas[0])]}, {5: [item(b, areas[1])]}, min_confidence)
    assert [r["direction"] for r in results] == expected
    if expected:
        r = results[0]
        assert (r["image1"], r["image2"], r["containment_type"]) == (b, a, "dir2_contains_dir1")
        assert r["is_fully_inside"] is False and r["confidence"] >= 0.6


def test_cross_buckets_area_gate_counts_skipped_pairs(contained, capsys):
    big, small = contained
    assert vi.compare_cross_buckets({1: [item(big, 1000)]}, {1: [item(small, 3100)]}) == []
    assert stats_lines(capsys.readouterr().out.splitlines())[1] == "  进行详细验证: 1"


def test_cross_buckets_failures(contained, tmp_path, capsys):
    big, small = contained
    odd = str(tmp_path / "odd.png")
    z = np.load(small + ".npz")
    cache(odd, z["kp"][["x", "y"]].tolist(), np.ones((40, 32), np.uint8), (200, 300))
    missing = str(tmp_path / "gone.png")
    b1 = {1: [item(big, 1000)], 2: [item(big, 1000)], 3: [item(missing, 1000)]}
    b2 = {1: [item(odd, 1000), item(small, 1000)], 2: [item(odd, 1000)], 3: [item(small, 1000)]}
    results = vi.compare_cross_buckets(b1, b2)
    assert [(r["image1"], r["image2"]) for r in results] == [(big, small)]
    out = capsys.readouterr().out.splitlines()
    assert len([line for line in out if " 行号 " in line and "OpenCV" in line]) == 1  # not retried in bucket 2
    assert stats_lines(out) == ["比较统计:", "  进行详细验证: 3", "  发现包含关系: 1"]
    with pytest.raises(KeyError):
        vi.compare_cross_buckets({1: [{"path": big}]}, {1: [item(small, 1)]})


def test_cross_buckets_progress_line(contained, tmp_path, capsys):
    big, small = contained
    copies = []
    for i in range(10):
        copy = str(tmp_path / f"s{i}.png")
        shutil.copy(small + ".npz", copy + ".npz")
        copies.append(item(copy, 1000))
    results = vi.compare_cross_buckets({0: [item(big, 1000)]}, {0: copies})
    assert len(results) == 10
    assert "  已进行 10 次检查，发现 10 个包含关系" in capsys.readouterr().out.splitlines()


def without_context(lines):
    """Lines with an error report's call-stack context (time, thread) cut off."""
    return [line[line.index(" 行号 "):] if " 行号 " in line else line for line in lines]


def test_lines_come_out_in_call_order(tmp_path, capsys):
    """Matches computed ahead print, and write caches, as the calls one by one do."""
    def scene(folder):
        folder.mkdir()
        big = texture(480, 640, seed=21)
        a = write(folder / "a.png", big)
        b = write(folder / "b.png", rescaled_crop(big, (100, 80, 400, 300), (360, 270)))
        e = write(folder / "e.png", rescaled_crop(big, (200, 100, 400, 300), (400, 300)))
        with open(e + ".npz", "wb") as f:
            f.write(b"damaged")
        d = str(folder / "d.png")
        with open(d, "wb") as f:
            f.write(b"not an image")
        return a, b, d, e, str(folder / "missing.png")

    a, b, d, e, m = scene(tmp_path / "one")
    for pair in ((a, b), (a, d), (a, m), (e, b), (e, d), (e, m)):
        vi.draw_crop_region_on_big_image_enhanced(*pair)
    one_by_one = without_context(capsys.readouterr().out.splitlines())
    # The reader's three attempts at the first call; the second call gets the memoised null.
    assert sum("No such file" in line for line in one_by_one) == 3

    a, b, d, e, m = scene(tmp_path / "ahead")
    results = vi.compare_cross_buckets({1: [item(a, 1000), item(e, 1000)]},
                                       {1: [item(b, 1000), item(d, 1000), item(m, 1000)]})
    out = without_context(capsys.readouterr().out.splitlines())
    assert out[2:-3] == [line.replace("/one/", "/ahead/") for line in one_by_one]
    assert sum(line.startswith("CACHE SAVE ") for line in out) == 3
    assert [(os.path.basename(r["image1"]), os.path.basename(r["image2"])) for r in results] == [
        ("a.png", "b.png"), ("e.png", "b.png")]
