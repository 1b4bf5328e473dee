"""DocumentAnalyzer: its QR-code and natural-scene checks against a NumPy,
SciPy and OpenCV restatement, and its scoring driven through a host
subclass that injects features and check results."""
import cv2
import numpy as np
import pytest

from fixtures_image_v6 import qr_grid, text_page
from fixtures_image_classify import typed, write_rgb
import image_oracle_colour as oracle
import vexto_image as vi

NUMERIC = ["high_contrast_edges", "binary_regions", "color_uniformity", "red_dominance", "texture_periodicity",
           "gradient_sharpness", "grayscale_ratio", "shape_circularity", "shape_rectangularity",
           "layout_alignment", "text_line_density", "stamp_cluster_score", "black_ratio", "white_ratio",
           "red_ratio", "other_ratio", "bw_ratio"]


def rgb(img):
    return np.ascontiguousarray(img[:, :, ::-1])


def small_images():
    rng = np.random.default_rng(2)
    grid = rgb(qr_grid())
    stripes = np.full((64, 240, 3), 255, np.uint8)
    for x in range(4):
        stripes[:, x::24] = 0
    return {
        "qr": grid, "qr prime": rgb(cv2.resize(qr_grid(), (131, 127), interpolation=cv2.INTER_NEAREST)),
        "page": rgb(text_page())[:300, :280], "flat": np.full((40, 50, 3), 128, np.uint8),
        "19 wide": rng.integers(0, 256, (30, 19, 3)).astype(np.uint8),
        "20 wide": rng.integers(0, 256, (30, 20, 3)).astype(np.uint8),
        "one wide": rng.integers(0, 256, (30, 1, 3)).astype(np.uint8), "stripes": stripes,
        "stripes turned": np.ascontiguousarray(stripes.transpose(1, 0, 2)),
    }


@pytest.mark.parametrize("binary_regions", [0.0, 0.6, 0.9, 1.0])
def test_qr_check_matches_the_oracle(binary_regions):
    analyzer = vi.DocumentAnalyzer()
    features = {"has_red_signal": False, "binary_regions": binary_regions}
    for name, img in small_images().items():
        assert typed(analyzer._check_qr_code_enhanced(img, features)) == \
            typed(oracle.check_qr_code_enhanced(img, features)), name


def test_qr_check_grid_and_red_signal():
    analyzer = vi.DocumentAnalyzer()
    images = small_images()
    for name in ("stripes", "stripes turned"):
        h, v = oracle.qr_profiles(images[name])
        assert oracle.has_grid_peaks(h) or oracle.has_grid_peaks(v), name
        assert analyzer._check_qr_code_enhanced(images[name], {"has_red_signal": 0, "binary_regions": 0}) == 0.6
    # A red signal ends the check before the image or "binary_regions" is looked at.
    assert typed(analyzer._check_qr_code_enhanced(None, {"has_red_signal": True})) == ("int", 0)
    assert typed(analyzer._check_qr_code_enhanced(images["flat"], {"has_red_signal": False,
                                                                   "binary_regions": 0.6})) == ("int", 0)
    with pytest.raises(KeyError):
        analyzer._check_qr_code_enhanced(images["flat"], {"has_red_signal": False})


@pytest.mark.parametrize("flags", [
    {"shape_circularity": 0.0, "red_dominance": 0.0, "other_ratio": 0.0},
    {"shape_circularity": 0.5, "red_dominance": 0.3, "other_ratio": 0.5},
    {"shape_circularity": 0.51, "red_dominance": 0.0, "other_ratio": 0.9},
    {"shape_circularity": 0.0, "red_dominance": 0.31, "other_ratio": 0.2},
])
def test_natural_check_matches_the_oracle(flags):
    rng = np.random.default_rng(4)
    analyzer = vi.DocumentAnalyzer()
    images = dict(small_images(), **{
        "noise 199": rng.integers(0, 256, (199, 230, 3)).astype(np.uint8),
        "noise 200": rng.integers(0, 256, (230, 200, 3)).astype(np.uint8),
        "noise 399": rng.integers(0, 256, (399, 420, 3)).astype(np.uint8)})
    for name, img in images.items():
        assert typed(analyzer._check_natural_scene_enhanced(img, flags)) == \
            typed(oracle.check_natural_scene_enhanced(img, flags)), name
    flat = analyzer._check_natural_scene_enhanced(images["flat"], dict(flags, other_ratio=0))
    assert flat == pytest.approx(0.000625 if flags["shape_circularity"] <= 0.5 and flags["red_dominance"] <= 0.3
                                 else 0.0003125)


