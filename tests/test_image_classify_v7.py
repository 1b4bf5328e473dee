"""The image-type classifier V7 against its cv2/NumPy restatement: features
with their types, the square cells, texture entropy, the rule tables, the
image argument rule and host subclasses."""
import os

import cv2
import numpy as np
import pytest

from fixtures_image_v6 import qr_grid, text_page
from fixtures_image_classify import classifier_images, typed
import image_oracle_v7 as oracle
import vexto_image as vi


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    return classifier_images(tmp_path_factory.mktemp("v7"))


def test_entry_matches_the_oracle(images):
    labels = set()
    for name, path in images.items():
        ours = vi.robust_camera_check_v7(path)
        assert typed(ours) == typed(oracle.robust_camera_check_v7(path)), name
        assert type(ours[2]["noise_std"]) is np.float32
        assert list(ours[2]) == oracle.FEATURE_NAMES
        labels.add(ours[0])
    assert len(labels) >= 3


def test_square_cells_and_text_match_the_oracle(images):
    clf = vi.RobustCameraClassifierV7()
    pages = [cv2.imread(images[n], cv2.IMREAD_GRAYSCALE) for n in ("electronic_page", "qr_grid", "photo_page")]
    for gray in pages + [cv2.resize(text_page(), (300, 400))[:, :, 1]]:
        for bounds in [(), (8, 150), (4, 40), (0, 20)]:
            squares, contours = clf.detect_squares(gray, *bounds)
            want_squares, want_contours = oracle.detect_squares(gray, *bounds)
            assert typed(squares) == typed(want_squares)
            assert typed(contours) == typed(want_contours)
        assert typed(clf.detect_text_in_squares(gray, contours)) == \
            typed(oracle.detect_text_in_squares(gray, want_contours))


def test_text_in_squares_counts_every_contour():
    gray = np.full((100, 100), 255, np.uint8)
    gray[20:52:4, 20:60] = 0  # dark stripes inside the first box: share 0.2 inside its margins
    text_box = np.array([[[10, 10]], [[70, 10]], [[70, 60]], [[10, 60]]], np.int32)
    blank_box = np.array([[[75, 70]], [[95, 70]], [[95, 95]], [[75, 95]]], np.int32)
    tiny = np.array([[[0, 0]], [[5, 0]], [[5, 5]]], np.int32)
    outside = np.array([[[200, 200]], [[230, 200]], [[230, 230]]], np.int32)
    clf = vi.RobustCameraClassifierV7()
    got = clf.detect_text_in_squares(gray, [text_box, blank_box, tiny, outside])
    assert typed(got) == typed(oracle.detect_text_in_squares(gray, [text_box, blank_box, tiny, outside]))
    assert got[0] is True and got[1] == 0.25
    assert clf.detect_text_in_squares(gray, []) == (False, 0, 0)
    assert typed(clf.detect_text_in_squares(gray, [blank_box])) == typed((False, 0, 0))


@pytest.mark.parametrize("shape", [(15, 40), (16, 16), (30, 30), (31, 31), (45, 45), (46, 46), (200, 301)])
@pytest.mark.parametrize("window", [15, 7])
def test_texture_entropy_windows(shape, window):
    rng = np.random.default_rng(shape[0] * 1000 + shape[1])
    gray = rng.integers(0, 256, shape).astype(np.uint8)
    ours = vi.RobustCameraClassifierV7().calculate_texture_entropy(gray, window)
    assert typed(ours) == typed(oracle.calculate_texture_entropy(gray, window))


def test_texture_entropy_values():
    clf = vi.RobustCameraClassifierV7()
    assert typed(clf.calculate_texture_entropy(np.zeros((15, 100), np.uint8))) == ("int", 0)
    uniform = clf.calculate_texture_entropy(np.full((31, 31), 90, np.uint8))
    assert uniform == pytest.approx(-1.43628e-07, rel=1e-4)
    two = np.zeros((16, 16), np.uint8)
    two.flat[[r * 16 + c for r in range(15) for c in range(15)][:113]] = 32
    assert clf.calculate_texture_entropy(two) == pytest.approx(0.999985, abs=1e-6)


ZERO = dict.fromkeys(oracle.FEATURE_NAMES, 0)


