"""The single-pair match listing and the detector diagnostics, over
prepared side files and generated images."""
import json
import os

import pytest

from fixtures_buckets import *  # noqa: F401,F403
import vexto_image as vi


def test_specific_match_lists_bucketed_pairs(tmp_path, capsys):
    h = random_hashes(4, seed=31)
    one = prepare(str(tmp_path / "a.ex"), "img_1_0_0_400_300.png", [(0, 0, 5, 5), (1, 1, 6, 6), (2, 2, 7, 7)],
                  [h[0], h[1], near(h[2], [63])])
    two = prepare(str(tmp_path / "b.ex"), "img_2_0_0_400_300.png", [(3, 3, 4, 4), (4, 4, 5, 5)],
                  [near(h[0], [0, 1]), h[2]])
    capsys.readouterr()
    matches = vi.find_specific_image_match([("x", [], "other.png"), one], [two], one[2], two[2])
    assert matches == [(one[2], 0, two[2], 0, [0, 0, 5, 5], [3, 3, 4, 4], 2)]  # the leading-bit pair never meets
    out = capsys.readouterr().out
    assert out.startswith("查找特定匹配: %s ↔ %s\n\n提取图像区域...\n" % (one[2], two[2]))
    assert "图1区域数: 3, 图2区域数: 2\n" in out
    assert out.endswith("\n找到 1 对匹配区域\n  区域0 (box=[0, 0, 5, 5]) ↔ 区域0 (box=[3, 3, 4, 4]), 距离=2\n")


def test_specific_match_missing_image(capsys):
    assert vi.find_specific_image_match([("d", [], "a.png")], [], "A.png", "b.png") is None
    assert capsys.readouterr().out == "查找特定匹配: A.png ↔ b.png\n找不到目标图像: A.png 或 b.png\n"


def write_fd(path, boxes, hashes):
    doc = {"kept_boxes": boxes, "kept_contours": [], "valid_contours": [], "raw_contours": [], "phashes": hashes}
    with open(path + ".fd", "w") as f:
        json.dump(doc, f)


def test_phash_distance_pairs_below_ten(tmp_path, capsys):
    a = random_hashes(1, seed=41)[0]
    p1, p2 = str(tmp_path / "one.png"), str(tmp_path / "two.png")
    write_fd(p1, [[0, 0, 5, 5], [1, 1, 5, 5]], [a, near(a, range(30))])
    write_fd(p2, [[0, 0, 5, 5], [1, 1, 5, 5]], [near(a, range(9)), near(a, range(10))])
    vi.test_phash_distance(p1, p2)
    assert capsys.readouterr().out == "图1区域数: 2\n图2区域数: 2\n  区域0 ↔ 区域0: 汉明距离=9\n"
    write_fd(p2, [], [])
    assert vi.test_phash_distance(p1, p2) is None
    assert capsys.readouterr().out == ""


def test_debug_detector_fresh_then_from_its_side_file(tmp_path, capsys):
    import cv2
    from fixtures_image_v6 import natural_texture

    path = str(tmp_path / "page.png")
    cv2.imwrite(path, natural_texture(2, 300, 200))
    boxes, hashes = vi.debug_detector(path)
    out = capsys.readouterr().out
    assert out.startswith("\n" + "=" * 60 + "\n调试: " + path + "\n" + "=" * 60 + "\n图像尺寸: (300, 200, 3)\n")
    assert "\n检测结果:\n  保留区域数: %d\n" % len(boxes) in out
    assert "  区域0: box=%s, pHash=%s...\n" % (boxes[0], str(hashes[0])[:16]) in out
    again = vi.debug_detector(path, True)
    out = capsys.readouterr().out
    assert again[0] == [list(b) for b in boxes] and "  有效轮廓数: 0\n  原始轮廓数: 0\n" in out
    assert "box=[" in out


def test_debug_detector_unreadable(tmp_path, capsys):
    path = str(tmp_path / "missing.png")
    assert vi.debug_detector(path, True) is None
    assert capsys.readouterr().out.endswith("无法读取图像: " + path + "\n")
