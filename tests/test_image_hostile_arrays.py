"""Host arrays of a class that overrides what a subclass can override
(astype, __array__, __array_interface__, shape, strides, dtype, reshape,
copy, view, __getitem__, __len__, __array_function__ ...) to hand back
arrays too small or too large, of another element type, no array at all, or
to raise, at every array entry of vexto_image. Each call gives what the
entry gives for a plain copy of the same values, or raises as the host
raises; it never reads memory the array does not own. The calls of an entry
run in a child process, so that a crash fails the case that made it (and the
remaining cases run in a new child)."""
import json
import os
import subprocess
import sys
import warnings

import cv2
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


class HostileError(Exception):
    """What a raising override raises."""


# -- what an override hands back -------------------------------------------

_KEEP = []  # buffers an interface below points into, kept alive


def _small_interface():
    buffer = np.zeros(4, np.float32)
    _KEEP.append(buffer)
    return {"shape": (4000, 1000), "typestr": "<f4", "data": (buffer.ctypes.data, False), "version": 3}


def _raise(*_):
    raise HostileError("the host's override refuses")


ARRAYS = {
    "too small": lambda: np.full((1, 1000), 7, np.float32),
    "too large": lambda: np.full((600, 800, 3), 7, np.uint8),
    "other type": lambda: np.zeros((2, 2), np.complex128),
    # its first value last in its memory: read forward from there, past the end
    "reversed": lambda: np.full((1000, 1, 2), 7, np.int32)[::-1],
    "no array": lambda: "not an array",
    "raises": _raise,
}
TUPLES = {
    "too small": lambda: (1, 1000),
    "too large": lambda: (6000, 8000, 3),
    "other type": lambda: (2.5, "x"),
    "no tuple": lambda: 7,
    "raises": _raise,
}
DTYPES = {
    "complex": lambda: np.dtype(np.complex128),
    "uint8": lambda: np.dtype(np.uint8),
    "text": lambda: "float32",
    "no dtype": lambda: 7,
    "raises": _raise,
}
COUNTS = {
    "one": lambda: 1,
    "huge": lambda: 10 ** 6,
    "negative": lambda: -1,
    "no number": lambda: "x",
    "raises": _raise,
}
INTERFACES = {
    "small buffer": _small_interface,
    "no dict": lambda: 7,
    "raises": _raise,
}
ITERATORS = {
    "too small": lambda: iter([np.full(1000, 7, np.float32)]),
    "empty": lambda: iter([]),
    "raises": _raise,
}

# override -> (a method or a property, what it hands back)
OVERRIDES = {
    "astype": ("method", ARRAYS),
    "__array__": ("method", ARRAYS),
    "reshape": ("method", ARRAYS),
    "copy": ("method", ARRAYS),
    "view": ("method", ARRAYS),
    "__getitem__": ("method", ARRAYS),
    "flatten": ("method", ARRAYS),
    "ravel": ("method", ARRAYS),
    "transpose": ("method", ARRAYS),
    "squeeze": ("method", ARRAYS),
    "tolist": ("method", ARRAYS),
    "tobytes": ("method", ARRAYS),
    "__array_function__": ("method", ARRAYS),
    "__array_ufunc__": ("method", ARRAYS),
    "__iter__": ("method", ITERATORS),
    "__len__": ("method", COUNTS),
    "shape": ("property", TUPLES),
    "strides": ("property", TUPLES),
    "dtype": ("property", DTYPES),
    "ndim": ("property", COUNTS),
    "size": ("property", COUNTS),
    "itemsize": ("property", COUNTS),
    "T": ("property", ARRAYS),
    "data": ("property", ARRAYS),
    "__array_interface__": ("property", INTERFACES),
    "__array_struct__": ("property", COUNTS),
}


def hostile_class(override, behaviour):
    kind, table = OVERRIDES[override]
    make = table[behaviour]
    if kind == "property":
        member = property(lambda self: make())
    else:
        def member(self, *args, **kwargs):
            return make()
    return type("Hostile", (np.ndarray,), {override: member})


# -- the entries and their inputs --------------------------------------------

