"""Multi-peak features against SciPy's smoothing and OpenCV's histograms,
the texture code image, and the batch extraction's lines."""
import os
import pathlib

import cv2
import numpy as np
import pytest
from scipy.signal import savgol_filter

from fixtures_crop import *  # noqa: F401,F403
import vexto_image as vi

FEATURE_KEYS = ["path", "size", "area", "scale", "peaks", "descriptors", "keypoints_pts", "num_features"]


def reference_peaks(hist, num_peaks=5, min_distance=2):
    """The peak finder as the feature extraction defines it, on SciPy."""
    n = len(hist)
    smoothed = hist
    if n > 5:
        window = min(5, n if n % 2 else n - 1)
        if window >= 3:
            smoothed = savgol_filter(hist, window, 2)
    candidates = [(i, smoothed[i]) for i in range(1, n - 1)
                  if smoothed[i] > smoothed[i - 1] and smoothed[i] > smoothed[i + 1]]
    candidates.sort(key=lambda x: x[1], reverse=True)
    peaks = []
    for c in candidates:
        if len(peaks) >= num_peaks:
            break
        if all(abs(c[0] - p[0]) >= min_distance for p in peaks):
            peaks.append(c)
    return peaks[:max(num_peaks, 0)]


def random_histograms():
    rng = np.random.default_rng(11)
    cases = []
    for n in (3, 5, 6, 7, 10, 20, 32, 36):
        counts = rng.integers(0, 5000, n)
        cases += [counts.tolist(), counts.astype(np.float32), (counts * 0.37).astype(np.float64)]
    return cases


@pytest.mark.parametrize("hist", random_histograms(), ids=lambda h: f"{type(h).__name__}-{len(h)}")
@pytest.mark.parametrize("num_peaks,min_distance", [(5, 2), (3, 3), (2, 1)])
def test_peaks_equal_scipys(hist, num_peaks, min_distance):
    before = np.array(hist, copy=True)
    ours = vi.find_multiple_peaks(hist, num_peaks, min_distance)
    expected = reference_peaks(hist, num_peaks, min_distance)
    assert [b for b, _ in ours] == [b for b, _ in expected]
    for (_, v), (_, e) in zip(ours, expected):
        assert type(v) is type(e)
        if isinstance(hist, np.ndarray) and hist.dtype == np.float32:
            assert v == e  # float32 smoothing is exact
        else:
            assert v == pytest.approx(e, rel=1e-12, abs=1e-9)
    assert np.array_equal(np.asarray(hist), before)


@pytest.mark.parametrize("hist,kwargs,expected", [
    ([1, 3, 3, 1], {}, []),
    ([0, 0, 0, 10, 0, 0, 0], {}, [(3, 170 / 35)]),
    ([4, 9], {}, []),
    ([2, 2, 2, 2, 2], {}, []),
    ([0, 5, 0, 9, 0], {"num_peaks": 0}, []),
    ([0, 5, 0, 5, 0], {}, [(1, 5), (3, 5)]),
    ([0, 5, 0, 5, 0], {"min_distance": 3}, [(1, 5)]),
    ([0, 4, 0, 5, 0], {"min_distance": 3}, [(3, 5)]),
])
def test_peak_edge_cases(hist, kwargs, expected):
    ours = vi.find_multiple_peaks(hist, **kwargs)
    assert [b for b, _ in ours] == [b for b, _ in expected]
    assert [float(v) for _, v in ours] == pytest.approx([v for _, v in expected])


def reference_lbp(gray):
    h, w = gray.shape
    out = np.zeros_like(gray)
    offsets = [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1)]
    for i in range(1, h - 1):
        for j in range(1, w - 1):
            code = 0
            for bit, (di, dj) in zip(range(7, -1, -1), offsets):
                if gray[i + di, j + dj] >= gray[i, j]:
                    code |= 1 << bit
            out[i, j] = code
    return out


def test_lbp_codes():
    field = np.full((7, 7), 200, np.uint8)
    field[3, 3] = 0
    lbp = vi.compute_lbp(field)
    assert lbp[3, 3] == 255
    assert [lbp[3, 4], lbp[2, 4], lbp[2, 3], lbp[2, 2], lbp[3, 2], lbp[4, 2], lbp[4, 3], lbp[4, 4]] == [
        254, 253, 251, 247, 239, 223, 191, 127]
    assert field[3, 3] == 0 and (field == 200).sum() == 48
    noise = np.random.default_rng(3).integers(0, 4, (23, 31)).astype(np.uint8)
    assert np.array_equal(vi.compute_lbp(noise), reference_lbp(noise))
    wide = np.random.default_rng(4).integers(-500, 500, (9, 12)).astype(np.int32)
    got = vi.compute_lbp(wide)
    assert got.dtype == np.int32 and np.array_equal(got, reference_lbp(wide))


@pytest.mark.parametrize("shape", [(2, 9), (9, 2), (0, 0)])
def test_lbp_of_thin_images_is_zero(shape):
    out = vi.compute_lbp(np.ones(shape, np.uint8))
    assert out.shape == shape and not out.any()


def test_lbp_needs_two_axes():
    with pytest.raises(ValueError, match="too many values to unpack"):
        vi.compute_lbp(np.zeros((4, 4, 3), np.uint8))


