"""Host arrays as a host hands them on: arrays that came through pickle (a
multiprocessing queue, a cache), np.load, np.frombuffer, stored in the other
byte order, views and subclasses give what a fresh array gives, at every
array entry of vexto_image. Element types OpenCV's bindings refuse raise the
host's own cv2.error, as the host's cv2 call raises it."""
import io
import os
import multiprocessing
import pickle
import tempfile
import warnings

import cv2
import numpy as np
import pytest

import vexto_image as vi
from fixtures_image import photo, scanned_text


class Tagged(np.ndarray):
    """A subclass as hosts make them (an array with an attribute)."""


def via_pickle(a):
    return pickle.loads(pickle.dumps(a))


def via_queue(a):
    queue = multiprocessing.get_context("spawn").Queue()
    queue.put(a)
    out = queue.get(timeout=30)
    queue.close()
    queue.join_thread()
    return out


def via_load(a):
    buffer = io.BytesIO()
    np.save(buffer, a)
    buffer.seek(0)
    return np.load(buffer)


def via_mmap(a):
    with tempfile.NamedTemporaryFile(suffix=".npy", delete=False) as f:
        np.save(f, a)
    out = np.load(f.name, mmap_mode="r")  # a read-only np.memmap; the mapping outlives the name
    os.unlink(f.name)
    return out


def via_frombuffer(a):
    return np.frombuffer(a.tobytes(), a.dtype).reshape(a.shape)  # read-only


def swapped(a):
    return a.astype(a.dtype.newbyteorder())


def strided_view(a):
    wide = np.zeros((a.shape[0], a.shape[1] * 2) + a.shape[2:], a.dtype)
    wide[:, ::2] = a
    return wide[:, ::2]


def subclass(a):
    out = a.copy().view(Tagged)
    out.tag = "host"
    return out


ORIGINS = {"pickle": via_pickle, "queue": via_queue, "np.load": via_load, "np.load mmap": via_mmap,
           "np.frombuffer": via_frombuffer,
           "other byte order": swapped, "strided view": strided_view, "Fortran order": np.asfortranarray,
           "subclass": subclass}


def colour():
    page = cv2.cvtColor(scanned_text(120, 160, 3), cv2.COLOR_GRAY2BGR)
    page[20:60, 30:90] = photo(40, 60, 4)
    page[80:100, 100:140] = (30, 30, 220)  # a red mark
    return page


def grey(dtype=np.uint8):
    return cv2.cvtColor(colour(), cv2.COLOR_BGR2GRAY).astype(dtype)


def binary(dtype=np.uint8):
    img = np.zeros((120, 160), np.uint8)
    img[40, 10:150] = 255
    img[10:110, 70] = 255
    img[60:70, 20:30] = 255
    return img.astype(dtype)  # int8: the cast wraps, as a host's cast does


def classify_v7(img):
    return vi.RobustCameraClassifierV7().classify(img)


def classify_v11(img):
    return vi.RobustCameraClassifierV11().classify(img)


# entry -> (input, call); each input goes through every origin.
ENTRIES = {
    "detect_text_in_table": (colour, lambda a: vi.detect_text_in_table(a)[:2]),
    "remove_table_lines uint8": (binary, vi.remove_table_lines),
    "remove_table_lines float32": (lambda: binary(np.float32), vi.remove_table_lines),
    "remove_table_lines uint16": (lambda: binary(np.uint16), vi.remove_table_lines),
    "detect_table_structure": (grey, vi.detect_table_structure),
    "detect_table_lines": (binary, vi.detect_table_lines),
    "compute_lbp uint8": (grey, vi.compute_lbp),
    "compute_lbp float64": (lambda: grey(np.float64), vi.compute_lbp),
    "compute_lbp uint32": (lambda: grey(np.uint32), vi.compute_lbp),
    "resize_if_needed": (colour, lambda a: vi.resize_if_needed(a, 100)),
    "resize_if_needed int16": (lambda: grey(np.int16), lambda a: vi.resize_if_needed(a, 100)),
    "align_images": (lambda: photo(160, 200, 5), lambda a: vi.align_images(a, photo(160, 200, 5))),
    "SSIM": (colour, lambda a: vi.SSIM(a, colour(), channel_axis=2)),
    "SSIM float64": (lambda: grey(np.float64) / 255, lambda a: vi.SSIM(a, grey(np.float64) / 300, data_range=1)),
    "V7 classify": (colour, classify_v7),
    "V11 classify": (colour, classify_v11),
    "robust_camera_check_v7": (colour, vi.robust_camera_check_v7),
    "robust_camera_check_v11": (colour, vi.robust_camera_check_v11),
    "V7 texture entropy float64": (lambda: grey(np.float64),
                                   lambda a: vi.RobustCameraClassifierV7().calculate_texture_entropy(a)),
    "analyze_image_contrast_enhanced": (grey, vi.analyze_image_contrast_enhanced),
}


