"""The whole multi-bucket search between two documents' image inventories:
the inventory and crop filters, the image-type check, the summary and the
sorted records."""
import os

import cv2
import numpy as np
import pytest

from fixtures_crop import *  # noqa: F401,F403
from fixtures_image_v6 import text_page
import vexto_image as vi


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    root = tmp_path_factory.mktemp("docs")
    a, b = root / "a.pdf.ex", root / "b.pdf.ex"
    a.mkdir()
    b.mkdir()
    big = lined_photo(600, 800, seed=1)
    files = {
        a / "img_1_0_0_800_600.png": big,
        a / "img_2_0_0_700_500.png": lined_photo(500, 700, seed=2),
        a / "img_3_0_0_620_860.png": text_page(),
        b / "img_4_100_50_500_350.png": rescaled_crop(big, (100, 75, 600, 450), (540, 405)),
        b / "img_5_0_0_600_450.png": lined_photo(450, 600, seed=3),
        b / "img_6_0_0_301_100.png": lined_photo(450, 600, seed=4),
    }
    for path, img in files.items():
        write(path, img)
    with open(b / "img_7_0_0_900_100.png", "wb") as f:
        f.write(b"not an image")
    return str(a), str(b)


def inventory(folder, names):
    return [(folder, [], name) for name in names]


def test_planted_crop_is_found(documents, capsys):
    a, b = documents
    paths1 = inventory(a, ["img_1_0_0_800_600.png", "img_2_0_0_700_500.png", "img_3_0_0_620_860.png"])
    paths2 = inventory(b + "/", ["img_4_100_50_500_350.png", "img_5_0_0_600_450.png", "img_6_0_0_301_100.png",
                                 "img_7_0_0_900_100.png"])
    results = vi.multi_bucket_comparison(paths1, paths2, max_workers=2)
    found = [(os.path.basename(r["image1"]), os.path.basename(r["image2"])) for r in results if r["is_contained"]]
    assert ("img_1_0_0_800_600.png", "img_4_100_50_500_350.png") in found
    r = results[0]
    assert r["image1"] == a + "/img_1_0_0_800_600.png" and r["image2"] == b + "/img_4_100_50_500_350.png"
    assert r["direction"] == 1 and r["containment_type"] == "dir1_contains_dir2" and r["confidence"] > 0.9
    assert [r["confidence"] for r in results] == sorted((r["confidence"] for r in results), reverse=True)

    out = capsys.readouterr().out.splitlines()
    assert out[:2] == ["0 + " + a + "/img_1_0_0_800_600.png", "1 + " + a + "/img_2_0_0_700_500.png"]
    # The folder's trailing "/" makes "//", collapsed; the unreadable image is reported and left out.
    assert "0 + " + b + "/img_4_100_50_500_350.png" in out and "2 + " + b + "/img_6_0_0_301_100.png" in out
    unreadable = [line for line in out if " 行号 " in line]
    assert len(unreadable) == 1 and unreadable[0].endswith("无法读取: " + b + "/img_7_0_0_900_100.png")
    assert "目录1: 2 张图片" in out and "目录2: 3 张图片" in out
    assert out[out.index("目录2: 3 张图片") + 1:][:3] == ["", "提取目录1图片的多峰值特征...", "处理批次 1/1"]
    summary = out.index("=" * 80)
    assert out[summary - 1] == "" and out[summary + 1:summary + 5] == [
        "统计:", "  目录1图片数: 2", "  目录2图片数: 3", "  发现包含关系: %d" % len(found)]
    assert out[summary + 5].startswith("  总处理时间: ") and out[summary + 5].endswith("秒")
    assert out[summary + 7] == "发现的包含关系:"
    assert out[summary + 8] == "1. img_1_0_0_800_600.png (dir1) 包含 img_4_100_50_500_350.png (dir2) (置信度: %.2f%%)" % (
        results[0]["confidence"] * 100)
    assert os.path.exists(a + "/img_1_0_0_800_600.png.npz")
    assert not os.path.exists("comparison_results")


@pytest.mark.parametrize("folder,name,printed", [
    ("x.pdf.ex", "img_3_0_0_301_100.png", True),
    ("x.pdf.ex", "img_3_0_0_300_100.png", False),
    ("x.pdf.ex", "img_3_500_0_100_100.png", False),
    ("x.pdf.ex", "page_img_3_0_0_900_100.png", False),
    ("x.pdf.ex", "img_3_0_0_900_100.PNG", False),
    ("x.pdf.ex", "img_3_0_0.png", False),
    ("y.pdf.ex/x.pdf.ex", "img_3_0_0_900_100.png", False),
    ("plain", "img_3_0_0_900_100.jpg", True),
])
def test_inventory_and_crop_filters(tmp_path, capsys, folder, name, printed):
    os.makedirs(tmp_path / folder, exist_ok=True)
    write(tmp_path / folder / name, lined_photo(450, 600, seed=4))
    assert vi.multi_bucket_comparison(inventory(str(tmp_path / folder), [name]), []) == []
    out = capsys.readouterr().out.splitlines()
    assert out[-3:] == ["目录1: %d 张图片" % printed, "目录2: 0 张图片", "错误：至少一个目录没有有效图片"]
    assert (out[0] == "0 + " + str(tmp_path / folder / name)) == printed


def test_duplicates_and_other_types(documents, capsys):
    a, _ = documents
    paths = inventory(a, ["img_2_0_0_700_500.png", "img_3_0_0_620_860.png", "img_2_0_0_700_500.png"])
    # An image listed in both documents contains itself.
    results = vi.multi_bucket_comparison(paths, paths[:1], max_workers=1)
    assert [(r["image1"], r["image2"]) for r in results] == [(a + "/img_2_0_0_700_500.png",) * 2]
    out = capsys.readouterr().out.splitlines()
    assert out[:3] == ["0 + " + a + "/img_2_0_0_700_500.png", "2 + " + a + "/img_2_0_0_700_500.png",
                       "0 + " + a + "/img_2_0_0_700_500.png"]
    assert out[3:5] == ["目录1: 1 张图片", "目录2: 1 张图片"]
    assert "  发现包含关系: 1" in out and "发现的包含关系:" in out
    with pytest.raises(ValueError):
        vi.multi_bucket_comparison([(a, "img_2_0_0_700_500.png")], paths)
