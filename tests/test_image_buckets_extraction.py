"""Threaded region extraction (lazy and blocking) over prepared ".detect"
side files and real images, and the two bucketed directory comparisons."""
import os
import pathlib

import cv2
import pytest

from fixtures_buckets import *  # noqa: F401,F403
from fixtures_image import photo
import vexto_image as vi


def drain(seq):
    items = []
    while True:
        try:
            items.append(next(seq))
        except StopIteration as stop:
            return items, stop.value


def test_items_share_the_containers_and_end_with_them(tmp_path, capsys):
    folder = str(tmp_path / "a.pdf.ex")
    hashes = random_hashes(12)
    items = [prepare(folder, "img_%d_0_0_400_300.png" % i, [(0, 0, 10 + i, 10)] * 4, hashes[4 * i:4 * i + 4])
             for i in range(3)]
    out, done = drain(vi.extract_all_regions_from_image_list_filtered(items, 20, 2))
    assert [(it[0], it[1]) for it in out] == [(1, 3), (2, 3), (3, 3)]
    assert all(it[2] is out[0][2] and it[3] is out[0][3] for it in out)
    assert done[0] is out[0][2] and done[1] is out[0][3]
    assert len(done[0]) == 12 and set(done[1]) == {it[2] for it in items}
    assert capsys.readouterr().out.endswith("  总计提取 12 个区域，来自 3 张图像\n")
    entry = done[1][items[0][2]]
    assert entry == {"num_regions": 4, "path": folder + "/" + items[0][2]}
    assert list(entry) == ["num_regions", "path"]


def test_largest_boxes_then_hash_filter(tmp_path):
    folder = str(tmp_path / "d.ex")
    h = random_hashes(6)
    boxes = [(0, 0, 2, 2), (0, 0, 9, 9), (0, 0, 3, 3), (1, 1, 9, 9), (0, 0, 8, 8), (0, 0, 1, 1)]
    item = prepare(folder, "img_1_0_0_400_300.png", boxes, [None, None, h[2], h[3], h[4], h[5]])
    _, (regions, stats) = drain(vi.extract_all_regions_from_image_list_filtered([item], 3, 1))
    # Largest three: positions 1, 3 (equal areas keep detector order), 4; 1 has no hash and is not replaced.
    assert [(r[1], r[2], r[3]) for r in regions] == [(3, h[3], [1, 1, 9, 9]), (4, h[4], [0, 0, 8, 8])]
    assert regions[0][0] == item[2] and type(regions[0]) is tuple
    assert stats[item[2]]["num_regions"] == 2
    _, (none, stats0) = drain(vi.extract_all_regions_from_image_list_filtered([item], 0, 1))
    assert none == [] and stats0[item[2]]["num_regions"] == 0


def test_full_box_lists(tmp_path, capsys):
    folder = str(tmp_path / "d.ex")
    h = random_hashes(25)
    boxes = [(i, 0, 5, 5) for i in range(25)]
    hashes = [None if i in (0, 7) else h[i] for i in range(25)]
    hashes[0] = None
    item = prepare(folder, "img_2_0_0_400_300.png", boxes, hashes)
    empty = prepare(folder, "img_3_0_0_400_300.png", [], [])
    missing = (folder, [], "img_4_0_0_400_300.png")
    capsys.readouterr()
    regions, stats = vi.extract_all_regions_from_image_list_with_original([item, empty, missing], 5)
    assert [r[1] for r in regions] == [i for i in range(25) if i not in (0, 7)]
    assert stats[item[2]]["num_regions"] == 23 and stats[item[2]]["all_boxes"] == [list(b) for b in boxes]
    assert stats[empty[2]] == {"num_regions": 0, "path": folder + "/" + empty[2], "all_boxes": []}
    assert missing[2] not in stats  # a failed detection leaves no entry
    assert capsys.readouterr().out.endswith("  总计提取 23 个区域，来自 2 张图像\n")


@pytest.mark.parametrize("folder, name", [
    ("./docs//a.pdf.ex/", "img_1_0_0_400_300.png"), ("", "x.png"), (".", "x.png"), ("//srv/a", "x.png"),
    ("///srv/a", "x.png"), ("a/../b/", "x.png"), ("a/b", "/abs/x.png"), ("a/./b", "./x.png"),
])
def test_paths_join_as_path_objects(folder, name, capsys):
    _, (_, stats) = drain(vi.extract_all_regions_from_image_list_filtered([(folder, [], name)], 20, 1))
    assert stats[name] == {"num_regions": 0, "path": str(pathlib.PurePosixPath(folder) / name)}
    assert "错误: " in capsys.readouterr().out  # the detector's own line for the missing image