def same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and a.dtype.newbyteorder("=") == b.dtype.newbyteorder("=") and \
            np.array_equal(a, b, equal_nan=True)
    if isinstance(a, (tuple, list)) and isinstance(b, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and (a == b or (a != a and b != b))


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("entry", ENTRIES)
def test_array_origins_give_what_a_fresh_array_gives(entry, origin, capsys):
    make, call = ENTRIES[entry]
    fresh = make()
    expected = call(fresh)
    got = call(ORIGINS[origin](make()))
    assert same(got, expected), (entry, origin)


# The Part's first OpenCV call of each entry, as the host makes it.
HOST_FIRST_CALL = {
    "remove_table_lines": lambda a: cv2.morphologyEx(a, cv2.MORPH_OPEN, cv2.getStructuringElement(
        cv2.MORPH_RECT, (25, 1)), iterations=2),
    "detect_text_in_table": lambda a: cv2.cvtColor(a, cv2.COLOR_BGR2GRAY),
    "detect_table_structure": lambda a: cv2.Canny(a, 50, 150, apertureSize=3),
    "resize_if_needed": lambda a: host_resize_if_needed(a, 60),
    "detect_table_lines": lambda a: cv2.morphologyEx(a, cv2.MORPH_OPEN, cv2.getStructuringElement(
        cv2.MORPH_RECT, (a.shape[1] // 10, 1))),
}
OURS = {
    "remove_table_lines": vi.remove_table_lines,
    "detect_text_in_table": vi.detect_text_in_table,
    "detect_table_structure": vi.detect_table_structure,
    "resize_if_needed": lambda a: vi.resize_if_needed(a, 60),
    "detect_table_lines": vi.detect_table_lines,
}
REFUSED = ["bool", "float16", "uint32", "complex64", "complex128", "object", "longdouble", ">f2"]


def outcome(call, a):
    try:
        call(a)
    except Exception as e:  # noqa: BLE001 - the kind and text are compared
        return type(e), str(e), getattr(e, "code", None)
    return None


@pytest.mark.parametrize("dtype", REFUSED + ["int64", "uint64", "int8"])
@pytest.mark.parametrize("entry", OURS)
def test_element_type_errors_are_the_hosts(entry, dtype, capsys):
    shape = (100, 120, 3) if entry == "detect_text_in_table" else (100, 120)
    a = (np.arange(np.prod(shape)) % 7).reshape(shape).astype(dtype)
    host = outcome(HOST_FIRST_CALL[entry], a)
    if dtype in REFUSED:
        assert host is not None and host[0] is cv2.error and host[2] == -5
    if host is None:
        return  # the host goes on: the results are compared below for the kinds it takes
    assert outcome(OURS[entry], a) == host


def host_remove_table_lines(binary_img):
    horizontal = cv2.morphologyEx(binary_img, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (25, 1)),
                                  iterations=2)
    vertical = cv2.morphologyEx(binary_img, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (1, 25)),
                                iterations=2)
    return cv2.bitwise_xor(binary_img, cv2.bitwise_or(horizontal, vertical))


@pytest.mark.parametrize("dtype", ["uint8", "int8", "uint16", "int16", "float32", "float64", "int64"])
def test_remove_table_lines_takes_what_the_hosts_morphology_takes(dtype):
    img = binary(dtype)
    img[90, 5:100] = 7
    try:
        expected = host_remove_table_lines(img)
    except cv2.error as e:
        with pytest.raises(cv2.error) as got:
            vi.remove_table_lines(img)
        assert str(got.value) == str(e)
        return
    got = vi.remove_table_lines(img)
    assert got.dtype == expected.dtype and np.array_equal(got, expected)


def host_resize_if_needed(img, max_size=1024):
    h, w = img.shape[:2]
    if max(h, w) > max_size:
        scale = max_size / max(h, w)
        return cv2.resize(img, (int(w * scale), int(h * scale)), interpolation=cv2.INTER_AREA), scale
    return img, 1.0


@pytest.mark.parametrize("shape", [(0, 2000), (2000, 0), (0, 0, 3), (1500, 0, 3)])
@pytest.mark.parametrize("dtype", ["uint8", "int64", "float32"])
def test_resize_if_needed_of_empty_arrays_raises_the_hosts_error(shape, dtype):
    a = np.zeros(shape, dtype)
    expected = outcome(lambda x: host_resize_if_needed(x, 1024), a)
    got = outcome(lambda x: vi.resize_if_needed(x, 1024), a)
    assert got == expected
    if max(shape[:2]) > 1024:
        assert expected[0] is cv2.error and "!ssize.empty()" in expected[1]


def host_align_images(im1, im2):
    orb = cv2.ORB_create()
    kp1, des1 = orb.detectAndCompute(im1, None)
    kp2, des2 = orb.detectAndCompute(im2, None)
    matches = sorted(cv2.BFMatcher(cv2.NORM_HAMMING, crossCheck=True).match(des1, des2), key=lambda m: m.distance)
    src = np.float32([kp1[m.queryIdx].pt for m in matches]).reshape(-1, 1, 2)
    dst = np.float32([kp2[m.trainIdx].pt for m in matches]).reshape(-1, 1, 2)
    M, _ = cv2.findHomography(src, dst, cv2.RANSAC, 5.0)
    return cv2.warpPerspective(im1, M, (im2.shape[1], im2.shape[0]))


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 40), (30, 0, 3), (40, 40, 3)])
def test_align_images_without_matches_fails_as_the_host(shape):
    a = np.zeros(shape, np.uint8)
    expected = outcome(lambda x: host_align_images(x, x), a)
    assert expected is not None and expected[0] is cv2.error
    assert outcome(lambda x: vi.align_images(x, x), a) == expected