def image_histogram_peaks(img):
    """The hue, saturation, value and texture entries, computed with OpenCV and SciPy."""
    hsv = cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    entries = []
    for kind, image, channel, bins, high, n in (("hue", hsv, 0, 36, 180, 5), ("sat", hsv, 1, 20, 256, 3),
                                                ("val", hsv, 2, 20, 256, 3), ("lbp", reference_lbp(gray), 0, 32,
                                                                              256, 3)):
        hist = cv2.calcHist([image], [channel], None, [bins], [0, high]).flatten()
        entries += [(kind, b, v) for b, v in reference_peaks(hist, n)]
    return entries


def test_features_of_a_texture(tmp_path):
    img = lined_photo(120, 160, seed=2)
    path = write(tmp_path / "t.png", img)
    f = vi.extract_multi_peak_features(pathlib.Path(path))
    assert list(f) == FEATURE_KEYS
    assert f["path"] == path and f["size"] == (120, 160) and f["area"] == 19200 and f["scale"] == 1.0
    assert [p for p in f["peaks"] if p[0] != "rgb" and p[0] != "scale"] == image_histogram_peaks(img)
    assert all(type(p[2]) is np.float32 for p in f["peaks"] if p[0] in ("hue", "sat", "val", "lbp"))
    colours = [p for p in f["peaks"] if p[0] == "rgb"]
    assert colours and all(p[2] > 0.1 and all(0 <= c <= 31 and type(c) is int for c in p[1]) for p in colours)
    assert sum(p[2] for p in colours) <= 1.0
    assert f["descriptors"].dtype == np.float32 and f["descriptors"].shape == (f["num_features"], 128)
    assert f["keypoints_pts"].dtype == np.float32 and f["keypoints_pts"].shape == (f["num_features"], 2)
    sift = cv2.SIFT_create(nfeatures=1000)
    kp, _ = sift.detectAndCompute(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), None)
    counts, _ = np.histogram([k.size for k in kp], bins=10)
    expected = [("scale", b, v) for b, v in reference_peaks(counts, 2)]
    got = [p for p in f["peaks"] if p[0] == "scale"]
    assert [p[1] for p in got] == [p[1] for p in expected]
    assert [p[2] for p in got] == pytest.approx([p[2] for p in expected])
    assert len(kp) == f["num_features"]


def test_downscale_and_failures(tmp_path, capsys):
    wide = write(tmp_path / "wide.png", texture(1000, 3000, seed=1))
    f = vi.extract_multi_peak_features(wide)
    assert f["size"] == (341, 1024) and f["area"] == 341 * 1024 and f["scale"] == 1024 / 3000
    assert vi.extract_multi_peak_features(write(tmp_path / "strip.png", texture(4, 5000))) is None
    out = capsys.readouterr().out
    assert out.count(" 行号 ") == 1 and "OpenCV" in out  # OpenCV's text ends in its own line break
    assert vi.extract_multi_peak_features(str(tmp_path / "missing.png"), 1024) is None

    grey = vi.extract_multi_peak_features(write(tmp_path / "grey.png", np.full((50, 60, 3), 120, np.uint8)))
    assert [p[0] for p in grey["peaks"] if p[0] != "rgb"] == ["val"]
    assert grey["descriptors"] is None and grey["keypoints_pts"] is None and "num_features" not in grey
    assert list(grey) == FEATURE_KEYS[:-1]


def batch_lines(n):
    batches = (n - 1) // 50 + 1 if n else 0
    return [line for b in range(batches) for line in (
        f"处理批次 {b + 1}/{batches}", f"已提取 {min(50 * (b + 1), n)}/{n} 张图片的特征")]


@pytest.fixture(scope="module")
def many_images(tmp_path_factory):
    folder = tmp_path_factory.mktemp("batch")
    return [write(folder / f"img_{i}.png", texture(40, 48, seed=i)) for i in range(101)]


@pytest.mark.parametrize("n", [0, 50, 51, 101])
def test_batch_lines_and_keys(many_images, capsys, n):
    features = vi.extract_features_batch(many_images[:n], None, 1024)
    assert capsys.readouterr().out.splitlines() == batch_lines(n)
    assert sorted(features) == sorted(many_images[:n])
    if n:
        assert features[many_images[0]]["size"] == (40, 48)


def test_batch_is_ended_by_an_interrupt_while_a_result_is_stored(many_images, capsys):
    class Path(str):
        # Hashed when the result is stored under it.
        def __hash__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        vi.extract_features_batch([Path(many_images[0]), many_images[1]], 1, 1024)
    assert "行号" not in capsys.readouterr().out


def test_batch_leaves_out_failures(many_images, tmp_path, capsys):
    paths = [pathlib.Path(many_images[0]), many_images[1], many_images[1], str(tmp_path / "gone.png")]
    features = vi.extract_features_batch(paths, 2, 1024)
    assert list(features) != [] and set(features) == {many_images[0], many_images[1]}
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "处理批次 1/1" and lines[-1] == "已提取 2/4 张图片的特征"
    with pytest.raises(ValueError, match="max_workers must be greater than 0"):
        vi.extract_features_batch(many_images[:3], 0, 1024)
    assert capsys.readouterr().out == "处理批次 1/1\n"
