"""Images, crops and hand-made keypoint caches for the crop location tests.

Import with ``from fixtures_crop import *``.

``texture(h, w, seed)``
    A colour texture rich in SIFT keypoints (blurred noise, contrast
    stretched, with a few drawn shapes).
``lined_photo(h, w, seed)``
    A texture crossed by slanted lines, which the image-type check calls a
    device photograph ("device" or "photo_with_document"), crops included.
``rescaled_crop(img, box, size)`` / ``skewed_crop(img, box, shift)``
    The part ``box`` = (x, y, w, h) of ``img``, resized to ``size`` = (w, h),
    or warped with its top corners moved inwards by ``shift`` pixels.
``write(path, img)``
    Writes an image with OpenCV and returns the path as text.
``savez_cache(image_path, kp, des, area, img_size, max_size=1024)``
    Writes a keypoint cache beside ``image_path`` with NumPy's own
    ``savez_compressed``; ``kp`` is a list of (x, y, size, angle, response,
    octave, class_id) tuples; ``img_size`` None leaves it -1, -1 and
    ``max_size`` None leaves the member out.
``matched_caches(folder, n_inliers, n_outliers, big, small, scale, offset)``
    Two hand-made caches whose float descriptors pair keypoint i of the
    small image with keypoint i of the big one, the first ``n_inliers`` at
    positions scale * p + offset and the rest scattered. Returns the two
    image paths (big, small); no image file exists.
``KP_DTYPE``: the cache's 28-byte keypoint record.
"""
import io
import os

import cv2
import numpy as np

__all__ = ["texture", "lined_photo", "rescaled_crop", "skewed_crop", "write", "savez_cache", "matched_caches", "KP_DTYPE"]

KP_DTYPE = np.dtype([("x", "<f4"), ("y", "<f4"), ("size", "<f4"), ("angle", "<f4"), ("response", "<f4"),
                     ("octave", "<i4"), ("class_id", "<i4")])


def texture(h, w, seed=0):
    rng = np.random.default_rng(seed)
    noise = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    img = cv2.GaussianBlur(noise, (0, 0), 2.5)
    img = cv2.normalize(img, None, 0, 255, cv2.NORM_MINMAX)
    for _ in range(12):
        centre = (int(rng.integers(0, w)), int(rng.integers(0, h)))
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        cv2.circle(img, centre, int(rng.integers(5, 40)), colour, int(rng.integers(1, 4)))
    return img


def lined_photo(h, w, seed=0):
    rng = np.random.default_rng(seed)
    img = texture(h, w, seed)
    for _ in range(int(60 * h * w / 480000) + 10):
        x, y = rng.integers(0, w), rng.integers(0, h)
        angle = rng.uniform(20, 70) * rng.choice([1, -1]) * np.pi / 180
        length = rng.integers(80, 300)
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        cv2.line(img, (int(x), int(y)), (int(x + length * np.cos(angle)), int(y + length * np.sin(angle))), colour, 2)
    return img


def rescaled_crop(img, box, size):
    x, y, w, h = box
    return cv2.resize(img[y:y + h, x:x + w], size, interpolation=cv2.INTER_AREA)


def skewed_crop(img, box, shift):
    x, y, w, h = box
    part = np.ascontiguousarray(img[y:y + h, x:x + w])
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    dst = np.float32([[shift, 0], [w - shift, 0], [w, h], [0, h]])
    return cv2.warpPerspective(part, cv2.getPerspectiveTransform(src, dst), (w, h), borderMode=cv2.BORDER_REFLECT)


def write(path, img):
    path = str(path)
    assert cv2.imwrite(path, img)
    return path


def savez_cache(image_path, kp, des, area, img_size, max_size=1024):
    members = {"kp": np.array(kp, dtype=KP_DTYPE),
               "des": np.array([], dtype=np.uint8) if des is None else des,
               "area": np.array([area], dtype=np.float64),
               "img_size": np.array([-1, -1] if img_size is None else img_size, dtype=np.int32)}
    if max_size is not None:
        members["max_size"] = np.array([max_size], dtype=np.int32)
    buf = io.BytesIO()
    np.savez_compressed(buf, **members)
    with open(str(image_path) + ".npz", "wb") as f:
        f.write(buf.getvalue())


def matched_caches(folder, n_inliers, n_outliers, big=(600, 800), small=(200, 300), scale=2.0, offset=(40, 30),
                   seed=0):
    rng = np.random.default_rng(seed)
    n = n_inliers + n_outliers
    des = rng.normal(0, 1, (n, 128)).astype(np.float32) * 50 + 100
    small_pts = rng.uniform(5, [small[1] - 5, small[0] - 5], (n, 2))
    big_pts = small_pts * scale + np.array(offset)
    big_pts[n_inliers:] = rng.uniform(5, [big[1] - 5, big[0] - 5], (n_outliers, 2))
    big_path, small_path = os.path.join(str(folder), "big.png"), os.path.join(str(folder), "small.png")
    for path, pts, size in ((big_path, big_pts, big), (small_path, small_pts, small)):
        kp = [(float(x), float(y), 4.0, 0.0, 0.01, 0, -1) for x, y in pts]
        savez_cache(path, kp, des, size[0] * size[1], size)
    return big_path, small_path