def restated_scores(features, has_red, qr, natural):
    """The scoring of analyze_color_transition_type, for injected values."""
    f = features
    if qr > 0.85:
        return "qr_code", qr
    text = (f["binary_regions"] * 0.3 + f["texture_periodicity"] * 0.1 + f["grayscale_ratio"] * 0.1 +
            f["layout_alignment"] * 0.2 + f["text_line_density"] * 0.15 + f["bw_ratio"] * 0.1 +
            (1 - f["shape_circularity"]) * 0.03 + (1 - min(1.0, f["red_ratio"] * 2)) * 0.02)
    stamp = (f["red_dominance"] * 0.3 + f["shape_circularity"] * 0.25 + f["red_ratio"] * 0.2 +
             f["stamp_cluster_score"] * 0.1 + f["gradient_sharpness"] * 0.05 + f["color_uniformity"] * 0.05 +
             (1 - f["binary_regions"]) * 0.05)
    if has_red and f["shape_circularity"] > 0.4:
        stamp, text = stamp * 1.5, text * 0.5
    if f["bw_ratio"] > 0.85 and f["red_ratio"] < 0.02 and f["layout_alignment"] > 0.3:
        text, stamp = text * 1.4, stamp * 0.4
    if f["red_ratio"] > 0.15 and f["shape_circularity"] > 0.6:
        stamp, text = stamp * 1.6, text * 0.3
    hybrid = has_red and f["layout_alignment"] > 0.2 and f["binary_regions"] > 0.6
    natural *= 1.2 if f["other_ratio"] > 0.6 and not has_red else 0.8
    scores = {"text_scan": text, "stamp": stamp, "natural": natural, "qr_code": qr}
    kind = max(scores, key=scores.get)
    confidence = scores[kind]
    if hybrid and stamp > 0.4 and text > 0.4:
        if stamp > text * 1.2:
            kind, confidence = "stamp", stamp
        elif text > stamp * 1.2:
            kind, confidence = "text_scan", text
        else:
            kind, confidence = "hybrid", (text + stamp) / 2
    return kind, max(0, min(1, confidence))


def injecting_analyzer(features, has_red, qr, natural, calls):
    class Injected(vi.DocumentAnalyzer):
        def _classify_colors(self, img_array):
            calls.append("colors")
            return {"black_ratio": 0.1, "white_ratio": 0.2, "red_ratio": 0.3, "other_ratio": 0.4,
                    "bw_ratio": 0.5, "is_binary_like": "yes", "has_red_signal": has_red}

        def _normalize_features(self, raw):
            calls.append(("normalize", list(raw)))
            return dict(features, has_red_signal=has_red)

        def _check_qr_code_enhanced(self, img_array, f):
            calls.append(("qr", img_array.shape))
            return qr

        def _check_natural_scene_enhanced(self, img_array, f):
            calls.append("natural")
            return natural
    return Injected()


ZERO = dict.fromkeys(NUMERIC, 0.0)


@pytest.mark.parametrize("changes, has_red, qr, natural, label", [
    ({}, False, 0, 0.0, ("text_scan", 0.05)),                                  # tie: the earlier key
    ({}, False, 0.85, 0.0, ("qr_code", 0.85)),                                 # 0.85 does not return early
    ({"binary_regions": 1, "texture_periodicity": 1, "grayscale_ratio": 1, "layout_alignment": 1,
      "text_line_density": 1, "bw_ratio": 1}, False, 0, 0, ("text_scan", 1)),  # rule B above 1
    ({"binary_regions": 0.9, "layout_alignment": 0.9, "text_line_density": 0.8, "red_dominance": 0.9,
      "shape_circularity": 0.7, "red_ratio": 0.2}, True, 0.8, 0.9, None),
    ({"binary_regions": 0.7, "layout_alignment": 0.5, "texture_periodicity": 1, "grayscale_ratio": 1,
      "red_dominance": 1, "shape_circularity": 0.3, "red_ratio": 0.4, "stamp_cluster_score": 1},
     True, 0.2, 0.95, None),
    ({"binary_regions": 0.95, "layout_alignment": 0.9, "text_line_density": 1, "texture_periodicity": 1,
      "grayscale_ratio": 1, "red_dominance": 0.5, "red_ratio": 0.1}, True, 0, 0.2, None),
    ({"other_ratio": 0.61}, False, 0, 0.2, None),
    ({"other_ratio": 0.61}, True, 0, 0.2, None),
])
def test_scoring(changes, has_red, qr, natural, label):
    features = dict(ZERO, **changes)
    calls = []
    kind, confidence, raw = injecting_analyzer(features, has_red, qr, natural, calls) \
        .analyze_color_transition_type(PAGE)
    expected = restated_scores(features, has_red, qr, natural)
    assert (kind, confidence) == expected
    assert type(confidence) is type(expected[1])
    if label:
        assert (kind, confidence) == label
    assert list(raw)[:17] == NUMERIC and list(raw)[17:] == ["is_binary_like", "has_red_signal"]
    assert raw["is_binary_like"] == "yes" and raw["red_ratio"] == 0.3
    assert calls[0] == "colors" and calls[1] == ("normalize", list(raw)) and calls[-1] == "natural"


