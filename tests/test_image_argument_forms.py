"""Arguments as the host passes them: file names that are not UTF-8, wrong
kinds of values, arrays of any layout and type. Failures come in the host's
or OpenCV's own words, never in the binding layer's."""
import json
import os
import pathlib

import cv2
import numpy as np
import pytest

from fixtures_image_v6 import text_page
import vexto_image as vi

BINDING_TEXTS = ("Unable to cast", "incompatible function arguments", "Internal error: pybind11",
                 "PYBIND11_DETAILED_ERROR_MESSAGES", "C++ type")


@pytest.fixture
def odd_name(tmp_path):
    """A readable page under a name whose bytes are not UTF-8 (the host sees
    a lone surrogate)."""
    folder = os.fsencode(str(tmp_path))
    raw = os.path.join(folder, b"page\xff.png")
    page = cv2.resize(text_page(), (300, 420))
    ok, data = cv2.imencode(".png", page)
    with open(raw, "wb") as f:
        f.write(data.tobytes())
    return os.fsdecode(raw), page


def test_names_that_are_not_utf8_reach_the_file(odd_name, capsys):
    path, page = odd_name
    assert "\udcff" in path and os.path.exists(path)
    assert vi.robust_camera_check_v11(path)[:2] == vi.robust_camera_check_v11(page)[:2]
    assert vi.robust_camera_check_v7(path)[:2] == vi.robust_camera_check_v7(page)[:2]
    assert vi.imread(path).shape == page.shape
    assert vi.save_is_heavy_text_image_fast(path, True, 0.5, "ok") is True
    assert vi.load_is_heavy_text_image_fast(path) == (True, 0.5, "ok")
    vi.quick_detect(path)
    vi.quick_detect_mser(path)
    assert os.path.exists(path + ".istext") and os.path.exists(path + ".jpg")
    assert vi.fd_detect_density(path)[0] is not None
    assert vi.get_phash(path) is not None
    assert " 行号 " not in capsys.readouterr().out


@pytest.mark.parametrize("text", ["zz", "ab\udcff"])
def test_hash_texts_fail_as_int_does(text):
    with pytest.raises(ValueError) as theirs:
        int(text, 16)
    for parse in (vi.hex_to_hash, vi.get_phash_bucket):
        with pytest.raises(ValueError) as ours:
            parse(text)
        assert str(ours.value) == str(theirs.value)


def test_reason_with_a_lone_surrogate_is_not_written(tmp_path, capsys):
    image = str(tmp_path / "a.png")
    assert vi.save_is_heavy_text_image_fast(image, True, 0.5, "bad \udcff") is False
    out = capsys.readouterr().out
    assert " 行号 " in out and "surrogates not allowed" in out
    assert not os.path.exists(image + ".istext")


def test_failed_reads_are_memoised_in_bucket_comparisons(tmp_path, capsys):
    missing = str(tmp_path / "gone.png")
    assert vi.imread(missing) is None
    assert capsys.readouterr().out.count(" 行号 ") == 3
    for _ in range(3):
        assert vi.imread(missing) is None
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("kwargs", [
    {"scene_type": None}, {"scene_type": 3}, {"blocal": "yes"}, {"debug": []}, {"compute_phash": 0},
])
def test_density_arguments_by_truth_and_scene_defaults(tmp_path, kwargs, capsys):
    path = str(tmp_path / "p.png")
    cv2.imwrite(path, cv2.resize(text_page(), (300, 420)))
    got = vi.fd_detect_density(path, **kwargs)
    assert len(got) == (4 if kwargs.get("compute_phash") == 0 else 5) and got[0] is not None


def test_density_path_object_is_the_failure_tuple(tmp_path, capsys):
    got = vi.fd_detect_density(pathlib.Path(tmp_path / "p.png"))
    assert got == (None,) * 5
    assert " 行号 " in capsys.readouterr().out


