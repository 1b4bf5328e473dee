"""Contours and point sets as the host's cv2 calls take them: every element
type and layout the bindings accept is measured as they measure it, every
value they refuse fails with their own error, at the same call."""
import itertools

import cv2
import numpy as np
import pytest

import vexto_image as vi

POINTS = np.array([[10, 10], [40, 50], [60, 20], [15, 45]])
TYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float16", "float32",
         "float64", "bool", ">i4", ">f4"]


def layouts(a):
    wide = np.zeros((a.shape[0], 4), a.dtype)
    wide[:, :2] = a
    return {
        "rows": a, "n_1_2": a.reshape(-1, 1, 2), "1_n_2": a.reshape(1, -1, 2), "n_2_1": a.reshape(-1, 2, 1),
        "column_view": wide[:, :2], "every_other_row": np.repeat(a, 2, axis=0)[::2], "reversed": a[::-1],
        "fortran": np.asfortranarray(a), "transposed": a.T, "flat": a.ravel(), "empty": a[:0], "one_point": a[:1],
        "three_columns": wide[:, :3].copy(), "four_axes": a.reshape(-1, 1, 1, 2),
    }


CASES = [(t, name, c) for t in TYPES for name, c in layouts(POINTS.astype(t)).items()]
CASES += [("list", "rows", POINTS.tolist()), ("tuple", "rows", tuple(map(tuple, POINTS.tolist()))),
          ("none", "none", None), ("number", "number", 5), ("float32", "cv2_scalar", np.float32(3))]
IDS = ["%s-%s" % (t, name) for t, name, _ in CASES]


def outcome(fn):
    try:
        return "ok", fn()
    except Exception as e:  # the host's refusal, compared by class and text
        return type(e).__name__, str(e)


def host_features(c):
    m = cv2.moments(c)
    if m["m00"] != 0:
        cx, cy = int(m["m10"] / m["m00"]), int(m["m01"] / m["m00"])
    else:
        x, y, w, h = cv2.boundingRect(c)
        cx, cy = x + w // 2, y + h // 2
    x, y, w, h = cv2.boundingRect(c)
    area = cv2.contourArea(c)
    rect = cv2.minAreaRect(c)
    return cx, cy, w, h, area, min(rect[1]), max(rect[1])


def host_draw(img, c, idx):
    x, y, w, h = cv2.boundingRect(c)
    cv2.rectangle(img, (x, y), (x + w, y + h), (0, 255, 0), 2)
    cv2.putText(img, str(idx), (x, y - 5), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 255, 0), 1)


@pytest.mark.parametrize("kind,layout,contour", CASES, ids=IDS)
def test_measures_and_drawing_as_cv2(kind, layout, contour):
    got = outcome(lambda: vi.get_contour_features(contour))
    want = outcome(lambda: host_features(contour))
    assert got[0] == want[0] and (tuple(got[1]) == want[1] if got[0] == "ok" else got[1] == want[1])
    ours, theirs = np.zeros((80, 80, 3), np.uint8), np.zeros((80, 80, 3), np.uint8)
    assert outcome(lambda: vi.draw_bbox_with_label(ours, contour, 1)) == outcome(lambda: host_draw(theirs, contour, 1))
    assert np.array_equal(ours, theirs)


GREY = np.full((80, 80), 200, np.uint8)
GREY[20:50, 10:60:3] = 0  # dark strokes in the cell the points span

# The other entries, by the cv2 measure they take a contour to first: a
# value cv2 takes is measured as its packed copy is; one it refuses fails
# with cv2's error.
ENTRIES = {
    "filter_contours": (cv2.contourArea, lambda c: vi.filter_contours([c], 1000, 1000)[1].tolist()),
    "is_chinese_text_in_cell": (cv2.contourArea, lambda c: vi.is_chinese_text_in_cell(c, (1000, 1000))),
    "is_valid_text_contour": (cv2.contourArea, lambda c: vi.is_valid_text_contour(c, 1000, 1000)),
    "detect_text_in_squares": (cv2.boundingRect,
                               lambda c: vi.RobustCameraClassifierV7().detect_text_in_squares(GREY, [c])),
}


@pytest.mark.parametrize("entry", ENTRIES)
def test_entries_take_what_cv2_takes(entry):
    first, fn = ENTRIES[entry]
    for kind, layout, contour in CASES:
        refusal = outcome(lambda: first(contour))
        got = outcome(lambda: fn(contour))
        if refusal[0] != "ok":
            assert got == refusal, (kind, layout)
        elif isinstance(contour, np.ndarray):
            assert got == outcome(lambda: fn(np.ascontiguousarray(contour))), (kind, layout)
        else:  # None: no points
            assert got[0] == "ok", (kind, layout)


def generated_float_contours():
    """Float contours of 1-6 points whose coordinates mix finite values with
    NaN, +inf and -inf in every position, as float32 and float64."""
    rng = np.random.default_rng(11)
    specials = [np.nan, np.inf, -np.inf]
    for n in range(1, 7):
        for _ in range(12):
            points = rng.uniform(-50, 120, (n, 2)).round(1)
            picks = rng.random((n, 2)) < 0.35
            points[picks] = rng.choice(specials, picks.sum())
            for dtype in ("float32", "float64"):
                yield points.astype(dtype).reshape(-1, 1, 2)
    for x, y in itertools.product(specials + [5.0], repeat=2):  # one special point among finite ones
        yield np.array([[[0, 0]], [[x, y]], [[30, 20]]], np.float32)


def same_values(a, b):
    return len(a) == len(b) and all(type(x) is type(y) and (x == y or (x != x and y != y)) for x, y in zip(a, b))


def test_float_contours_with_nan_and_infinities_are_measured_as_the_host():
    wrong = []
    for contour in generated_float_contours():
        got, want = outcome(lambda: vi.get_contour_features(contour)), outcome(lambda: host_features(contour))
        fine = got[0] == want[0] and (same_values(tuple(got[1]), want[1]) if got[0] == "ok" else got[1] == want[1])
        if not fine:
            wrong.append((contour.dtype.name, contour.reshape(-1, 2).tolist(), got, want))
    assert wrong == []
