"""The MSER and contour region detectors against their cv2 restatement:
boxes, point sets and hashes, the side-file cache, local mode, failures and
concurrent calls."""
import os
import shutil
import threading

import cv2
import numpy as np
import pytest

from fixtures_image_v6 import *  # noqa: F401,F403
from fixtures_image_v6 import write_images
import image_oracle_regions as oracle
import vexto_image as vi


def same_detection(ours, expected):
    boxes, kept, valid, raw, hashes = ours
    e_boxes, e_kept, e_valid, e_raw, e_hashes = expected
    assert boxes == e_boxes
    for got, want in [(kept, e_kept), (valid, e_valid), (raw, e_raw)]:
        assert len(got) == len(want)
        assert all(g.dtype == np.int32 and np.array_equal(g, w) for g, w in zip(got, want))
    assert [None if h is None else str(h) for h in hashes] == e_hashes


def fresh(path):
    for suffix in (".detect", ".fd"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


@pytest.mark.parametrize("name", ["seal", "photo_page", "electronic_page", "qr_grid", "natural", "blank"])
def test_detectors_match_the_oracle(image_folder, name):
    path = image_folder[name]
    img = cv2.imread(path)
    same_detection(vi.ss_mser_detect(path), oracle.mser(img))
    for scene in ["default", "factory", "small_object"]:
        fresh(path)
        same_detection(vi.fd_findContours_detect(path, scene_type=scene), oracle.contours_detect(img, scene))


def test_side_file_answers_later_calls(image_folder):
    path = image_folder["qr_grid"]
    first = vi.ss_mser_detect(path)
    contours = vi.fd_findContours_detect(path)
    os.remove(path)  # later calls must not need the image
    for again, members in [(vi.ss_mser_detect(path, blocal=True), 5), (vi.fd_findContours_detect(path), 5),
                           (vi.fd_findContours_detect(path, compute_phash=False), 4)]:
        assert len(again) == members and again[2] == [] and again[3] == []
    cached = vi.ss_mser_detect(path)
    assert cached[0] == [list(b) for b in first[0]]
    assert cached[1] == [h.tolist() for h in first[1]]
    assert cached[4] == first[4]
    assert vi.fd_findContours_detect(path)[4] == contours[4]


def test_contours_without_hashes_are_stored_without_hashes(image_folder):
    path = image_folder["natural"]
    four = vi.fd_findContours_detect(path, compute_phash=False)
    assert len(four) == 4 and four[0]
    again = vi.fd_findContours_detect(path)
    assert again[0] == [list(b) for b in four[0]] and again[4] == []


def test_local_mode_draws_but_hashes_the_undrawn_image(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    os.makedirs("dir1")
    stored = write_images(tmp_path, ["electronic_page"])["electronic_page"]
    shutil.copy(stored, "dir1/page.png")
    capsys.readouterr()

    local = vi.ss_mser_detect("dir1/page.png", blocal=False)
    assert os.path.exists("dir1/page.png_mser.jpg")
    assert capsys.readouterr().out.startswith("save_ss_mser_detect ")
    assert local[4] == vi.ss_mser_detect(stored)[4]
    capsys.readouterr()

    local_fd = vi.fd_findContours_detect("dir1/page.png", blocal=True)
    assert os.path.exists("dir1/page.png_fd.jpg")
    assert capsys.readouterr().out == ""
    assert local_fd[4] == vi.fd_findContours_detect(stored)[4]
    assert not np.array_equal(cv2.imread("dir1/page.png_fd.jpg"), cv2.imread("dir1/page.png"))

    cached = vi.ss_mser_detect("dir1/page.png")
    out = capsys.readouterr().out.splitlines()
    assert out[:2] == ["从缓存加载: dir1/page.png", f"检测到 {len(cached[0])} 个区域"]
    assert out[2] == "pHash列表: [" + ", ".join(f"'{str(h)[:16]}...'" for h in cached[4]) + "]"

    # A path refused for climbing is an unreadable image: the error form.
    assert vi.ss_mser_detect("dir1/../dir1/page.png", blocal=True, debug=True) == (None,) * 5
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and out[0].startswith("错误: ") and ".." in out[0]


def test_debug_lines_of_the_contour_fallback(image_folder, capsys):
    path = image_folder["blank"]
    capsys.readouterr()
    result = vi.fd_findContours_detect(path, debug=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith(" " + path)
    assert lines[1:] == [
        "图像尺寸: 595x842, 总面积: 500990", "去噪后找到 0 个轮廓",
        "过滤参数: min_area=50, max_area=400792, min_perimeter=20, convexity=0.35",
        "初步过滤: 小噪点=0, 面积太大=0, 周长太小=0, 凸性不足=0, 保留=0",
        "未找到有效轮廓，尝试全局阈值备用方案...", "备用方案找到 0 个轮廓", "警告：未检测到任何轮廓！"]
    assert result[:4] == ([(0, 0, 595, 842)], [], [], [])
    assert not os.path.exists(path + ".fd")  # nothing to find next time


def test_missing_images(tmp_path, capsys):
    missing = str(tmp_path / "missing.png")
    assert vi.ss_mser_detect(missing) == (None,) * 5
    assert capsys.readouterr().out.rstrip().splitlines()[-1].startswith("错误: ")
    assert vi.fd_findContours_detect(missing, compute_phash=False) == (None,) * 4
    captured = capsys.readouterr()
    assert " 行号 " in captured.out and "Traceback" in captured.err
    assert not os.path.exists(missing + ".detect") and not os.path.exists(missing + ".fd")


def kept_part(detection):
    """Boxes, kept point sets and hashes in their side-file form."""
    boxes, kept, _, _, hashes = detection
    return ([list(b) for b in boxes], [np.asarray(k).tolist() for k in kept],
            [None if h is None else str(h) for h in hashes])


def test_threads_on_same_and_different_paths(tmp_path):
    names = ["photo_page", "electronic_page", "qr_grid", "natural"]
    reference = {n: (kept_part(oracle.mser(cv2.imread(p))), kept_part(oracle.contours_detect(cv2.imread(p))))
                 for n, p in write_images(tmp_path / "ref", names).items()}
    shared = write_images(tmp_path / "same", ["qr_grid"])["qr_grid"]
    own = write_images(tmp_path / "own", names)
    errors = []

    def work(name, path, remove):
        try:
            for _ in range(3):
                if remove:
                    fresh(path)
                assert kept_part(vi.ss_mser_detect(path)) == reference[name][0]
                assert kept_part(vi.fd_findContours_detect(path)) == reference[name][1]
        except Exception as e:  # reported below with the thread's case
            errors.append((name, path, repr(e)[:300]))

    for jobs in ([("qr_grid", shared, False)] * 4, [(n, p, True) for n, p in own.items()]):
        threads = [threading.Thread(target=work, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []
