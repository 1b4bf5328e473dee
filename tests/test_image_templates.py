"""Texture-rich windows, the template export of one image and the batch over
a folder, against the restatement over cv2 and NumPy."""
import os

import cv2
import numpy as np
import pytest

import image_oracle_templates as oracle
import vexto_image as vi


def same_regions(ours, theirs):
    assert [r["bbox"] for r in ours] == [r["bbox"] for r in theirs]
    for o, t in zip(ours, theirs):
        assert list(o) == ["bbox", "score", "template"]
        assert type(o["score"]) is np.float64 and o["score"] == t["score"]
        assert o["template"].dtype == t["template"].dtype and np.array_equal(o["template"], t["template"])


@pytest.mark.parametrize("shape, args", [
    ((100, 100), ()), ((60, 80), ()), ((150, 150), ()), ((240, 320), ((100, 100), 20, 3)),
    ((240, 320), ((60, 40), 15, 5)), ((300, 300), ((100, 100), 100, 9)), ((200, 260), ((50, 50), 20, 0)),
    ((200, 260), ((50, 50), 20, -1)), ((200, 260), ((50, 50), 20, 1)),
])
def test_windows_equal_the_restatement(capsys, shape, args):
    img = oracle.textured(*shape)
    ours = vi.get_texture_rich_regions_non_overlap(img, *args)
    lines = []
    theirs = oracle.regions(img, *args, lines=lines)
    same_regions(ours, theirs)
    assert capsys.readouterr().out.split("\n")[:-1] == lines


def test_documented_small_images(capsys):
    (one,) = vi.get_texture_rich_regions_non_overlap(oracle.textured(100, 100))
    assert one["bbox"] == (0, 0, 100, 100)
    assert capsys.readouterr().out.split("\n")[:-1] == [
        "警告: 只找到 1 个非重叠区域，尝试使用更小的步长...", "警告: 只找到 1 个非重叠区域，尝试使用更小的步长...",
        "警告: 只找到 1 个非重叠区域，尝试补充..."]
    img = oracle.textured(60, 80)
    (whole,) = vi.get_texture_rich_regions_non_overlap(img)
    assert whole["bbox"] == (0, 0, 80, 60) and np.array_equal(whole["template"], img)
    assert len(capsys.readouterr().out.split("\n")[:-1]) == 9


def test_flat_image_keeps_grid_order(capsys):
    got = vi.get_texture_rich_regions_non_overlap(np.full((300, 300), 77, np.uint8), (100, 100), 20, 2)
    assert [r["bbox"] for r in got] == [(0, 0, 100, 100), (100, 0, 100, 100)] and capsys.readouterr().out == ""


def test_window_is_scored_alone():
    img = oracle.textured(200, 200)
    img[:, 100:] = 255 - img[:, 100:]  # neighbours that differ from the window's edge
    (best,) = vi.get_texture_rich_regions_non_overlap(img, (100, 100), 100, 1)
    x, y, w, h = best["bbox"]
    alone = img[y:y + h, x:x + w].copy()
    assert best["score"] == cv2.Laplacian(alone, cv2.CV_64F).var()
    img[y:y + h, x:x + w] = 0
    assert np.array_equal(best["template"], alone)  # a copy


@pytest.mark.parametrize("dtype", [np.float64, np.uint16, np.int16])
def test_other_pixel_types(dtype):
    img = oracle.textured(120, 140).astype(dtype)
    same_regions(vi.get_texture_rich_regions_non_overlap(img, (50, 50), 10, 3), oracle.regions(img, (50, 50), 10, 3))


def test_bad_arguments():
    with pytest.raises(ValueError):
        vi.get_texture_rich_regions_non_overlap(np.zeros((50, 50, 3), np.uint8))
    with pytest.raises(ValueError):
        vi.get_texture_rich_regions_non_overlap(np.zeros((50, 50), np.uint8), (10, 10), 0)
    assert vi.get_texture_rich_regions_non_overlap(np.zeros((50, 50), np.uint8), (10, 10), -3, 0) == []


def test_preprocess_image(tmp_path):
    img = np.random.default_rng(1).integers(0, 256, (751, 1001, 3), dtype=np.uint8)
    path = tmp_path / "p.png"
    cv2.imwrite(str(path), img)
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    small, shape = vi.preprocess_image(str(path))
    assert shape == (751, 1001) and small.shape == (375, 500)
    assert np.array_equal(small, cv2.resize(grey, (500, 375), interpolation=cv2.INTER_AREA))
    full, _ = vi.preprocess_image(path, target_scale=1)
    assert np.array_equal(full, grey)
    with pytest.raises(ValueError, match="^无法读取图像: " + str(tmp_path / "none.png") + "$"):
        vi.preprocess_image(tmp_path / "none.png")


def write_textured(path, h=240, w=320, seed=3):
    cv2.imwrite(str(path), cv2.cvtColor(oracle.textured(h, w, seed), cv2.COLOR_GRAY2BGR))
    return path


