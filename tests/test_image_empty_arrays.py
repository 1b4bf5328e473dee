"""Image arrays without rows or columns, at every entry point that takes an
array: the call ends as the host's own libraries end it (OpenCV's cv2.error
with its text, NumPy's and scikit-image's errors), never with a crash of the
host. Each entry point runs in a child process so that a crash shows as one."""
import json
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest
from skimage.metrics import peak_signal_noise_ratio

SHAPES = [(0, 0, 3), (0, 5, 3), (5, 0, 3), (0, 0), (0, 5), (5, 0)]
CONTOUR = "np.array([[[0, 0]], [[3, 0]], [[3, 3]]], np.int32)"


def bgr_to_grey(e):
    cv2.cvtColor(e, cv2.COLOR_BGR2GRAY)


def square_cells(e):
    # OpenCV's equaliser never returns on a one-channel image with rows but
    # no columns; the host's course for an image without pixels is the one
    # it takes for 0 x 0: nothing, which the threshold refuses.
    if e.ndim == 3:
        cv2.createCLAHE(2.0, (8, 8)).apply(e)
    enhanced = cv2.createCLAHE(2.0, (8, 8)).apply(np.zeros((0, 0), np.uint8))
    cv2.adaptiveThreshold(enhanced, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 15, 3)


