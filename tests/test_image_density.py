"""The density region detector against its cv2 + scikit-learn restatement,
its side-file cache shared with the contour detector, local and debug
modes, and its error path."""
import json
import os

import cv2
import numpy as np
import pytest

from fixtures_image_density import *  # noqa: F401,F403
import image_oracle_density as oracle
import vexto_image as vi


def same_detection(ours, expected):
    boxes, kept, valid, raw, hashes = ours
    e_boxes, e_kept, e_valid, e_raw, e_hashes = expected
    assert boxes == e_boxes
    for got, want in [(kept, e_kept), (valid, e_valid), (raw, e_raw)]:
        assert len(got) == len(want)
        for g, w in zip(got, want):
            assert g.dtype == w.dtype and g.shape == w.shape and np.array_equal(g, w)
    assert [None if h is None else str(h) for h in hashes] == e_hashes


def fresh(path):
    if os.path.exists(path + ".fd"):
        os.remove(path + ".fd")


@pytest.mark.parametrize("name", ["seal", "photo_page", "electronic_page", "qr_grid", "natural", "blank", "crowd",
                                  "gradient"])
def test_detector_matches_the_oracle(density_images, name):
    path = density_images[name]
    img = cv2.imread(path)
    for scene in ["default", "factory", "small_object", "Factory"]:
        fresh(path)
        same_detection(vi.fd_detect_density(path, scene_type=scene), oracle.density_detect(img, scene))


def test_kept_contours_are_the_valid_objects(density_images):
    boxes, kept, valid, raw, _ = vi.fd_detect_density(density_images["crowd"], scene_type="small_object")
    assert all(any(k is v for v in valid) for k in kept)
    assert all(k.shape == (4, 2) and k.dtype == np.int64 for k in kept)
    assert all(r.dtype == np.int32 and r.shape[1:] == (1, 2) for r in raw)


