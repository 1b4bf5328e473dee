"""The image-type classifier V11 against a restatement over python3-opencv
and NumPy: the 18 measures with their exact types, the method results, the
decision rules, the entry's image argument and the model file."""
import pickle

import cv2
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.preprocessing import StandardScaler

import image_oracle_v11 as oracle
from fixtures_image_v11 import V11_IMAGES, write_v11_images
import vexto_image as vi

FEATURE_KEYS = ["white_percentage", "dark_percentage", "text_region_count", "text_coverage", "line_count",
                "h_lines", "v_lines", "grid_strength", "square_count", "non_hv_ratio", "angle_deviation",
                "noise_std", "texture_entropy", "saturation_std", "brightness_std", "color_variety", "sharpness",
                "red_ratio"]


def exact(value):
    """The value with its exact type, arrays by dtype, shape and content."""
    if isinstance(value, dict):
        return [(k, exact(v)) for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [exact(v) for v in value])
    if isinstance(value, np.ndarray):
        return ("array", str(value.dtype), value.shape, value.tolist())
    return (type(value).__name__, value)


@pytest.fixture(scope="module")
def images():
    return {name: make() for name, make in V11_IMAGES.items()}


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    return write_v11_images(tmp_path_factory.mktemp("v11"))


@pytest.mark.parametrize("name", list(V11_IMAGES))
def test_features_and_verdict_equal_the_restatement(images, name):
    img = images[name]
    ours = vi.RobustCameraClassifierV11().classify(img)
    ref = oracle.V11().classify(img)
    assert list(ours[2]) == FEATURE_KEYS
    assert exact(ours) == exact(ref)


@pytest.mark.parametrize("name", list(V11_IMAGES))
def test_methods_equal_the_restatement(images, name):
    gray = cv2.cvtColor(images[name], cv2.COLOR_BGR2GRAY)
    ours, ref = vi.RobustCameraClassifierV11(), oracle.V11()
    assert exact(ours.detect_text_regions(gray)) == exact(ref.detect_text_regions(gray))
    assert exact(ours.detect_squares(gray)) == exact(ref.detect_squares(gray))
    assert exact(ours.detect_squares(gray, 4, 40)) == exact(ref.detect_squares(gray, 4, 40))
    for window in (15, 7, 40):
        assert exact(ours.calculate_texture_entropy(gray, window)) == exact(
            ref.calculate_texture_entropy(gray, window))


@pytest.mark.parametrize("side, tiles", [(15, 0), (16, 1), (30, 1), (31, 4)])
def test_texture_tiles(side, tiles):
    gray = np.arange(side * side, dtype=np.uint8).reshape(side, side)
    value = vi.RobustCameraClassifierV11().calculate_texture_entropy(gray)
    assert exact(value) == exact(oracle.V11().calculate_texture_entropy(gray))
    assert (type(value) is int) == (tiles == 0)


def test_uniform_image_measures():
    img = np.full((50, 60, 3), 230, np.uint8)
    f = vi.RobustCameraClassifierV11().extract_features(img)
    for key in ("line_count", "h_lines", "v_lines", "grid_strength", "non_hv_ratio", "angle_deviation"):
        assert type(f[key]) is int and f[key] == 0
    assert f["white_percentage"] == 1 and f["color_variety"] == 1 / 30
    assert isinstance(f["noise_std"], np.float32)
    assert f["texture_entropy"] == pytest.approx(-1.44e-07, rel=0.01)


@pytest.mark.parametrize("call, error", [
    (lambda c: c.detect_text_regions(np.zeros((40, 40, 3), np.uint8)), "too many values to unpack"),
    (lambda c: c.calculate_texture_entropy(np.zeros((40, 40), np.uint8), 0), "arg 3 must not be zero"),
])
def test_argument_faults(call, error):
    with pytest.raises(ValueError, match=error):
        call(vi.RobustCameraClassifierV11())


def test_grey_image_fails_in_opencv():
    with pytest.raises(cv2.error) as ours:
        vi.RobustCameraClassifierV11().extract_features(np.zeros((30, 30), np.uint8))
    with pytest.raises(cv2.error) as ref:
        cv2.cvtColor(np.zeros((30, 30), np.uint8), cv2.COLOR_BGR2GRAY)
    assert str(ours.value) == str(ref.value)


def test_negative_window_has_no_tile():
    assert vi.RobustCameraClassifierV11().calculate_texture_entropy(np.zeros((40, 40), np.uint8), -5) == 0


class Row(vi.RobustCameraClassifierV11):
    def __init__(self, row):
        super().__init__()
        self.row = row

    def extract_features(self, img):
        return self.row


def row(**named):
    base = {k: 0 for k in FEATURE_KEYS}
    base.update(named)
    return base


