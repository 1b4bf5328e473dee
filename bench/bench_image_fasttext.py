"""Photo features and quick region detectors: ms per image, ours against
the restatement over python3-opencv, NumPy and scikit-image that the tests
use as the oracle, on A4 grey pages (150 and 300 dpi, one of a prime size)
and 4032 x 3024 photos.

BENCH_FASTTEXT_REPEAT (2) sets how often each of ours runs; the reference
runs once (its frequency features build one mask per ring and take
minutes at 300 dpi, so they are timed at 150 dpi and on the photo's
quarter only)."""
import os
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

from fixtures_fasttext import (ref_contrast, ref_enhanced, ref_frequency, ref_mser,  # noqa: E402
                               ref_quick_detect)
from fixtures_image import photo, scanned_text  # noqa: E402

import vexto_image as vi  # noqa: E402

REPEAT = int(os.environ.get("BENCH_FASTTEXT_REPEAT", "2"))


def page(h, w, seed=1):
    base = scanned_text(877, 620, seed)
    return cv2.resize(base, (w, h), interpolation=cv2.INTER_LINEAR)


def photo_grey(h, w):
    small = photo(h // 8, w // 8, 5)
    big = cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
    noise = np.random.default_rng(0).normal(0, 6, big.shape)
    return cv2.cvtColor(np.clip(big + noise, 0, 255).astype(np.uint8), cv2.COLOR_RGB2GRAY)


def ms(fn, arg, repeat=1):
    start = time.perf_counter()
    for _ in range(repeat):
        fn(arg)
    return (time.perf_counter() - start) * 1000 / repeat


def report(name, reference_ms, ours_ms):
    print(f"{name}: reference {reference_ms:.0f} ms, ours {ours_ms:.1f} ms, {reference_ms / ours_ms:.1f}x")


def written(picture_of, path):
    """The reference detector as the host runs it: the picture, then its file."""
    def run(img):
        picture = picture_of(img)
        cv2.imwrite(path + ".jpg", picture[0] if isinstance(picture, tuple) else picture)
    return run


def main():
    ref_contrast(np.zeros((16, 16), np.uint8))  # the reference's first call imports scikit-image
    images = {
        "A4 150 dpi": page(1754, 1240),
        "A4 300 dpi": page(3508, 2480),
        "A4 prime 3499 x 2477": page(3499, 2477),
        "photo 4032 x 3024": photo_grey(3024, 4032),
    }
    for name, gray in images.items():
        report(f"contrast features, {name}", ms(ref_contrast, gray),
               ms(vi.analyze_image_contrast_enhanced, gray, REPEAT))
    for name in ["A4 150 dpi", "photo 4032 x 3024"]:
        gray = images[name]
        if name.startswith("photo"):
            gray = gray[:1512, :2016]
            name += " (quarter)"
        report(f"frequency features, {name}", ms(ref_frequency, gray),
               ms(vi.analyze_frequency_features, gray, REPEAT))
    for name in ["A4 300 dpi", "A4 prime 3499 x 2477", "photo 4032 x 3024"]:
        print(f"frequency features, {name}: ours {ms(vi.analyze_frequency_features, images[name], REPEAT):.0f} ms")

    folder = tempfile.mkdtemp(prefix="bench-fasttext-")
    for name in ["A4 150 dpi", "photo 4032 x 3024"]:
        img = cv2.cvtColor(images[name], cv2.COLOR_GRAY2BGR)
        path = os.path.join(folder, name.replace(" ", "_") + ".png")
        cv2.imwrite(path, img)
        vi.imread(path)  # the reader's cache holds it: the detectors are timed, not the decoding
        detectors = [
            ("quick_detect", lambda im: ref_quick_detect(im, "quick_detect"), vi.quick_detect),
            ("quick_detect_filled", lambda im: ref_quick_detect(im, "quick_detect_filled"), vi.quick_detect_filled),
            ("quick_detect_mser_optimized", lambda im: ref_mser(im, True), vi.quick_detect_mser_optimized),
            ("enhanced_text_detect", ref_enhanced, vi.enhanced_text_detect),
        ]
        detectors = [(label, written(reference, path + ".ref"), ours) for label, reference, ours in detectors
        ]
        saved = sys.stdout
        for label, reference, ours in detectors:
            sys.stdout = open(os.devnull, "w")
            try:
                reference_ms = ms(reference, img)
                ours_ms = ms(ours, path, REPEAT)
            finally:
                sys.stdout.close()
                sys.stdout = saved
            report(f"{label}, {name}", reference_ms, ours_ms)


if __name__ == "__main__":
    main()