@pytest.mark.parametrize("seed, count", [(0, 19), (1, 25), (2, 25), (3, 35), (4, 35), (5, 45)])
def test_clustering_agrees_with_sklearn(tmp_path, seed, count):
    # Dots on a 20-pixel grid (eps = 20): many centres exactly eps apart and,
    # with min_samples 2 to 4, noise and border points between clusters. Dot
    # sizes vary so that each cluster's representative shows its labels.
    rng = np.random.default_rng(seed)
    img = np.full((400, 400, 3), 230, np.uint8)
    cells = rng.choice(17 * 17, count, replace=False)
    for cell in cells:
        cx, cy = 40 + 20 * int(cell % 17), 40 + 20 * int(cell // 17)
        r = int(rng.integers(3, 7))
        cv2.rectangle(img, (cx - r, cy - r), (cx + r, cy + r), (30, 30, 30), -1)
    path = str(tmp_path / "dots.png")
    cv2.imwrite(path, img)
    same_detection(vi.fd_detect_density(path), oracle.density_detect(img))


def test_hits_ignore_the_arguments_and_return_what_is_stored(density_images, capsys):
    path = density_images["crowd"]
    first = vi.fd_detect_density(path, scene_type="factory")
    stored = json.load(open(path + ".fd"))
    assert stored["detector"] == "fd_detect_density" and stored["valid_contours"] == stored["raw_contours"] == []
    assert stored["kept_contours"][0] == first[1][0].tolist()  # corners, no middle axis
    os.remove(path)
    capsys.readouterr()
    hit = vi.fd_detect_density(path, blocal=True, scene_type="small_object", debug=True)
    assert capsys.readouterr().out == ""
    assert hit[0] == [list(b) for b in first[0]] and hit[2] == [] and hit[3] == [] and hit[4] == first[4]
    assert len(vi.fd_detect_density(path, compute_phash=False)) == 4


def test_shared_side_file_rules(density_images):
    path = density_images["crowd"]
    # The contour detector's result is no answer for the density detector.
    contour = vi.fd_findContours_detect(path)
    ours = vi.fd_detect_density(path)
    assert ours[3] != []  # a full run
    assert json.load(open(path + ".fd"))["detector"] == "fd_detect_density"
    # An unmarked file is read as before; an empty box list is a hit.
    json.dump({"kept_boxes": [], "kept_contours": [], "valid_contours": [], "raw_contours": [], "phashes": []},
              open(path + ".fd", "w"))
    assert vi.fd_detect_density(path) == ([], [], [], [], [])
    # Boxes stored without hashes do not answer a call that wants hashes.
    fresh(path)
    four = vi.fd_detect_density(path, compute_phash=False)
    assert len(four) == 4 and json.load(open(path + ".fd"))["phashes"] == []
    again = vi.fd_detect_density(path)
    assert len(again[4]) == len(again[0]) > 0 and again[3] != []
    assert contour[0] is not None


def test_blank_image_stores_nothing(density_images):
    path = density_images["blank"]
    img = cv2.imread(path)
    h, w = img.shape[:2]
    for phash in (True, False):
        result = vi.fd_detect_density(path, compute_phash=phash)
        assert result[:4] == ([(0, 0, w, h)], [], [], [])
        assert not os.path.exists(path + ".fd")
    assert [str(x) for x in vi.fd_detect_density(path)[4]] == oracle.density_detect(img)[4]


@pytest.mark.parametrize("blocal, debug", [(False, True), (True, False), (True, True)])
def test_local_and_debug_modes(density_images, capsys, blocal, debug):
    path = density_images["crowd"]
    img = cv2.imread(path)
    expected = oracle.density_detect(img, "small_object")
    capsys.readouterr()
    result = vi.fd_detect_density(path, blocal=blocal, scene_type="small_object", debug=debug)
    out = capsys.readouterr().out.splitlines()
    # Hashes are those of the undrawn image in every mode.
    same_detection(result, expected)
    debug_image = path + "_density.jpg"
    assert os.path.exists(debug_image) == blocal
    if blocal:
        written = cv2.imread(debug_image)
        plain = cv2.imdecode(cv2.imencode(".jpg", img)[1], cv2.IMREAD_COLOR)
        assert np.array_equal(written, plain) == (not debug)
    if not debug:
        assert out == []
        return
    assert out[0].endswith(" " + path)
    h, w = img.shape[:2]
    assert out[1] == f"图像尺寸: {w}x{h}, 总面积: {w * h}"
    assert out[2] == "已启用轮廓膨胀补偿（解决框偏小问题）"
    assert out[3].startswith("去噪后找到 ")
    assert any(line.startswith("DBSCAN聚类参数: eps=30.0, min_samples=") for line in out)
    assert "已应用轮廓边界框扩展（扩展比例: 20%）" in out
    tail = [f"结果保存至: {path}_density.jpg", f"最终检测到 {len(result[0])} 个目标"]
    assert (out[-2:] == tail) == blocal


def test_fallback_debug_lines(density_images, capsys):
    path = density_images["gradient"]
    capsys.readouterr()
    result = vi.fd_detect_density(path, debug=True)
    out = capsys.readouterr().out.splitlines()
    assert "未找到有效轮廓，尝试全局阈值备用方案..." in out
    assert f"备用方案找到 {len(result[2])} 个轮廓" in out and result[2]
    assert all(r is not None for r in result)


def test_unreadable_image_is_the_error_result(tmp_path, capsys):
    missing = str(tmp_path / "missing.png")
    assert vi.fd_detect_density(missing) == (None,) * 5
    assert vi.fd_detect_density(missing, blocal=True, compute_phash=False) == (None,) * 4
    captured = capsys.readouterr()
    # The shared reader reports its failed attempts too; the detector's own
    # line names the failing grey conversion.
    assert captured.out.count("in function 'cvtColor'") == 2
    assert captured.err.count("Traceback (most recent call last):") == 2