@pytest.mark.parametrize("value", ["x", None, [1]])
def test_rule_engine_features_fail_as_the_host_compares(value):
    features = dict.fromkeys(vi.RobustCameraClassifierV7().feature_names, 0)
    features["red_ratio"] = value
    with pytest.raises(TypeError) as ours:
        vi.RobustCameraClassifierV7().classify_rule_based(features)
    with pytest.raises(TypeError) as host:
        value > 0.15
    assert str(ours.value) == str(host.value)
    features["red_ratio"], features["noise_std"] = 0, value
    with pytest.raises(TypeError) as ours:
        vi.RobustCameraClassifierV7().classify_rule_based(features)
    with pytest.raises(TypeError) as host:
        2 < value
    assert str(ours.value) == str(host.value)


@pytest.mark.parametrize("dtype", [np.float64, np.int16, np.float32, np.int64])
def test_texture_entropy_takes_any_grey_values(dtype):
    grey = cv2.cvtColor(cv2.resize(text_page(), (120, 90)), cv2.COLOR_BGR2GRAY)
    clf = vi.RobustCameraClassifierV7()
    values = grey.astype(dtype)
    assert clf.calculate_texture_entropy(values) == clf.calculate_texture_entropy(grey)
    # Values outside 0..256 are counted in no bin, as NumPy's histogram has it.
    shifted = values.astype(np.float64) - 300
    windows = [shifted[y:y + 15, x:x + 15] for y in range(0, 90 - 15, 15) for x in range(0, 120 - 15, 15)]
    assert all(np.histogram(w, bins=8, range=(0, 256))[0].sum() == 0 for w in windows)
    assert clf.calculate_texture_entropy(shifted) == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("img", [
    np.zeros((40, 40, 3), np.uint16), np.zeros((40, 40, 3), np.float32), b"abc", [[1, 2, 3]], 7,
])
def test_v11_passes_opencv_errors_through(img):
    with pytest.raises(cv2.error) as ours:
        vi.robust_camera_check_v11(img)
    with pytest.raises(cv2.error) as theirs:
        gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
        cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
        cv2.Canny(gray, 50, 150)
    assert str(ours.value) == str(theirs.value)


def test_table_lines_refuse_booleans_as_opencv_does():
    binary = np.zeros((50, 60), bool)
    with pytest.raises(cv2.error) as ours:
        vi.detect_table_lines(binary)
    with pytest.raises(cv2.error) as theirs:
        cv2.morphologyEx(binary, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (6, 1)))
    assert str(ours.value) == str(theirs.value)


def table_page():
    page = np.full((200, 300, 3), 255, np.uint8)
    for y in range(20, 200, 45):
        cv2.line(page, (10, y), (290, y), (0, 0, 0), 2)
    for x in range(10, 300, 70):
        cv2.line(page, (x, 20), (x, 155), (0, 0, 0), 2)
    cv2.putText(page, "AB 12", (25, 50), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (0, 0, 0), 2)
    return page


@pytest.mark.parametrize("layout", [
    lambda a: a[:, :, ::-1], lambda a: a[::2, ::2], lambda a: np.asfortranarray(a),
    lambda a: a.transpose(1, 0, 2), lambda a: a[::-1],
])
def test_table_functions_take_any_layout(capsys, layout):
    page = layout(table_page())
    packed = np.ascontiguousarray(page)
    grey = cv2.cvtColor(packed, cv2.COLOR_BGR2GRAY)
    odd_grey = np.asfortranarray(grey)[::-1][::-1]
    assert not odd_grey.flags.c_contiguous
    mine, same = vi.detect_text_in_table(page), vi.detect_text_in_table(packed)
    assert [c.tolist() for c in mine[0]] == [c.tolist() for c in same[0]] and mine[1] == same[1]
    assert np.array_equal(vi.remove_table_lines(odd_grey), vi.remove_table_lines(grey))
    assert vi.detect_table_structure(odd_grey) == vi.detect_table_structure(grey)
    with pytest.raises(cv2.error):
        vi.detect_table_structure(grey.astype(np.float32))


