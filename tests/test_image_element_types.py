"""Array entries take every element type, channel count and layout the host
function behind them takes, with that function's result or error: each
entry is run against the host's own code (scikit-image's metrics, NumPy's
histogram, OpenCV's drawing and alignment) on one table of generated
arrays."""
import os
import sys
import warnings

import cv2
import numpy as np
import pytest
from PIL import Image
from skimage.metrics import peak_signal_noise_ratio, structural_similarity

import vexto_image as vi
from fixtures_image import photo

sys.path.insert(0, os.path.dirname(__file__))
import image_oracle_v7  # noqa: E402
import image_oracle_v11  # noqa: E402

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "int64", "float32", "float64", "bool",
          "float16", "uint64", "longdouble", "complex64"]
CHANNELS = [1, 3, 4]


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def wide_slice(a):
    wide = np.zeros((a.shape[0], a.shape[1] * 2) + a.shape[2:], a.dtype)
    wide[:, ::2] = a
    return wide[:, ::2]


def tall_slice(a):
    tall = np.zeros((a.shape[0] * 2,) + a.shape[1:], a.dtype)
    tall[::2] = a
    return tall[::2]


def reversed_channels(a):
    return a[..., ::-1] if a.ndim == 3 else a[:, ::-1]


def pil_array(a):
    # Pillow hands out read-only arrays over its own bytes.
    if a.dtype == np.uint8 and (a.ndim == 2 or a.shape[2] in (3, 4)):
        return np.asarray(Image.fromarray(a))
    return readonly(a)


LAYOUTS = {
    "contiguous": lambda a: a.copy(),
    "Fortran": np.asfortranarray,
    "rows reversed": lambda a: a[::-1],
    "channels reversed": reversed_channels,
    "column slice": wide_slice,
    "row slice": tall_slice,
    "transposed": lambda a: a.swapaxes(0, 1),
    "read-only": readonly,
    "frombuffer": lambda a: np.frombuffer(a.tobytes(), a.dtype).reshape(a.shape),
    "zero stride": lambda a: np.broadcast_to(a[:1], a.shape),
    "Pillow": pil_array,
}
# The layouts an input argument is read through (the drawing's output
# argument takes all of them).
INPUT_LAYOUTS = ["contiguous", "Fortran", "rows reversed", "channels reversed", "column slice", "read-only"]


def samples(dtype, shape, seed):
    """Values a host holds in arrays of `dtype`: 0..255 for integers (signed
    ones around 0), 0..1 for floats, random bits for bool."""
    rng = np.random.default_rng(seed)
    if dtype == "bool":
        return rng.random(shape) > 0.5
    if np.dtype(dtype).kind == "c":
        return (rng.random(shape) + 1j * rng.random(shape)).astype(dtype)
    if np.dtype(dtype).kind == "f":
        return rng.random(shape).astype(dtype)
    low = -100 if np.dtype(dtype).kind == "i" else 0
    return rng.integers(low, low + 200, shape).astype(dtype)


def shape_of(channels, rows=40, cols=36):
    return (rows, cols) if channels == 1 else (rows, cols, channels)