def host_lbp(gray):
    lbp = np.zeros_like(gray)
    h, w = gray.shape
    for i in range(1, h - 1):
        for j in range(1, w - 1):
            c = gray[i, j]
            code = 0
            for bit, (di, dj) in zip(range(7, -1, -1), [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0),
                                                       (1, -1), (0, -1)]):
                if gray[i + di, j + dj] >= c:
                    code |= 1 << bit
            lbp[i, j] = code
    return lbp


@pytest.mark.parametrize("dtype", ["bool", "int8", "uint16", "int32", "uint32", "int64", "uint64", "float16",
                                   "float32", "float64", "longdouble", ">i4", "<f8", "object"])
def test_compute_lbp_takes_what_numpy_takes(dtype):
    rng = np.random.default_rng(7)
    gray = rng.integers(0, 5, (9, 11)).astype(dtype)
    if dtype in ("int64", "uint64"):
        gray = gray * np.array(2**40, dtype)  # beyond 32 bits: compared as they are
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # int8 codes above 127 wrap, as NumPy stores them
        expected = host_lbp(gray)
    got = vi.compute_lbp(gray)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    assert np.array_equal(got.astype(object), expected.astype(object))



def host_classifier_start(img):
    gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    cv2.cvtColor(img, cv2.COLOR_BGR2HSV)
    cv2.Canny(gray, 50, 150)


@pytest.mark.parametrize("cls, method", [(vi.RobustCameraClassifierV7, "extract_all_features"),
                                         (vi.RobustCameraClassifierV11, "extract_features")])
@pytest.mark.parametrize("dtype", ["bool", "float16", "float32", "uint16", "int64", "complex64"])
def test_classifier_images_of_other_element_types_fail_as_the_hosts_opencv(cls, method, dtype):
    img = colour().astype(dtype)
    expected = outcome(host_classifier_start, img)
    assert expected is not None and expected[0] is cv2.error
    assert outcome(getattr(cls(), method), img) == expected