RULE_CASES = [
    (row(), ("photo", 15)),
    (row(white_percentage=1.0, color_variety=1 / 30), ("electronic_doc", 95)),
    (row(white_percentage=0.9, text_region_count=30, text_coverage=0.1, color_variety=0.2, saturation_std=20),
     ("electronic_doc", 95)),
    (row(white_percentage=0.9, text_region_count=30, text_coverage=0.2, color_variety=0.2, saturation_std=20),
     ("electronic_doc", 40)),
    (row(non_hv_ratio=0.3, angle_deviation=20, color_variety=0.3, saturation_std=20, white_percentage=0.2),
     ("photo", 90)),
    (row(non_hv_ratio=0.3, angle_deviation=20, color_variety=0.5, saturation_std=20, white_percentage=0.2),
     ("photo", 35)),
    (row(white_percentage=0.5, saturation_std=40, color_variety=0.2, red_ratio=0.3), ("stamp", 90)),
    (row(white_percentage=0.5, saturation_std=40, color_variety=0.2, red_ratio=0.3, noise_std=np.float32(9)),
     None),
    (row(white_percentage=np.float64(0.55), text_region_count=7, square_count=25, h_lines=6, v_lines=6), None),
    (row(white_percentage=0.45, non_hv_ratio=0.1, texture_entropy=0.8, brightness_std=60), None),
    (row(white_percentage=0.7, text_region_count=6, color_variety=0.2, saturation_std=20, non_hv_ratio=0.1,
         angle_deviation=4), None),
]


@pytest.mark.parametrize("features, expected", RULE_CASES)
def test_decision_rules(features, expected):
    ours = Row(features).classify(None)
    ref = oracle.decide(features)
    assert exact(ours) == exact(ref)
    assert ours[2] is features
    if expected:
        assert ours[:2] == expected


def test_host_overrides_are_called_through_the_object(images):
    calls = []

    class Mine(vi.RobustCameraClassifierV11):
        def detect_text_regions(self, gray_img):
            calls.append("text")
            return [(0, 0, 10, 20), (1, 1, 3, 3)]

        def detect_squares(self, gray_img, min_size=8, max_size=150):
            calls.append("squares")
            return [1] * 25, []

        def calculate_texture_entropy(self, gray_img, window_size=15):
            calls.append("texture")
            return 0.75

    f = Mine().extract_features(images["text_page"])
    assert calls == ["text", "squares", "texture"]
    assert (f["text_region_count"], f["square_count"], f["texture_entropy"]) == (2, 25, 0.75)
    assert f["text_coverage"] == 209 / (860 * 620)


def test_entry_reads_paths_and_arrays(paths, images, tmp_path):
    for name in ("text_page", "rotated_texture", "stamp"):
        expected = exact(oracle.check_v11(images[name]))
        assert exact(vi.robust_camera_check_v11(paths[name])) == expected
        assert exact(vi.robust_camera_check_v11(images[name])) == expected
    assert vi.robust_camera_check_v11(np.full((200, 200, 3), 255, np.uint8))[:2] == ("电子文档/截图", 95)
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"not an image")
    for bad in (str(junk), str(tmp_path / "missing.png"), "dir_missing.png", None):
        first, second = vi.robust_camera_check_v11(bad), vi.robust_camera_check_v11(bad)
        assert first == ("其他", 0, {"error": "无法读取图像"}) and first[2] is not second[2]


# --- model files -------------------------------------------------------------

class Boom:
    def __reduce__(self):
        return (print, ("ran",))


def model_pair():
    """A model file's pair: 15 features in, the 7 image types out."""
    x = np.random.default_rng(3).normal(size=(35, 15))
    y = np.arange(35) % 7
    return RandomForestClassifier(n_estimators=3, random_state=0).fit(x, y), StandardScaler().fit(x)


def test_model_file_read(tmp_path, capsys):
    model, scaler = model_pair()
    good = tmp_path / "good.pkl"
    with open(good, "wb") as f:
        pickle.dump(model, f)
        pickle.dump(scaler, f)
    clf = vi.RobustCameraClassifierV11(str(good))
    assert clf.use_ml is True and list(vars(clf)) == ["use_ml", "model", "scaler"]
    assert isinstance(clf.model, RandomForestClassifier) and isinstance(clf.scaler, StandardScaler)

    cut = tmp_path / "cut.pkl"
    cut.write_bytes(pickle.dumps(model))
    clf = vi.RobustCameraClassifierV11(str(cut))
    # A file that fails leaves nothing of itself, not the object read first.
    assert clf.use_ml is False and clf.model is None and clf.scaler is None

    refused = tmp_path / "refused.pkl"
    refused.write_bytes(pickle.dumps(Boom()) + pickle.dumps(scaler))
    clf = vi.RobustCameraClassifierV11(str(refused))
    assert clf.use_ml is False and vars(clf) == {"use_ml": False, "model": None, "scaler": None}

    for path in (str(tmp_path / "missing.pkl"), None, ""):
        assert list(vars(vi.RobustCameraClassifierV11(path))) == ["use_ml"]
    assert capsys.readouterr().out == ""