def table_lines(e):
    h, w = e.shape
    cv2.morphologyEx(e, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (w // 10, 1)))


def rule_removal(e):
    cv2.morphologyEx(e, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (25, 1)), iterations=2)


def text_regions(e):
    h, w = e.shape
    cv2.MSER_create().detectRegions(e)


def texture_regions(e):
    h, w = e.shape
    cv2.Laplacian(e, cv2.CV_64F)


def resampled_contour(e):
    np.zeros(0)[np.linspace(0, -1, 256).astype(int)]


# entry point -> (call with the array E, the host's own steps up to the one
# that refuses E; None where the call answers with a value of its own).
CASES = {
    "remove_table_lines": ("vi.remove_table_lines(E)", rule_removal),
    "detect_text_in_table": ("vi.detect_text_in_table(E)", bgr_to_grey),
    "detect_table_lines": ("vi.detect_table_lines(E)", table_lines),
    "detect_table_structure": ("vi.detect_table_structure(E)", None),
    "robust_camera_check_v11": ("vi.robust_camera_check_v11(E)", bgr_to_grey),
    "robust_camera_check_v7": ("vi.robust_camera_check_v7(E)", bgr_to_grey),
    "V11.extract_features": ("vi.RobustCameraClassifierV11().extract_features(E)", bgr_to_grey),
    "V11.classify": ("vi.RobustCameraClassifierV11().classify(E)", bgr_to_grey),
    "V11.detect_squares": ("vi.RobustCameraClassifierV11().detect_squares(E)", square_cells),
    "V11.detect_text_regions": ("vi.RobustCameraClassifierV11().detect_text_regions(E)", text_regions),
    "V11.calculate_texture_entropy": ("vi.RobustCameraClassifierV11().calculate_texture_entropy(E)", None),
    "V7.extract_all_features": ("vi.RobustCameraClassifierV7().extract_all_features(E)", bgr_to_grey),
    "V7.classify": ("vi.RobustCameraClassifierV7().classify(E)", bgr_to_grey),
    "V7.detect_squares": ("vi.RobustCameraClassifierV7().detect_squares(E)", square_cells),
    "V7.detect_text_in_squares": ("vi.RobustCameraClassifierV7().detect_text_in_squares(E, [])", None),
    "V7.calculate_texture_entropy": ("vi.RobustCameraClassifierV7().calculate_texture_entropy(E)", None),
    "get_texture_rich_regions_non_overlap": ("vi.get_texture_rich_regions_non_overlap(E)", texture_regions),
    "PSNR": ("vi.PSNR(E, E)", lambda e: peak_signal_noise_ratio(e, e)),
    "SSIM": ("vi.SSIM(E, E)", None),
    "compare_images8": ("vi.compare_images8(E, E, 'a', 'b')", None),
    "align_images": ("vi.align_images(E, E)", None),
    "compare_images9": ("vi.compare_images9(E, E, 0.5, 'a', 0, 0, 0, 9, 9)", None),
    "split_image_into_9_parts_advanced": ("vi.split_image_into_9_parts_advanced(E, 9, 9)", None),
    "compute_phash_from_region": ("vi.compute_phash_from_region(E, (0, 0, 2, 2))", None),
    "compute_lbp": ("vi.compute_lbp(E)", None),
    "resize_if_needed": ("vi.resize_if_needed(E)", None),
    "analyze_frequency_features": ("vi.analyze_frequency_features(E)", None),
    "analyze_image_contrast_enhanced": ("vi.analyze_image_contrast_enhanced(E)", None),
    "save_visualization": ("vi.save_visualization({'original': E, 'gray': E, 'binary': E, 'table_lines': E}, "
                           "'vis.png')", None),
    "check_is_fine_line": ("vi.check_is_fine_line(E, 0, 0, 3, 0)", None),
    "detect_parallel_lines": ("vi.detect_parallel_lines(E, 10, 10)", None),
    "draw_bbox_with_label": (f"vi.draw_bbox_with_label(E, {CONTOUR}, 1)", None),
    "DocumentAnalyzer.features": ("[getattr(vi.DocumentAnalyzer(), m)(E) for m in ('_classify_colors', "
                                  "'_check_high_contrast_edges', '_check_texture_periodicity', "
                                  "'_check_shape_rectangularity', '_check_layout_alignment')]", None),
    "is_chinese_text_in_cell": ("vi.is_chinese_text_in_cell(E, (10, 10, 3))", lambda e: cv2.contourArea(e)),
    "is_valid_text_contour": ("vi.is_valid_text_contour(E, 10, 10)", lambda e: cv2.contourArea(e)),
    "filter_contours": ("vi.filter_contours([E], 10, 10)", lambda e: cv2.contourArea(e)),
    "ShapeSetMatcher.compute_shape_features": ("vi.ShapeSetMatcher().compute_shape_features(E)", resampled_contour),
    "ShapeSetMatcher.fourier_descriptors": ("vi.ShapeSetMatcher().fourier_descriptors(E)", resampled_contour),
    "get_contour_features": ("vi.get_contour_features(E)", None),
}

CHILD = """
import json, sys, warnings
import numpy as np
import vexto_image as vi
warnings.simplefilter("ignore")
for shape in json.loads(sys.argv[1]):
    E = np.zeros(shape, np.uint8)
    try:
        {call}
        outcome = None
    except Exception as e:
        outcome = [type(e).__module__ + "." + type(e).__name__, str(e)]
    print(json.dumps(outcome), flush=True)
"""

OWN_TEXTS = ("contiguous rows", "Unable to cast", "incompatible function arguments", "got arguments of unsupported")


def host_outcome(reference, shape):
    try:
        reference(np.zeros(shape, np.uint8))
    except Exception as e:
        return [type(e).__module__ + "." + type(e).__name__, str(e)]
    return None


@pytest.mark.parametrize("name", CASES)
def test_arrays_without_pixels(name, tmp_path):
    call, reference = CASES[name]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", CHILD.replace("{call}", call), json.dumps(SHAPES)],
                           capture_output=True, text=True, cwd=tmp_path, env=env, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    outcomes = [json.loads(line) for line in child.stdout.splitlines() if line.startswith(("[", "null"))]
    assert len(outcomes) == len(SHAPES), child.stdout
    for shape, ours in zip(SHAPES, outcomes):
        if ours is not None:
            assert not any(t in ours[1] for t in OWN_TEXTS), (shape, ours)
        if reference is not None:
            host = host_outcome(reference, shape)
            if host is not None:
                assert ours == host, shape


def test_the_crashing_calls_of_the_review_raise_cv2_error():
    import vexto_image as vi
    for shape in [(0, 0, 3), (0, 5, 3), (0, 0)]:
        image = np.zeros(shape, np.uint8)
        with pytest.raises(cv2.error, match=r"!_src.empty\(\) in function 'morphologyEx'"):
            vi.remove_table_lines(image)
        with pytest.raises(cv2.error, match=r"!_src.empty\(\) in function 'cvtColor'"):
            vi.detect_text_in_table(image)