@pytest.mark.parametrize("changes, expected", [
    ({}, ("electronic_doc", 45)),
    ({"non_hv_ratio": 0.15, "angle_deviation": 5, "white_percentage": 0.3, "text_in_squares_ratio": 0.1},
     ("other", 40)),
    ({"non_hv_ratio": 0.1, "angle_deviation": 5, "white_percentage": 0.3, "text_in_squares_ratio": 0.1,
      "sharpness": 200}, ("electronic_doc", 40)),
    ({"red_ratio": 0.5, "red_area_ratio": 0.2}, ("stamp", 90.0)),
    ({"red_ratio": 0.5, "red_area_ratio": 0.001}, ("electronic_doc", 45)),
    ({"red_ratio": 1, "red_area_ratio": 1}, ("stamp", 95)),  # whole features keep the score an int
    # A stamp at 90 and a photographed document at 85 are close.
    ({"red_ratio": 0.5, "red_area_ratio": 0.2, "non_hv_ratio": 0.3, "angle_deviation": 19,
      "white_percentage": 0.45, "text_in_squares_ratio": 0.2}, ("stamp", 70)),
    ({"kp_std": 250, "noise_std": 5.0, "texture_entropy": 3, "saturation_std": 61, "white_percentage": 0.1},
     ("natural_photo", 85)),
    ({"kp_std": 31, "noise_std": np.float32(5)}, ("natural_photo", 71.2)),
    ({"kp_std": 31, "noise_std": 2}, ("natural_photo", 51.2)),
    ({"kp_std": 31, "noise_std": 15}, ("natural_photo", 51.2)),
    ({"grid_count": 50}, ("pattern", 70.0)),
    ({"grid_count": 300}, ("pattern", 80)),
    ({"grid_count": 20}, ("electronic_doc", 45)),
    ({"non_hv_ratio": 0.6}, ("device", 90)),
    ({"angle_deviation": 15}, ("device", 50)),
])
def test_rule_table(changes, expected):
    features = dict(ZERO, **changes)
    got = vi.RobustCameraClassifierV7().classify_rule_based(features)
    assert typed(got) == typed(expected)
    assert typed(got) == typed(oracle.classify_rule_based(features))


def test_rule_engine_reads_only_its_keys_and_refuses_missing_ones():
    clf = vi.RobustCameraClassifierV7()
    slim = {k: v for k, v in ZERO.items() if k not in ("text_density", "edge_density", "aspect_ratio")}
    assert clf.classify_rule_based(slim) == ("electronic_doc", 45)
    with pytest.raises(KeyError):
        clf.classify_rule_based({k: v for k, v in ZERO.items() if k != "sharpness"})
    nan = dict(ZERO, white_percentage=float("nan"))
    assert typed(clf.classify_rule_based(nan)) == typed(oracle.classify_rule_based(nan))


def test_image_argument_rule(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    page = cv2.resize(text_page(), (310, 430))
    os.makedirs("dir1")
    cv2.imwrite("dir1/a.png", page)
    cv2.imwrite("dirt.png", page)
    cv2.imwrite("page.png", page)
    open("text.png", "wb").write(b"not an image")
    open("empty.png", "wb").close()
    expected = oracle.robust_camera_check_v7(page)
    for path in ["dir1/a.png", "dirt.png", "page.png", page]:
        assert typed(vi.robust_camera_check_v7(path)) == typed(expected), path
    unreadable = ("other", 0, {"error": "无法读取图像"})
    for arg in ["missing.png", "dir_missing.png", "text.png", "empty.png", None, "di"]:
        assert typed(vi.robust_camera_check_v7(arg)) == typed(unreadable), arg
    with pytest.raises(ValueError):
        vi.robust_camera_check_v7("page.png\0x")


def test_classifier_errors_reach_the_caller():
    clf = vi.RobustCameraClassifierV7()
    with pytest.raises(cv2.error):
        clf.extract_all_features(np.zeros((40, 40), np.uint8))
    with pytest.raises(cv2.error):
        clf.extract_all_features(np.zeros((0, 0, 3), np.uint8))
    assert clf.classify_ml(ZERO) == (None, None)


def test_classifier_attributes_and_docs():
    a, b = vi.RobustCameraClassifierV7(), vi.RobustCameraClassifierV7()
    assert list(vars(a)) == ["feature_names", "feature_weights", "use_ml"]
    assert a.feature_names == oracle.FEATURE_NAMES and a.feature_names is not b.feature_names
    assert list(a.feature_weights) == oracle.FEATURE_NAMES and a.feature_weights["red_ratio"] == 1.5
    assert not hasattr(a, "model") and not hasattr(a, "scaler") and a.use_ml is False
    assert vi.RobustCameraClassifierV7.__bases__ == (object,)
    assert vi.robust_camera_check_v7.__doc__ == "V7版本：使用改进的规则引擎或机器学习"
    assert vi.RobustCameraClassifierV7.classify.__doc__ == "主分类函数"


def test_host_subclass_replaces_methods():
    calls = []

    class Custom(vi.RobustCameraClassifierV7):
        def calculate_texture_entropy(self, gray_img, window_size=15):
            calls.append(gray_img.shape)
            return 2.75

        def detect_squares(self, gray_img, min_size=8, max_size=150):
            squares, contours = super().detect_squares(gray_img, min_size, max_size)
            return squares * 3 + [{}] * 70, contours

        def classify_rule_based(self, features):
            return "pattern", 77

    img = cv2.resize(qr_grid(), (400, 400))
    features = Custom().extract_all_features(img)
    plain = vi.RobustCameraClassifierV7().extract_all_features(img)
    assert calls == [(400, 400)]
    assert features["texture_entropy"] == 2.75
    assert features["grid_count"] == plain["grid_count"] * 3 + 70
    assert features["text_in_squares_ratio"] == plain["text_in_squares_ratio"]
    assert Custom().classify(img)[:2] == ("pattern", 77)
    assert vi.robust_camera_check_v7(img)[0] in oracle.TYPE_NAMES.values()


def test_entry_labels_an_unknown_type(monkeypatch):
    monkeypatch.setattr(vi.RobustCameraClassifierV7, "classify", lambda self, img, use_ml=False: ("weird", 1, {}))
    assert vi.robust_camera_check_v7(np.zeros((20, 20, 3), np.uint8)) == ("未知", 1, {})