def test_empty_list(capsys):
    items, done = drain(vi.extract_all_regions_from_image_list_filtered([], 20, 4))
    assert items == [] and done == ([], {})
    assert "  总计提取 0 个区域，来自 0 张图像" in capsys.readouterr().out
    assert vi.extract_all_regions_from_image_list_with_original([]) == ([], {})


def photo_items(folder, count):
    os.makedirs(folder, exist_ok=True)
    items = []
    for i in range(count):
        name = "img_%d_0_0_400_300.png" % i
        cv2.imwrite(os.path.join(folder, name), photo(160, 200, i))
        items.append((folder, [], name))
    return items


def test_failed_task_raises_after_the_others(tmp_path):
    items = photo_items(str(tmp_path / "p.ex"), 5)
    seq = vi.extract_all_regions_from_image_list_filtered([("bad", [])] + items, 20, 2)
    seen = []
    with pytest.raises(ValueError, match="not enough values to unpack"):
        for it in seq:
            seen.append(it[0])
    assert seen == list(range(1, len(seen) + 1))
    assert all(os.path.exists(os.path.join(f, n) + ".detect") for f, _, n in items)
    with pytest.raises(ValueError):
        next(vi.extract_all_regions_from_image_list_filtered(items, 20, 0))


def test_close_waits_for_submitted_tasks(tmp_path, capsys):
    items = photo_items(str(tmp_path / "q.ex"), 6)
    seq = vi.extract_all_regions_from_image_list_filtered(items, 20, 2)
    first = next(seq)
    seq.close()
    assert first[0] == 1
    assert all(os.path.exists(os.path.join(f, n) + ".detect") for f, _, n in items)
    assert "总计提取" not in capsys.readouterr().out
    # A second run is answered from the side files with the same content.
    _, (again, _) = drain(vi.extract_all_regions_from_image_list_filtered(items, 20, 3))
    assert len(again) == len({(r[0], r[1]) for r in again})


def pairs_fixture(tmp_path, counts):
    """Images whose region matches per pair are exactly `counts` {(a, x): n}."""
    hashes = iter(random_hashes(sum(counts.values()) + 10, seed=11))
    regions = {}
    for (a, x), n in counts.items():
        for _ in range(n):
            h = next(hashes)
            regions.setdefault(a, []).append(h)
            regions.setdefault(x, []).append(h)
    dir1, dir2 = str(tmp_path / "one.ex"), str(tmp_path / "two.ex")
    items1 = [prepare(dir1, a, [(i, 0, 5, 5) for i in range(len(regions[a]))], regions[a])
              for a in sorted({a for a, _ in counts})]
    items2 = [prepare(dir2, x, [(i, 0, 5, 5) for i in range(len(regions[x]))], regions[x])
              for x in sorted({x for _, x in counts})]
    return items1, items2


def test_bucketing_pairs_by_match_count(tmp_path, capsys):
    items1, items2 = pairs_fixture(tmp_path, {("A", "X"): 5, ("A", "Y"): 4, ("B", "X"): 4, ("B", "Y"): 3,
                                              ("C", "Z"): 1})
    items1.append(prepare(str(tmp_path / "one.ex"), "D", [(0, 0, 4, 4)], random_hashes(1, seed=99)))
    result, stats1, stats2 = vi.compare_directories_with_bucketing(items1, items2, save_results=False)
    assert [(e["image1"], e["image2"], e["match_count"]) for e in result[:3]] == [
        ("A", "X", 5), ("B", "Y", 3), ("C", "Z", 1)]
    assert all(len(e["matches"]) == e["match_count"] for e in result)
    d = result[3]
    assert d == {"image1": "D", "image2": None, "match_count": 0, "matches": [], "regions1": 1, "regions2": 0,
                 "path1": stats1["D"]["path"], "path2": None}
    assert list(result[0]) == ["image1", "image2", "match_count", "matches", "regions1", "regions2", "path1", "path2"]
    assert list(result[0]["matches"][0]) == ["idx1", "idx2", "box1", "box2", "distance"]
    out = capsys.readouterr().out
    assert "\n步骤2: 创建分索引...\n" in out and "    找到 17 对区域匹配\n" in out