def _inputs():
    from test_image_host_arrays import binary, colour, grey
    from fixtures_image import photo
    rng = np.random.default_rng(5)
    histogram, cost, bits = rng.integers(0, 5000, 36).astype(np.float64), rng.random((5, 7)), rng.random((8, 8)) > 0.5
    square = np.array([[[10, 10]], [[60, 12]], [[62, 40]], [[58, 70]], [[12, 66]], [[8, 40]]], np.int32)
    centres = np.array([(x + (y % 3), y) for y in (12, 40, 71) for x in range(4, 200, 9)], np.float64)
    return {
        "colour": colour,
        "grey": grey,
        "binary": binary,
        "photo": lambda: photo(160, 200, 5),
        "contour": lambda: square,
        "points": centres.copy,
        "columns": lambda: centres[:, ::-1].copy(),
        "histogram": histogram.copy,
        "cost": cost.copy,
        "bits": bits.copy,
    }


# Element types each input is also given as: 8-byte integers, values in the
# other byte order and bool are the ones a reader converts before reading.
ELEMENT_TYPES = {
    "colour": [None, "int64", ">u2"], "grey": [None, "int64", ">f4", "bool"],
    "binary": [None, "int64", ">f4", "bool"],
    "photo": [None, "int64", ">u2"], "contour": [None, "int64", ">i4"], "points": [None, "int64", ">f8"],
    "columns": [None, "int64", ">f8"],
    "histogram": [None, "int64", ">f8"], "cost": [None, "int64", ">f8"], "bits": [None],
}
CONTOUR = "np.array([[[0, 0]], [[30, 0]], [[30, 20]]], np.int32)"

# entry -> (input, call of the array E)
ENTRIES = {
    "remove_table_lines": ("binary", "vi.remove_table_lines(E)"),
    "detect_text_in_table": ("colour", "vi.detect_text_in_table(E)[:2]"),
    "detect_table_lines": ("binary", "vi.detect_table_lines(E)"),
    "detect_table_structure": ("grey", "vi.detect_table_structure(E)"),
    "robust_camera_check_v11": ("colour", "vi.robust_camera_check_v11(E)"),
    "robust_camera_check_v7": ("colour", "vi.robust_camera_check_v7(E)"),
    "V11.extract_features": ("colour", "vi.RobustCameraClassifierV11().extract_features(E)"),
    "V11.classify": ("colour", "vi.RobustCameraClassifierV11().classify(E)"),
    "V11.detect_squares": ("grey", "vi.RobustCameraClassifierV11().detect_squares(E)"),
    "V11.detect_text_regions": ("grey", "vi.RobustCameraClassifierV11().detect_text_regions(E)"),
    "V11.calculate_texture_entropy": ("grey", "vi.RobustCameraClassifierV11().calculate_texture_entropy(E)"),
    "V7.extract_all_features": ("colour", "vi.RobustCameraClassifierV7().extract_all_features(E)"),
    "V7.classify": ("colour", "vi.RobustCameraClassifierV7().classify(E)"),
    "V7.detect_squares": ("grey", "vi.RobustCameraClassifierV7().detect_squares(E)"),
    "V7.detect_text_in_squares": ("grey", f"vi.RobustCameraClassifierV7().detect_text_in_squares(E, [{CONTOUR}])"),
    "V7.calculate_texture_entropy": ("grey", "vi.RobustCameraClassifierV7().calculate_texture_entropy(E)"),
    "get_texture_rich_regions_non_overlap": ("grey", "vi.get_texture_rich_regions_non_overlap(E, (40, 40), 20)"),
    "PSNR": ("grey", "vi.PSNR(E, P)"),
    "PSNR test": ("grey", "vi.PSNR(P, E)"),
    "SSIM": ("colour", "vi.SSIM(E, P, channel_axis=2)"),
    "SSIM test": ("grey", "vi.SSIM(P, E)"),
    "compare_images8": ("colour", "vi.compare_images8(E, P, 'a', 'b')"),
    "align_images": ("photo", "vi.align_images(E, P)"),
    "align_images target": ("photo", "vi.align_images(P, E)"),
    "compare_images9": ("colour", "vi.compare_images9(E, P, 0.5, 'a', 0, 10, 10, 90, 70)"),
    "split_image_into_9_parts_advanced": ("grey", "vi.split_image_into_9_parts_advanced(E, 160, 120)"),
    "compute_phash_from_region": ("colour", "vi.compute_phash_from_region(E, (10, 10, 60, 50))"),
    "compute_lbp": ("grey", "vi.compute_lbp(E)"),
    "resize_if_needed": ("colour", "vi.resize_if_needed(E, 100)"),
    "analyze_frequency_features": ("grey", "vi.analyze_frequency_features(E)"),
    "analyze_image_contrast_enhanced": ("grey", "vi.analyze_image_contrast_enhanced(E)"),
    "save_visualization": ("colour", "vi.save_visualization({'original': E, 'gray': P[..., 0], "
                                     "'binary': P[..., 1], 'table_lines': P[..., 2]}, 'vis.png')"),
    "check_is_fine_line": ("binary", "vi.check_is_fine_line(E, 10, 40, 150, 40)"),
    "detect_parallel_lines": ("binary", "vi.detect_parallel_lines(E, 120, 160)"),
    "draw_bbox_with_label": ("colour", f"(vi.draw_bbox_with_label(E, {CONTOUR}, 1), np.array(E))"),
    "DocumentAnalyzer.features": ("colour", "[getattr(vi.DocumentAnalyzer(), m)(E) for m in ('_classify_colors', "
                                            "'_check_high_contrast_edges', '_check_texture_periodicity', "
                                            "'_check_shape_rectangularity', '_check_layout_alignment', "
                                            "'_check_red_dominance', '_check_binary_regions')]"),
    "is_chinese_text_in_cell": ("contour", "vi.is_chinese_text_in_cell(E, (400, 400, 3))"),
    "is_valid_text_contour": ("contour", "vi.is_valid_text_contour(E, 400, 400)"),
    "filter_contours": ("contour", "vi.filter_contours([E], 400, 400)"),
    "ShapeSetMatcher.compute_shape_features": ("contour", "vi.ShapeSetMatcher().compute_shape_features(E)"),
    "ShapeSetMatcher.fourier_descriptors": ("contour", "vi.ShapeSetMatcher().fourier_descriptors(E)"),
    "get_contour_features": ("contour", "vi.get_contour_features(E)"),
    "calculate_connection_ratio": ("points", "vi.calculate_connection_ratio(E)"),
    "detect_horizontal_lines": ("points", "vi.HorizontalTextLineDetector().detect_horizontal_lines(E)"),
    "detect_vertical_lines": ("columns", "vi.VerticalTextLineDetector().detect_vertical_lines(E)"),
    "detect_text_lines_enhanced": ("points", "vi.detect_text_lines_enhanced(E, (220, 80))"),
    "detect_text_lines_with_table_awareness": ("points",
                                               "vi.detect_text_lines_with_table_awareness(E, (220, 80))"),
    "find_multiple_peaks": ("histogram", "vi.find_multiple_peaks(E)"),
    "linear_sum_assignment": ("cost", "vi.linear_sum_assignment(E)"),
    "ImageHash": ("bits", "str(vi.ImageHash(E))"),
}