def run(call, *args):
    """('ok', value, warnings) or (exception type, text, code, warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = call(*args)
        except Exception as e:  # noqa: BLE001 - the kind and text are compared
            result = (type(e), str(e), getattr(e, "code", None))
        else:
            result = ("ok", value)
    return result + ([(w.category, str(w.message)) for w in caught],)


def same_value(ours, host, rel):
    if host is None:
        return ours is None
    if isinstance(host, np.ndarray):
        return isinstance(ours, np.ndarray) and ours.dtype == host.dtype and ours.shape == host.shape and \
            np.array_equal(ours, host)
    if type(ours) is not type(host):
        return False
    if isinstance(host, (float, np.floating)) and not np.isfinite(host):
        return np.isnan(host) == np.isnan(ours) and (np.isnan(host) or ours == host)
    return ours == pytest.approx(host, rel=rel, abs=rel)


def assert_same(ours, host, rel=1e-9):
    assert ours[0] == host[0], (ours, host)
    if host[0] == "ok":
        assert same_value(ours[1], host[1], rel), (ours, host)
    else:
        assert ours[1:3] == host[1:3]
    assert ours[-1] == host[-1]


def tolerance(dtype):
    # Both compute float16 and float32 samples in single precision; the
    # window sums run in another order.
    return 1e-5 if dtype in ("float16", "float32") else 1e-9


def pair(dtype, channels, layout, seed=0):
    a = samples(dtype, shape_of(channels), seed)
    b = samples(dtype, shape_of(channels), seed + 1)
    if np.dtype(dtype).kind in "iu":
        b = (a.astype(np.int64) + (b.astype(np.int64) % 9) - 4).astype(dtype)
    elif np.dtype(dtype).kind in "fc":
        b = (a + (b - 0.5) / 10).astype(dtype)
    return LAYOUTS[layout](a), LAYOUTS[layout](b)


# ---------------------------------------------------------------- metrics

METRICS = {
    # name: (ours, host); channel axis 2 where the array has channels, as
    # the comparisons call it.
    "SSIM": (lambda a, b, **kw: vi.SSIM(a, b, **kw), structural_similarity),
    "PSNR": (lambda a, b, **kw: vi.PSNR(a, b, **kw), peak_signal_noise_ratio),
}


def metric_arguments(name, a, data_range):
    kw = {} if data_range is None else {"data_range": data_range}
    if name == "SSIM" and a.ndim == 3:
        kw["channel_axis"] = 2
    return kw


@pytest.mark.parametrize("layout", INPUT_LAYOUTS)
@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", METRICS)
def test_metrics_take_every_element_type_as_the_library(name, dtype, channels, layout):
    ours, host = METRICS[name]
    a, b = pair(dtype, channels, layout)
    for data_range in (None, 255, 2.0):
        kw = metric_arguments(name, a, data_range)
        assert_same(run(lambda: ours(a, b, **kw)), run(lambda: host(a, b, **kw)), tolerance(dtype))


# Argument faults: mismatched shapes and element types, channels on other
# axes, windows that do not fit, values outside the type's range.
FAULTS = {
    "shapes differ": lambda: (samples("uint8", (20, 20), 1), samples("uint8", (20, 21), 2), {}),
    "element types differ": lambda: (samples("uint8", (20, 20, 3), 1), samples("float32", (20, 20, 3), 2),
                                     {"channel_axis": 2}),
    "types differ, range given": lambda: (samples("uint16", (20, 20), 1), samples("int8", (20, 20), 2),
                                          {"data_range": 255}),
    "channels first": lambda: (samples("uint8", (3, 20, 20), 1), samples("uint8", (3, 20, 20), 2),
                               {"channel_axis": 0}),
    "channels at -1": lambda: (samples("int16", (20, 20, 2), 1), samples("int16", (20, 20, 2), 2),
                               {"channel_axis": -1}),
    "no channel axis for colour": lambda: (samples("uint8", (20, 20, 3), 1), samples("uint8", (20, 20, 3), 2), {}),
    "channel axis out of range": lambda: (samples("uint8", (20, 20), 1), samples("uint8", (20, 20), 2),
                                          {"channel_axis": 2}),
    "too small": lambda: (samples("uint8", (6, 30), 1), samples("uint8", (6, 30), 2), {}),
    "floats beyond 1": lambda: (samples("float64", (20, 20), 1) * 255, samples("float64", (20, 20), 2), {}),
    "negative floats": lambda: (samples("float32", (20, 20), 1) - 0.5, samples("float32", (20, 20), 2), {}),
    "equal": lambda: (samples("uint8", (20, 20), 1),) * 2 + ({},),
    "NaN": lambda: (np.full((20, 20), np.nan), samples("float64", (20, 20), 2), {"data_range": 1}),
    "empty": lambda: (np.zeros((0, 20), np.uint8),) * 2 + ({},),
    "text range": lambda: (samples("uint8", (20, 20), 1), samples("uint8", (20, 20), 2), {"data_range": "x"}),
    "object samples": lambda: (samples("int32", (20, 20), 1).astype(object), samples("int32", (20, 20), 2), {}),
}


@pytest.mark.parametrize("case", FAULTS)
@pytest.mark.parametrize("name", METRICS)
def test_metric_faults_are_the_librarys(name, case):
    ours, host = METRICS[name]
    a, b, kw = FAULTS[case]()
    if name == "PSNR":
        kw = {k: v for k, v in kw.items() if k != "channel_axis"}
    assert_same(run(lambda: ours(a, b, **kw)), run(lambda: host(a, b, **kw)))


def test_ssim_of_16_bit_images():
    a = samples("uint16", (40, 36), 0) * 300
    b = (a.astype(np.int64) + 7).astype(np.uint16)
    assert vi.SSIM(a, b) == pytest.approx(structural_similarity(a, b), rel=1e-12)


# ---------------------------------------------------------- texture entropy

ENTROPY = {
    "V11": (lambda g, *w: vi.RobustCameraClassifierV11().calculate_texture_entropy(g, *w),
            lambda g, *w: image_oracle_v11.V11().calculate_texture_entropy(g, *w)),
    # V7 hands its mean on as a plain float.
    "V7": (lambda g, *w: vi.RobustCameraClassifierV7().calculate_texture_entropy(g, *w),
           lambda g, *w: (lambda v: v if isinstance(v, int) else float(v))(
               image_oracle_v7.calculate_texture_entropy(g, *w))),
}


def grey_values(dtype, channels, seed=3):
    """Grey levels 0..255 in `dtype` with values beyond the histogram's range
    mixed in where the type holds them (negative, 256 and above, NaN and
    infinities)."""
    shape = shape_of(channels, 47, 50)
    rng = np.random.default_rng(seed)
    levels = rng.integers(0, 256, shape)
    kind = np.dtype(dtype).kind
    if kind == "b":
        return levels > 127
    out = levels.astype(dtype)
    if np.dtype(dtype).itemsize > 1 or kind == "f":
        out.flat[::17] = 256
        out.flat[5::29] = 300 if np.dtype(dtype).itemsize > 1 else 255
    if kind in "if" or kind == "c":
        out.flat[3::31] = -1
    if kind in "fc":
        out.flat[7::23] = np.nan
        out.flat[11::37] = np.inf
        out.flat[13::41] = 255.99
    return out


@pytest.mark.parametrize("layout", INPUT_LAYOUTS)
@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("dtype", DTYPES + ["object"])
@pytest.mark.parametrize("name", ENTROPY)
def test_texture_entropy_bins_every_element_type_as_numpy(name, dtype, channels, layout):
    ours, host = ENTROPY[name]
    g = LAYOUTS[layout](grey_values(dtype, channels))
    for window in ((), (15,), (7,), (0,), (-3,), (60,), (2.0,)):
        assert_same(run(ours, g, *window), run(host, g, *window), rel=0)


def test_texture_entropy_of_16_bit_and_float_images_is_their_grey_levels():
    g = grey_values("uint8", 1)
    for name, (ours, _) in ENTROPY.items():
        expected = ours(g)
        assert ours(g.astype(np.uint16)) == expected and ours(g.astype(np.float64)) == expected, name


# ------------------------------------------------------------- alignment


def host_align_images(im1, im2):
    orb = cv2.ORB_create()
    kp1, des1 = orb.detectAndCompute(im1, None)
    kp2, des2 = orb.detectAndCompute(im2, None)
    bf = cv2.BFMatcher(cv2.NORM_HAMMING, crossCheck=True)
    matches = sorted(bf.match(des1, des2), key=lambda m: m.distance)
    src = np.float32([kp1[m.queryIdx].pt for m in matches]).reshape(-1, 1, 2)
    dst = np.float32([kp2[m.trainIdx].pt for m in matches]).reshape(-1, 1, 2)
    M, _ = cv2.findHomography(src, dst, cv2.RANSAC, 5.0)
    return cv2.warpPerspective(im1, M, (im2.shape[1], im2.shape[0]))


def scene(channels, dtype, seed):
    img = photo(160, 200, seed)
    img = {1: cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), 3: img, 4: cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)}[channels]
    if np.dtype(dtype).kind == "f":
        return img.astype(dtype) / 255
    if dtype == "bool":
        return img > 127
    return img.astype(dtype) * (257 if dtype in ("uint16", "uint32", "uint64") else 1)


@pytest.mark.parametrize("layout", INPUT_LAYOUTS)
@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("dtype", DTYPES)
def test_align_images_takes_what_opencv_takes(dtype, channels, layout):
    im1 = LAYOUTS[layout](scene(channels, dtype, 5))
    im2 = LAYOUTS[layout](np.roll(scene(channels, dtype, 5), 3, axis=1))
    ours, host = run(vi.align_images, im1, im2), run(host_align_images, im1, im2)
    if dtype in ("uint16", "float32") and channels > 1:
        # The detector turns 16-bit and float colour into grey of that depth
        # and then reads it as if it were 8-bit: its keypoints differ from
        # run to run, in the host as here. The outcome is of a kind the host
        # gives: an image of im2's frame, a matching of one image without
        # descriptors, an estimation without points, or a warp through the
        # no matrix an estimation gave.
        assert ours[0] in ("ok", cv2.error) and host[0] in ("ok", cv2.error)
        if ours[0] == "ok":
            assert ours[1].dtype == im1.dtype and ours[1].shape == im2.shape[:2] + im1.shape[2:]
        else:
            assert (ours[2], ours[1].split(" in function ")[-1].split("'")[1]) in (
                (-28, "findHomography"), (-215, "batchDistance"), (-215, "warpPerspective"))
        return
    assert_same(ours, host, rel=0)


def test_align_images_reports_the_first_images_failure_first():
    good, grey16, refused = scene(3, "uint8", 5), scene(1, "uint16", 5), scene(3, "uint32", 5)
    for im1, im2 in ((grey16, refused), (good, refused), (refused, grey16)):
        assert_same(run(vi.align_images, im1, im2), run(host_align_images, im1, im2), rel=0)


def test_align_images_goes_on_from_the_callers_random_state():
    # OpenCV keeps a random state for each thread. The alignment runs on a
    # thread of its own: it starts from the caller's state and leaves the
    # caller's state where the host's own calls leave it, so the result and
    # every later draw equal the host's.
    im1 = scene(3, "uint8", 5)
    im2 = np.roll(im1, 3, axis=1)
    for seed in (0, 7, 123456):
        draws = []
        for align in (host_align_images, vi.align_images):
            cv2.setRNGSeed(seed)
            aligned = align(im1, im2)
            draws.append((aligned, cv2.randu(np.zeros(8), 0, 1)))
        assert np.array_equal(draws[0][0], draws[1][0]) and np.array_equal(draws[0][1], draws[1][1]), seed


# ---------------------------------------------------------------- drawing


def host_draw_bbox_with_label(img, contour, idx):
    x, y, w, h = cv2.boundingRect(contour)
    cv2.rectangle(img, (x, y), (x + w, y + h), (0, 255, 0), 2)
    cv2.putText(img, str(idx), (x, y - 5), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 255, 0), 1)


CONTOUR = np.array([[[6, 12]], [[25, 12]], [[25, 30]], [[6, 30]]], np.int32)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("channels", CHANNELS + [2])
@pytest.mark.parametrize("dtype", DTYPES)
def test_draw_bbox_with_label_draws_where_opencv_draws(dtype, channels, layout):
    base = (samples(dtype, shape_of(channels), 4) if dtype != "complex64" else
            np.zeros(shape_of(channels), dtype))
    if np.dtype(dtype).kind in "iuf":
        base = (base // 4).astype(dtype) if np.dtype(dtype).kind != "f" else base
    ours_img, host_img = LAYOUTS[layout](base), LAYOUTS[layout](base.copy())
    ours = run(vi.draw_bbox_with_label, ours_img, CONTOUR, 12)
    host = run(host_draw_bbox_with_label, host_img, CONTOUR, 12)
    assert_same(ours, host)
    # The caller's array changes exactly as the host's does.
    assert np.array_equal(np.asarray(ours_img), np.asarray(host_img), equal_nan=True)