class _Shaped:
    shape = (4, 4)


@pytest.mark.parametrize("value", [2, 3, 2.5, "page", b"\x02\x00\x00\x00", (2, 3), object(), _Shaped()])
def test_table_functions_refuse_what_is_no_array(value, capsys):
    # Read as an array, an int 2 passed for the axes count and crashed the host.
    for call in (vi.detect_text_in_table, vi.detect_table_structure):
        with pytest.raises((TypeError, ValueError, AttributeError)):
            call(value)
    with pytest.raises(TypeError, match="expected an image array"):
        vi.detect_text_in_table(value)
    assert capsys.readouterr().out == ""


def test_int64_contours_are_measured():
    contour = np.array([[10, 10], [40, 10], [40, 40], [10, 40]])
    assert contour.dtype == np.int64
    kept, as_int32 = vi.filter_contours([contour], 400, 400), vi.filter_contours([contour.astype(np.int32)], 400, 400)
    assert len(kept[0]) == len(as_int32[0]) and all(a is contour for a in kept[0])
    assert kept[1].tolist() == as_int32[1].tolist() and kept[2].tolist() == as_int32[2].tolist()
    assert vi.is_chinese_text_in_cell(contour, (400, 400), None) == \
        vi.is_chinese_text_in_cell(contour.astype(np.int32), (400, 400), None)


def test_points_that_are_no_numbers_fail_in_numpy():
    detector = vi.HorizontalTextLineDetector()
    with pytest.raises(TypeError) as ours:
        detector.detect_horizontal_lines([[1, "a"]] * 9)
    with pytest.raises(TypeError) as theirs:
        np.array([[1, "a"]] * 9)[:, 0].min()
    assert str(ours.value) == str(theirs.value)


WRONG_KINDS = [(), (object(),), (None, None), (1.5, b"x", {}), ("", [], 3, None)]


def callables_of_the_module():
    """Every public function of vexto_image, and every public method of an
    instance of each of its classes that builds without arguments."""
    for name in sorted(dir(vi)):
        member = getattr(vi, name)
        if name.startswith("_"):
            continue
        if type(member).__name__ == "builtin_function_or_method":
            yield name, member
        elif isinstance(member, type) and member.__module__ == "vexto_image":
            try:
                instance = member()
            except Exception:
                continue
            for method in sorted(dir(instance)):
                bound = getattr(instance, method)
                if not method.startswith("_") and type(bound).__name__ == "method":
                    yield f"{name}.{method}", bound


def test_no_binding_message_reaches_the_host(tmp_path, monkeypatch, capsys):
    """Every public function and method of vexto_image, called with argument
    kinds it does not take, fails (or answers) in the host's words."""
    monkeypatch.chdir(tmp_path)
    leaked = []
    for name, member in callables_of_the_module():
        for args in WRONG_KINDS:
            try:
                member(*args)
            except BaseException as e:  # noqa: B902 - any failure form is checked
                text = f"{type(e).__name__}: {e} {e.__context__!r} {e.__cause__!r}"
                if any(t in text for t in BINDING_TEXTS):
                    leaked.append((name, args, text[:200]))
    out = capsys.readouterr().out
    assert leaked == []
    assert not any(t in out for t in BINDING_TEXTS)


def test_wrong_kinds_name_the_function():
    # A path that is no text fails as the host's own path functions do.
    with pytest.raises(TypeError, match=r"^expected str, bytes or os.PathLike object, not int$"):
        vi.get_phash(5)
    # A missing argument gets the host's words for its method.
    with pytest.raises(TypeError, match=r"^RobustCameraClassifierV7\.classify_ml\(\) missing 1 required positional "
                                        r"argument: 'features'$"):
        vi.RobustCameraClassifierV7().classify_ml()
    # An argument the binding cannot convert: the function and the kinds it was given.
    with pytest.raises(TypeError, match=r"^imread\(\) got arguments of unsupported types: \(str, str\)$"):
        vi.imread("x", "y")