def test_export_of_one_image(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    src = write_textured(tmp_path / "page.crop.png")
    result = vi.visualize_non_overlap_regions(str(src), top_k=3)
    assert list(result) == ["marked_image", "templates", "region_map", "info", "regions"]
    assert result["marked_image"] == "template_analysis/page.crop_top3_non_overlap.jpg"
    assert result["templates"] == [f"template_analysis/page.crop_template_{i}.jpg" for i in (1, 2, 3)]
    assert result["region_map"] == "template_analysis/page.crop_region_map.jpg"
    grey, _ = vi.preprocess_image(str(src), 1.0)
    same_regions(result["regions"], oracle.regions(grey, (100, 100), 20, 3))
    # the marked image as the drawing steps give it
    marked = cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)
    colours = [(0, 255, 0), (0, 0, 255), (255, 0, 0)]
    for i, r in enumerate(result["regions"]):
        x, y, w, h = r["bbox"]
        cv2.rectangle(marked, (x, y), (x + w, y + h), colours[i], 2)
        cv2.putText(marked, f"#{i + 1}: {r['score']:.2f}", (x, y - 10), cv2.FONT_HERSHEY_SIMPLEX, 0.5, colours[i], 2)
        overlay = marked.copy()
        cv2.rectangle(overlay, (x, y), (x + w, y + h), colours[i], -1)
        cv2.addWeighted(overlay, 0.1, marked, 0.9, 0, marked)
    cv2.imwrite(str(tmp_path / "want.jpg"), marked)
    assert (tmp_path / result["marked_image"]).read_bytes() == (tmp_path / "want.jpg").read_bytes()
    report = (tmp_path / result["info"]).read_text(encoding="utf-8").split("\n")
    assert report[:9] == [f"图像: {src}", "图像尺寸: 320x240", "模板尺寸: 100x100", "提取区域数: 3",
                          "原始图像尺寸: 320x240", "重叠检查: 已确保所有区域完全不重叠", "", "纹理最密集的前3个区域（无重叠）:",
                          "=" * 50]
    x, y, w, h = result["regions"][0]["bbox"]
    assert report[9:14] == ["", "区域 #1:", f"  位置: ({x}, {y})", f"  尺寸: {w}x{h}",
                            f"  纹理评分: {result['regions'][0]['score']:.2f}"]
    out = capsys.readouterr().out.split("\n")
    assert out[0] == "✓ 已保存分析结果到: template_analysis" and out[-2] == "📊 统计: 共提取 3 个完全不重叠的区域"


def test_export_without_regions(tmp_path, capsys):
    src = write_textured(tmp_path / "a.png")
    result = vi.visualize_non_overlap_regions(src, tmp_path / "out", top_k=0)
    assert result["templates"] == [] and result["regions"] == []
    assert not cv2.imread(result["region_map"]).any()
    assert len(open(result["info"], encoding="utf-8").read().split("\n")) == 10


def test_unwritten_image_is_an_error(tmp_path):
    src = write_textured(tmp_path / "a.png")
    out = tmp_path / "out"
    out.mkdir()
    (out / "a_top3_non_overlap.jpg").mkdir()  # the marked image cannot be written
    with pytest.raises(OSError, match="a_top3_non_overlap.jpg"):
        vi.visualize_non_overlap_regions(src, out)


def test_batch(tmp_path, capsys):
    src = tmp_path / "src"
    src.mkdir()
    write_textured(src / "b.png", seed=1)
    write_textured(src / "a.png", seed=2)
    write_textured(src / "a.jpg", seed=3)
    write_textured(src / "photo.JPG", seed=4)
    out = tmp_path / "out"
    result = vi.extract_non_overlap_templates_batch(src, out, (120, 80), 2)
    assert list(result) == ["a", "a_2", "b"]  # all of *.jpg before *.png
    assert result["a_2"]["marked_image"] == str(out / "a_2" / "a_top2_non_overlap.jpg")
    assert os.path.exists(result["a"]["marked_image"]) and os.path.exists(result["a_2"]["marked_image"])
    summary = (out / "extraction_summary.txt").read_text(encoding="utf-8")
    assert summary.startswith("纹理区域批量提取汇总报告（无重叠）\n" + "=" * 60 + "\n图像数量: 3\n每张提取区域数: 2\n"
                              "模板尺寸: 120x80\n区域重叠: 已禁止\n\n\n图像: a\n  实际提取区域数: 2\n    模板1: a_template_1.jpg\n")
    lines = capsys.readouterr().out.split("\n")
    assert lines[0] == "找到 3 个图像文件，每张提取 2 个不重叠的区域..." and lines[1:3] == ["", "处理: a.jpg"]
    assert lines[-3:] == [f"   结果保存位置: {out}", f"   汇总报告: {out / 'extraction_summary.txt'}", ""]


def test_batch_without_images(tmp_path, capsys):
    assert vi.extract_non_overlap_templates_batch(tmp_path / "missing", tmp_path / "o") is None
    assert (tmp_path / "o").is_dir() and not (tmp_path / "o" / "extraction_summary.txt").exists()
    assert capsys.readouterr().out == f"未在 {tmp_path / 'missing'} 中找到图像文件\n"