def test_hybrid_override_branches():
    seen = set()
    for stamp_weight in np.linspace(0, 1, 11):
        for text_weight in np.linspace(0, 1, 11):
            features = dict(ZERO, binary_regions=0.65, layout_alignment=0.25 + 0.75 * text_weight,
                            text_line_density=text_weight, texture_periodicity=text_weight,
                            red_dominance=stamp_weight, stamp_cluster_score=stamp_weight,
                            shape_circularity=0.35 * stamp_weight, color_uniformity=stamp_weight,
                            gradient_sharpness=stamp_weight, red_ratio=0.3 * stamp_weight)
            kind, confidence, _ = injecting_analyzer(features, True, 0.9 * stamp_weight, 0.99, []) \
                .analyze_color_transition_type(PAGE)
            assert (kind, confidence) == restated_scores(features, True, 0.9 * stamp_weight, 0.99)
            seen.add(kind)
    assert {"hybrid", "stamp", "text_scan", "qr_code"} <= seen


def test_early_qr_return_skips_the_natural_check():
    calls = []
    result = injecting_analyzer(ZERO, False, 0.9, 1.0, calls).analyze_color_transition_type(PAGE)
    assert result[:2] == ("qr_code", 0.9) and "natural" not in calls


def test_plain_analyzer_on_images(tmp_path):
    analyzer = vi.DocumentAnalyzer()
    for name, img in [("page", rgb(text_page())), ("qr", rgb(qr_grid()))]:
        kind, confidence, raw = analyzer.analyze_color_transition_type(write_rgb(tmp_path / f"{name}.png", img))
        assert kind in {"qr_code", "text_scan", "stamp", "natural", "hybrid"} and 0 <= confidence <= 1
        features = analyzer._normalize_features(raw)
        assert list(features) == NUMERIC + ["is_binary_like", "has_red_signal"]
        assert all(0 <= features[k] <= 1 for k in NUMERIC)
        assert all(0 <= raw[k] <= 1 for k in NUMERIC[:12])
    with pytest.raises(FileNotFoundError):
        analyzer.analyze_color_transition_type(str(tmp_path / "missing.png"))


def test_norm_params_and_class():
    a, b = vi.DocumentAnalyzer(), vi.DocumentAnalyzer()
    assert list(a.norm_params) == NUMERIC and a.norm_params is not b.norm_params
    assert a.norm_params["red_dominance"] == (0, 0.35) and a.norm_params["bw_ratio"] == (0.3, 1.0)
    a.norm_params["bw_ratio"] = (0.5, 1.0)
    assert b.norm_params["bw_ratio"] == (0.3, 1.0)
    assert a._normalize_features(dict(ZERO, bw_ratio=0.75, is_binary_like=True, has_red_signal=False))[
        "bw_ratio"] == 0.5
    assert vi.DocumentAnalyzer.__bases__ == (object,)
    assert vi.DocumentAnalyzer.__doc__ == "分析图片中的文本扫描件和印章特征（优化版）"
    assert vi.DocumentAnalyzer._check_qr_code_enhanced.__doc__ == "增强的二维码检测"


@pytest.fixture(scope="module", autouse=True)
def page_path(tmp_path_factory):
    global PAGE
    PAGE = write_rgb(tmp_path_factory.mktemp("analyzer") / "page.png", rgb(text_page())[:200, :200])