# Element types whose outcome OpenCV itself does not repeat: ORB on 16-bit
# colour finds other keypoints from call to call (the host's own cv2 gives
# several outcomes in a few calls on one array, others again on another
# thread), so a case is judged by what it may never do.
VARYING = {"align_images": [">u2"], "align_images target": [">u2"]}

# What the host raises when its own code meets such a value: an override's
# own error, or the errors of Python, NumPy and OpenCV for a value they
# cannot use. Never the binding layer's words.
HOST_ERRORS = (HostileError, TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, cv2.error)
OWN_TEXTS = ("Unable to cast", "incompatible function arguments", "got arguments of unsupported",
             "not laid out as its shape says", "NumPy's conversion")


def cases(entry):
    """The cases of `entry`: element type / override: what it hands back."""
    for element in ELEMENT_TYPES[ENTRIES[entry][0]]:
        for override, (_, table) in OVERRIDES.items():
            for behaviour in table:
                yield f"{element or 'as made'}/{override}: {behaviour}"


def _outcome(call):
    try:
        return "value", call()
    except Exception as e:  # noqa: BLE001 - the kind and the text are judged
        return "error", e


def run_entry(entry, wanted):
    """The child: runs the cases `wanted` of `entry`, one JSON line each."""
    import vexto_image as vi
    from test_image_host_arrays import same
    warnings.simplefilter("ignore")
    source, call = ENTRIES[entry]
    make = _inputs()[source]
    code = compile(call, entry, "eval")
    partner = make()  # the other argument of a two-image entry: a plain array
    expected, unstable = {}, set(VARYING.get(entry, ()))

    def agree(x, y):
        return x[0] == y[0] and (same(x[1], y[1]) if x[0] == "value" else type(x[1]) is type(y[1]))

    def evaluate(E):
        return eval(code, {"vi": vi, "np": np, "E": E, "P": partner.copy()})

    for case in wanted:
        element, rest = case.split("/", 1)
        override, behaviour = rest.split(": ")
        values = make() if element == "as made" else make().astype(element)
        if element not in expected:
            expected[element] = _outcome(lambda: evaluate(values.copy()))
        want = expected[element]

        def varies():
            # OpenCV's own result for some inputs differs from call to call
            # (ORB on 16-bit samples): a plain copy then sets no value to
            # match, and a case is judged by what it may never do.
            if element not in unstable and any(not agree(want, _outcome(lambda: evaluate(values.copy())))
                                               for _ in range(16)):
                unstable.add(element)
            return element in unstable

        print(json.dumps({"start": case}), flush=True)
        hostile = values.copy().view(hostile_class(override, behaviour))
        kind, got = _outcome(lambda: evaluate(hostile))
        if kind == "value":
            # Or a value a plain copy also gives, where OpenCV's answer varies.
            fine = (want[0] == "value" and bool(same(got, want[1]))) or varies() or any(
                agree(("value", got), _outcome(lambda: evaluate(values.copy()))) for _ in range(16))
            detail = "" if fine else f"gave {got!r:.300}, a plain copy {want[1]!r:.300}"
        else:
            text = f"{type(got).__module__}.{type(got).__name__}: {got}"
            fine = isinstance(got, HOST_ERRORS) and not any(t in str(got) for t in OWN_TEXTS)
            if want[0] == "error" and type(got) is type(want[1]):
                fine = True
            detail = "" if fine else f"raised {text:.400}"
        print(json.dumps({"case": case, "ok": fine, "detail": detail}), flush=True)