def test_bucketing_without_regions(tmp_path, capsys):
    items1, _ = pairs_fixture(tmp_path, {("A", "X"): 2})
    capsys.readouterr()
    assert vi.compare_directories_with_bucketing(items1, []) == ([], {}, {})
    assert vi.compare_directories_with_bucketing_improved([], items1) == ([], {}, {})
    out = capsys.readouterr().out
    assert out.count("错误: 未能提取到有效区域") == 2 and "统计" not in out


def test_quality_scored_pairing(tmp_path, capsys):
    items1, items2 = pairs_fixture(tmp_path, {("A", "X"): 3, ("A", "Y"): 5, ("B", "X"): 4, ("C", "Z"): 2})
    result, stats1, _ = vi.compare_directories_with_bucketing_improved(items1, items2)
    # A-Y and A-X score alike (full coverage of A's... ) : the larger match count first.
    got = [(e["image1"], e["image2"], e["match_count"]) for e in result]
    assert got[0] == ("A", "Y", 5)
    assert ("B", "X", 4) in got and ("C", None, 0) in got  # C-Z has 2 < 3 matches: never scored
    c = result[-1]
    assert c["quality_score"] == 0 and c["avg_distance"] == 999 and c["regions2"] == 0
    assert list(result[0]) == ["image1", "image2", "match_count", "matches", "quality_score", "avg_distance",
                               "regions1", "regions2", "path1", "path2"]
    out = capsys.readouterr().out
    assert "\n✗ C (2区域) → 无匹配\n" in out and "\n统计: 2/3 图像找到匹配 (66.7%)\n" in out


def test_quality_threshold_is_inclusive(tmp_path, capsys):
    # Three matches at distance 10 between images of three regions: score 0.3 exactly.
    base = random_hashes(3, seed=21)
    dir1, dir2 = str(tmp_path / "one.ex"), str(tmp_path / "two.ex")
    far = [near(h, range(10)) for h in base]
    items1 = [prepare(dir1, "A", [(i, 0, 5, 5) for i in range(3)], base)]
    items2 = [prepare(dir2, "X", [(i, 0, 5, 5) for i in range(3)], far)]
    result, _, _ = vi.compare_directories_with_bucketing_improved(items1, items2, max_hamming_distance=10)
    assert result[0]["image2"] == "X" and result[0]["quality_score"] == pytest.approx(0.3)
    result, _, _ = vi.compare_directories_with_bucketing_improved(items1, items2, max_hamming_distance=10,
                                                                  min_quality=0.31)
    assert result[0]["image2"] is None
    assert "\n统计: 0/1 图像找到匹配 (0.0%)\n" in capsys.readouterr().out


def test_side_file_answers_equal_the_detector(tmp_path):
    items = photo_items(str(tmp_path / "w.ex"), 3)
    _, (cold, _) = drain(vi.extract_all_regions_from_image_list_filtered(items, 20, 2))
    _, (warm, stats) = drain(vi.extract_all_regions_from_image_list_filtered(items, 20, 2))
    def content(regions):
        return sorted((r[0], r[1], str(r[2]), list(r[3])) for r in regions)

    assert content(cold) == content(warm)  # fresh boxes are tuples, stored ones lists
    for f, _, n in items:
        boxes, _, _, _, hashes = vi.ss_mser_detect(os.path.join(f, n))
        mine = sorted((r for r in warm if r[0] == n), key=lambda r: r[1])
        assert [(r[1], r[3], str(r[2])) for r in mine] == sorted(
            (i, b, str(h)) for i, (b, h) in enumerate(zip(boxes, hashes))
            if i in {r[1] for r in mine})
        assert stats[n]["num_regions"] == len(mine)
        assert all(type(r[2]) is type(hashes[0]) for r in mine)


def test_unusable_side_file_is_left_to_the_detector(tmp_path, capsys):
    h = random_hashes(2)
    item = prepare(str(tmp_path / "u.ex"), "img_1_0_0_400_300.png", [(0, 0, 5, 5), (0, 0, 6, 6)], [h[0], None])
    _, (regions, stats) = drain(vi.extract_all_regions_from_image_list_filtered([item], 20, 1))
    assert regions == [] and stats[item[2]]["num_regions"] == 0  # the file is refused, the image is missing
    out = capsys.readouterr().out
    assert "not a 64-bit hash" in out and "错误: " in out
