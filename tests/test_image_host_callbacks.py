"""Host code the engine calls (a classifier subclass's overrides, the
outside getfilemd5): an exception it raises reaches the caller unchanged,
also one whose text looks like a binding-layer message, and a wrong value it
returns fails where the host's own code would fail on it, with the host's
error."""
import builtins

import numpy as np
import pytest

import vexto_image as vi
from fixtures_image import scanned_text

IMG = np.dstack([scanned_text(120, 160, 3)] * 3)


def host_error(fn):
    try:
        fn()
    except Exception as e:  # noqa: BLE001 - kind and text are compared
        return type(e), str(e)
    raise AssertionError("the host's code raised nothing")


def raised(fn):
    with pytest.raises(Exception) as info:
        fn()
    return type(info.value), str(info.value)


BINDING_LOOKALIKE = TypeError("Unable to cast Python instance of type <class 'str'> to C++ type 'double'")


@pytest.mark.parametrize("cls, method", [
    (vi.RobustCameraClassifierV7, "extract_all_features"), (vi.RobustCameraClassifierV7, "detect_squares"),
    (vi.RobustCameraClassifierV7, "calculate_texture_entropy"), (vi.RobustCameraClassifierV11, "extract_features"),
    (vi.RobustCameraClassifierV11, "detect_text_regions"), (vi.RobustCameraClassifierV11, "detect_squares"),
])
@pytest.mark.parametrize("error", [BINDING_LOOKALIKE, RuntimeError("Unable to cast"), KeyError("x")])
def test_an_exception_of_an_override_passes_unchanged(cls, method, error):
    def fail(self, *args, **kwargs):
        raise error

    sub = type("Sub", (cls,), {method: fail})
    with pytest.raises(type(error)) as info:
        sub().classify(IMG)
    assert info.value is error


def features_of(value):
    """The host's rule code reads the features by key: what it raises for a
    value that is no feature mapping."""
    return host_error(lambda: value["red_ratio"])


@pytest.mark.parametrize("cls, method", [(vi.RobustCameraClassifierV7, "extract_all_features"),
                                         (vi.RobustCameraClassifierV11, "extract_features")])
@pytest.mark.parametrize("value", ["garbage", None, (1, 2), 7])
def test_a_wrong_feature_record_fails_as_the_hosts_rules_fail(cls, method, value):
    sub = type("Sub", (cls,), {method: lambda self, img: value})
    got = raised(lambda: sub().classify(IMG))
    if cls is vi.RobustCameraClassifierV11:
        assert got[0] is features_of(value)[0] and "unsupported types" not in got[1]
    else:
        assert got == features_of(value)


def unpack_two(value):
    squares, contours = value
    return len(squares)


@pytest.mark.parametrize("value", [None, "garbage", (1, 2, 3), ([], None, 5), (7, [])])
def test_a_wrong_square_detection_fails_as_the_hosts_unpacking(value):
    sub = type("Sub", (vi.RobustCameraClassifierV7,), {"detect_squares": lambda self, gray, *a: value})
    assert raised(lambda: sub().extract_all_features(IMG)) == host_error(lambda: unpack_two(value))


@pytest.mark.parametrize("value", ["garbage", None, (1, 2)])
def test_a_texture_value_is_kept_as_returned_and_fails_where_compared(value):
    sub = type("Sub", (vi.RobustCameraClassifierV7,), {"calculate_texture_entropy": lambda self, gray, *a: value})
    features = sub().extract_all_features(IMG)
    assert features["texture_entropy"] is value
    got = raised(lambda: sub().classify(IMG))
    assert "unsupported types" not in got[1] and "Unable to cast" not in got[1]
    assert got == host_error(lambda: value > 2.5)  # the rule that first reads it: texture_entropy > 2.5


def test_a_classify_ml_confidence_is_compared_as_the_host_compares(monkeypatch):
    sub = type("Sub", (vi.RobustCameraClassifierV7,), {"classify_ml": lambda self, f: ("document", "high")})
    c = sub()
    c.use_ml = True
    assert raised(lambda: c.classify(IMG, True)) == host_error(lambda: "high" > 60)


def test_getfilemd5_errors_are_printed_as_raised(tmp_path, monkeypatch, capsys):
    from fixtures_image import encode, photo, page_folder

    tf = page_folder(tmp_path, "a.pdf", {"img_1_0_0_120_160.png": encode(photo(160, 120, 1))})

    def md5(path):
        raise TypeError("Unable to cast Python instance of type <class 'str'>")

    monkeypatch.setattr(builtins, "getfilemd5", md5, raising=False)
    dicts = ({}, {}, {})
    list(vi.process_image("a", tf, *dicts))
    out = capsys.readouterr().out
    assert "Unable to cast Python instance of type <class 'str'>" in out and dicts == ({}, {}, {})


@pytest.mark.parametrize("value", ["high", None, [0.9]])
def test_document_analyzer_scores_of_overrides_are_compared_as_the_host_compares(tmp_path, value):
    import cv2

    path = str(tmp_path / "page.png")
    cv2.imwrite(path, IMG)
    sub = type("Sub", (vi.DocumentAnalyzer,), {"_check_qr_code_enhanced": lambda self, img, f: value})
    assert raised(lambda: sub().analyze_color_transition_type(path)) == host_error(lambda: value > 0.85)


def test_document_analyzer_natural_score_keeps_the_hosts_arithmetic(tmp_path):
    import cv2
    from fractions import Fraction

    path = str(tmp_path / "page.png")
    cv2.imwrite(path, IMG)
    sub = type("Sub", (vi.DocumentAnalyzer,), {"_check_natural_scene_enhanced": lambda self, img, f: Fraction(7, 2),
                                               "_check_qr_code_enhanced": lambda self, img, f: 0})
    kind, confidence, raw = sub().analyze_color_transition_type(path)
    assert kind == "natural" and confidence == 1  # min(1, 3.5 * 0.8 or 1.2), a host number all through
    bad = type("Bad", (vi.DocumentAnalyzer,), {"_check_natural_scene_enhanced": lambda self, img, f: "x"})
    assert raised(lambda: bad().analyze_color_transition_type(path)) == host_error(lambda: "x" * 0.8)
