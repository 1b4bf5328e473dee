"""The directory comparison stream on generated documents, its progress
items under a fake clock, the per-pair time limit and the pair
verification task."""
import pytest

from fixtures_buckets import *  # noqa: F401,F403
import vexto_image as vi


class FakeClock:
    """A stream clock that moves `step` seconds at every reading."""

    def __init__(self, step):
        self.t, self.step = 1000.0, step

    def __call__(self):
        self.t += self.step
        return self.t


@pytest.fixture
def seams():
    clock, limit = vi._comparison_clock, vi._pair_time_limit
    yield
    vi._comparison_clock, vi._pair_time_limit = clock, limit


@pytest.fixture
def documents(tmp_path):
    return comparison_documents(tmp_path)


def run(inv1, inv2, **kw):
    return list(vi.compare_directories_with_debug(inv1, inv2, "img_28_0_0_595_842.png", **kw))


CALLER = dict(bits=8, max_hamming_distance=10, min_matches=1, max_regions_per_image=50, max_workers=4)


def test_stream_finds_the_crop(documents, seams, capsys):
    vi._comparison_clock = FakeClock(0.0)
    inv1, inv2 = documents
    items = run(inv1, inv2, **CALLER)
    assert items[:-1] == ["70%", "80%", "85%", "90%", "95%"]
    [hit] = items[-1]
    assert list(hit) == ["image1_name", "image2_name", "image1", "image2", "confidence", "quality_score",
                         "match_count", "avg_distance"]
    assert hit["image1_name"] == inv1[0][2] and hit["image2_name"] == inv2[0][2]
    assert hit["image1"] == inv1[0][0] + inv1[0][2] and hit["image2"] == inv2[0][0] + inv2[0][2]
    assert 0.5 < hit["confidence"] <= 1 and hit["match_count"] >= 1
    out = capsys.readouterr().out
    assert "0 + " + inv1[0][0] + inv1[0][2] + "\n" in out
    assert " + " + inv2[0][0] not in out  # set-2 candidates only with debug
    assert "行号" in out and "无法读取: " + inv2[2][0] + inv2[2][2] in out  # the unreadable image, dropped
    for line in ["目录1: 1 张图片", "目录2: 1 张图片", "\n步骤1: 提取图像区域...", "\n步骤2: 创建分桶索引...",
                 "\n步骤3: 查找匹配区域...", "\n步骤4: 并发验证 1 对图像 (使用 4 个进程)..."]:
        assert line + "\n" in out
    assert "END" not in out and "可能" not in out


def percent(base, done, total):
    return "%r%%" % round((base + 0.05 * done / total) * 100, 2)


def test_in_between_items_follow_the_clock(documents, seams):
    vi._comparison_clock = FakeClock(10.0)  # every check finds the threshold passed
    inv1, inv2 = documents
    items = run(inv1, inv2, **CALLER)
    assert items[:-1] == [
        "70%", percent(0.7, 0, 3),
        percent(0.75, 0, 3), percent(0.75, 1, 3), percent(0.75, 2, 3), "80%",
        percent(0.8, 1, 1), "85%", percent(0.85, 1, 1), "90%", "95%", percent(0.95, 1, 1)]
    assert items[1:4] == ["70.0%", "75.0%", "76.67%"] and items[-2] == "100.0%"
    assert len(items[-1]) == 1


def test_a_slow_pair_is_dropped_at_the_limit(documents, seams, capsys):
    vi._comparison_clock = FakeClock(0.0)
    vi._pair_time_limit = 1e-6
    inv1, inv2 = documents
    items = run(inv1, inv2, **CALLER)
    assert items[-1] == [] and items[:-1] == ["70%", "80%", "85%", "90%", "95%"]
    assert "处理失败 " + inv1[0][2] + ": " in capsys.readouterr().out
    vi._pair_time_limit = 60
    assert len(run(inv1, inv2, **CALLER)[-1]) == 1


def test_debug_lines(tmp_path, seams, capsys):
    vi._comparison_clock = FakeClock(0.0)
    inv1, inv2 = comparison_documents(tmp_path, "img_32_0_0_640_480.png")
    items = list(vi.compare_directories_with_debug(inv1, inv2, "img_32_0_0_640_480.png", debug=True, **CALLER))
    assert len(items[-1]) == 1
    out = capsys.readouterr().out
    assert "0 + " + inv2[0][0] + inv2[0][2] + "\n" in out
    assert "\nbuckets1 " in out and "\n可能找到 img_32_0_0_640_480.png img_5_10_10_570_710.png " in out
    assert "\n可能配对 {'image1': 'img_32_0_0_640_480.png', 'image2': 'img_5_10_10_570_710.png', 'path1': " in out
    assert " ← 目标\n    验证包含关系结论：True 时间:" in out
    assert out.endswith("END\n")


def test_empty_inventories_and_failures(seams, capsys):
    vi._comparison_clock = FakeClock(0.0)
    assert run([], []) == ["70%", "80%", "85%", "90%", "95%", []]
    assert "目录1: 0 张图片\n目录2: 0 张图片\n" in capsys.readouterr().out
    stream = vi.compare_directories_with_debug([("a", [])], [])
    with pytest.raises(ValueError):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)
    stream = vi.compare_directories_with_debug([], [])
    assert next(stream) == "70%"
    stream.close()


@pytest.mark.parametrize("img_size, nested", [("img_7_10_20_260_170.png", False), ("img_7_10_20_259_170.png", True),
                                              ("img_7_10_20_260_169.png", True)])
def test_candidate_size_limit(tmp_path, seams, img_size, nested, capsys):
    import cv2
    from fixtures_image_v6 import natural_texture

    vi._comparison_clock = FakeClock(0.0)
    folder = tmp_path / "x.pdf.ex"
    folder.mkdir()
    cv2.imwrite(str(folder / img_size), natural_texture(1, 150, 250))
    run([(str(folder), [], img_size)], [])
    out = capsys.readouterr().out
    assert ("目录1: 0 张图片" in out) == nested
    assert (folder / (img_size + ".check")).exists() != nested  # no type check below the size


def test_process_single_pair(documents, capsys):
    inv1, inv2 = documents
    cand = {"image1": inv1[0][2], "image2": inv2[0][2], "path1": inv1[0][0] + inv1[0][2],
            "path2": inv2[0][0] + inv2[0][2], "match_count": 3, "quality_score": 0.5, "avg_distance": 4.0}
    hit = vi.process_single_pair(cand)
    assert hit["image1_name"] == cand["image1"] and hit["image1"] == cand["path1"]
    assert (hit["quality_score"], hit["match_count"], hit["avg_distance"]) == (0.5, 3, 4.0)
    capsys.readouterr()
    assert vi.process_single_pair({k: v for k, v in cand.items() if k != "path1"}) is None
    assert capsys.readouterr().out == "处理失败 %s ↔ %s: 'path1'\n" % (cand["image1"], cand["image2"])
    assert vi.process_single_pair({"image2": "x"}) is None
    assert capsys.readouterr().out.startswith("处理失败 unknown ↔ x: ")
    assert vi.process_single_pair(dict(cand, path2=cand["path1"].replace("img_3", "img_9"))) is None