def run_child(entry, wanted, cwd):
    """The outcomes of `entry`'s cases, a crash counted against the case
    running when it came; the cases after it run in a new child."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    results, remaining = {}, list(wanted)
    while remaining:
        child = subprocess.run([sys.executable, os.path.abspath(__file__), entry, json.dumps(remaining)],
                               capture_output=True, text=True, cwd=cwd, env=env, timeout=1800)
        started = None
        for line in child.stdout.splitlines():
            if not line.startswith("{"):
                continue
            record = json.loads(line)
            if "start" in record:
                started = record["start"]
            else:
                results[record["case"]] = (record["ok"], record["detail"])
                started = None
        if child.returncode == 0:
            break
        if started is None:
            pytest.fail(f"{entry}: the child ended with {child.returncode}: {child.stderr[-2000:]}")
        results[started] = (False, f"the child ended with {child.returncode}: {child.stderr[-1500:]}")
        remaining = remaining[remaining.index(started) + 1:]
    return results


@pytest.mark.parametrize("entry", ENTRIES)
def test_hostile_subclasses_are_read_as_plain_arrays(entry, tmp_path):
    results = run_child(entry, list(cases(entry)), tmp_path)
    failed = {name: detail for name, (ok, detail) in results.items() if not ok}
    assert not failed, json.dumps(failed, indent=1)[:6000]


def test_the_issues_subclass_is_read_as_a_plain_array(tmp_path):
    # An astype handing back a smaller array of another type than the one
    # asked for, on values in the other byte order, as the issue gives it.
    code = """
import numpy as np, vexto_page, vexto_image as vi
class S(np.ndarray):
    def astype(self, *a, **k): return np.full((1, 1000), 7, np.float32)
for shape in [(4000, 1000), (64, 64)]:
    a = (np.arange(np.prod(shape)) % 251).reshape(shape).astype(">f4")
    assert np.array_equal(vi.remove_table_lines(a.view(S)), vi.remove_table_lines(np.array(a, "<f4")))
    for f in (vi.detect_table_lines, vi.detect_table_structure, vi.analyze_image_contrast_enhanced,
              lambda x: vi.resize_if_needed(x, 32)[0]):
        for hostile in (a.view(S), a.astype(np.int64).view(S)):
            plain = np.array(hostile)
            try:
                want = repr(f(plain))
            except Exception as e:
                want = type(e).__name__  # which of OpenCV's refusals comes first may vary
            try:
                got = repr(f(hostile))
            except Exception as e:
                got = type(e).__name__
            assert got == want, (f, hostile.dtype, shape, got[:200], want[:200])
print("ok")
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, env=env,
                           timeout=600)
    assert child.returncode == 0 and child.stdout.strip().endswith("ok"), child.stderr[-3000:]


if __name__ == "__main__":
    run_entry(sys.argv[1], json.loads(sys.argv[2]))
