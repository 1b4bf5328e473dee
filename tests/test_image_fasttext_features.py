"""Table-line mask, frequency features and contrast features against their
restatement over OpenCV, NumPy and scikit-image."""
import math

import cv2
import numpy as np
import pytest

from fixtures_fasttext import *
import vexto_image as vi


def binary_of(gray):
    return cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY_INV + cv2.THRESH_OTSU)[1]


@pytest.mark.parametrize("name", ["text", "checkerboard", "noise", "100x75", "zeros"])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32, np.float64])
def test_table_lines_equal_opencv(name, dtype):
    binary = binary_of(GREY_IMAGES[name]).astype(dtype)
    mask = vi.detect_table_lines(binary, debug=True)
    assert mask.dtype == binary.dtype and mask.shape == binary.shape
    assert np.array_equal(mask, ref_table_lines(binary))


def test_table_line_lengths_and_failures():
    binary = np.zeros((100, 100), np.uint8)
    binary[30, 20:29] = 255  # 9 pixels: gone
    binary[60, 20:30] = 255  # 10 pixels: kept, thickened
    mask = vi.detect_table_lines(binary)
    assert not mask[:50].any() and mask.sum() == 3 * 12 * 255  # 3 rows of 12 pixels
    strided = binary_of(GREY_IMAGES["text"])[::2, ::3]
    assert np.array_equal(vi.detect_table_lines(strided), ref_table_lines(np.ascontiguousarray(strided)))
    with pytest.raises(ValueError, match="too many values to unpack"):
        vi.detect_table_lines(np.zeros((20, 20, 3), np.uint8))
    with pytest.raises(cv2.error):
        vi.detect_table_lines(np.zeros((20, 9), np.uint8))
    assert vi.detect_table_lines.__doc__ == "检测并返回表格线条的掩码"


def assert_close(ours, reference, tolerance):
    assert type(ours) is type(reference)
    if isinstance(reference, dict):
        assert list(ours) == list(reference)
        for key in reference:
            assert_close(ours[key], reference[key], tolerance)
    elif isinstance(reference, np.floating) and np.isnan(reference):
        assert np.isnan(ours)
    elif tolerance:
        assert ours == pytest.approx(reference, rel=tolerance, abs=tolerance)
    else:
        assert ours == reference


FREQUENCY_IMAGES = dict(GREY_IMAGES, **{
    "7x20": GREY_IMAGES["8x20"][:7], "float32 photo": GREY_IMAGES["photo"].astype(np.float32) / 3,
    "int16 noise": GREY_IMAGES["noise"].astype(np.int16) - 128})


@pytest.mark.parametrize("name", sorted(FREQUENCY_IMAGES))
def test_frequency_features_equal_numpy(name):
    gray = FREQUENCY_IMAGES[name]
    ours, reference = vi.analyze_frequency_features(gray), ref_frequency(gray)
    assert type(ours) is tuple and len(ours) == 3
    assert ours[0] == reference[0] and type(ours[0]) is np.bool_
    assert_close(ours[1], reference[1], 1e-9)
    assert_close(ours[2], reference[2], 1e-9)
    assert ours[2]["high_freq_energy"] is ours[1]


def test_frequency_features_edges():
    zero = vi.analyze_frequency_features(np.zeros((5, 5), np.uint8))
    assert zero[0] == False and math.isnan(zero[1]) and zero[2]["energy_ratio"] == 0.0  # noqa: E712
    assert vi.analyze_frequency_features(np.full((3, 3), 7.5))[:2] == (True, 1.0)
    wide = np.random.default_rng(1).normal(100, 30, (100, 300))
    assert_close(vi.analyze_frequency_features(wide)[2], ref_frequency(wide)[2], 1e-9)
    with pytest.raises(IndexError):
        vi.analyze_frequency_features(np.ones((1, 40)))
    with pytest.raises(ValueError, match="not enough values to unpack"):
        vi.analyze_frequency_features(np.ones(40))
    assert vi.analyze_frequency_features.__doc__ == "\n    基于频域分析区分照片和文字\n    "


@pytest.mark.parametrize("h,w", [(90, 181), (127, 97)])
def test_frequency_features_on_large_prime_sizes(h, w):
    gray = cv2.resize(GREY_IMAGES["text"], (w, h))
    assert_close(vi.analyze_frequency_features(gray)[2], ref_frequency(gray)[2], 1e-9)


CONTRAST_CASES = sorted(set(GREY_IMAGES) - {"2x2"})


@pytest.mark.parametrize("name", CONTRAST_CASES)
def test_contrast_features_equal_the_libraries(name):
    gray = GREY_IMAGES[name]
    before = gray.copy()
    ours, reference = vi.analyze_image_contrast_enhanced(gray), ref_contrast(gray)
    assert ours[0] == reference[0] and type(ours[0]) is np.bool_
    assert_close(ours[1], reference[1], 0)
    assert_close(ours[2], reference[2], 0)
    assert np.array_equal(gray, before)


@pytest.mark.parametrize("seed", range(6))
def test_lbp_codes_through_the_pattern_features(seed):
    rng = np.random.default_rng(seed)
    h, w = rng.integers(8, 70, 2)
    gray = rng.integers(0, 256, (h, w), dtype=np.uint8)
    if seed % 2:
        gray = cv2.GaussianBlur(gray, (5, 5), 0)  # many equal neighbours: the ">= centre" edge
    ours, reference = vi.analyze_image_contrast_enhanced(gray)[2], ref_contrast(gray)[2]
    assert (ours["lbp_entropy"], ours["dominant_pattern_ratio"]) == (reference["lbp_entropy"],
                                                                    reference["dominant_pattern_ratio"])


def test_contrast_debug_lines_and_failures(capsys):
    gray = GREY_IMAGES["photo"]
    verdict, score, f = vi.analyze_image_contrast_enhanced(gray, debug="yes")
    assert capsys.readouterr().out.splitlines() == [
        "增强对比度分析:", f"  - 方向熵: {f['direction_entropy']:.2f}",
        f"  - 边缘密度: {f['edge_density']:.3f}, CV: {f['edge_density_cv']:.3f}",
        f"  - LBP熵: {f['lbp_entropy']:.2f}, 主模式比例: {f['dominant_pattern_ratio']:.3f}",
        f"  - 局部对比度CV: {f['std_cv']:.3f}", f"  - 高对比度区域比例: {f['high_contrast_blocks']:.3f}",
        f"  - 照片得分: {score:.3f}", f"  - 是否为照片: {verdict}"]
    vi.analyze_image_contrast_enhanced(gray, 0)
    assert capsys.readouterr().out == ""
    uniform = vi.analyze_image_contrast_enhanced(GREY_IMAGES["uniform"])
    assert uniform[0] == False and uniform[1] < 0.14  # noqa: E712
    with pytest.raises(ValueError):
        vi.analyze_image_contrast_enhanced(np.zeros((7, 20), np.uint8))
    with pytest.raises(ValueError, match="too many values"):
        vi.analyze_image_contrast_enhanced(np.zeros((20, 20, 3), np.uint8))
    with pytest.raises(cv2.error):
        vi.analyze_image_contrast_enhanced(np.zeros((20, 20), np.float32))
    assert capsys.readouterr().out == ""
