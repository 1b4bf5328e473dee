"""The density region detector (fd_detect_density) on an A4 300-dpi text
scan and a 12-megapixel photo of scattered objects, per scene type, one
OpenCV thread: the miss path (full detection and side file) against the
Python restatement over python3-opencv, scikit-learn, NumPy and
Pillow + SciPy hashes, both in local mode (debug image written), and the
hit path (side file read back, median of 7)."""
import json
import os
import statistics
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import image_oracle_density as ref  # noqa: E402

import vexto_image as vi  # noqa: E402


def text_scan(seed=1, h=3508, w=2480):
    rng = np.random.default_rng(seed)
    img = np.full((h, w, 3), 250, np.uint8)
    for y in range(250, h - 250, 70):
        x = 200
        while x < w - 300:
            ww = int(rng.integers(40, 220))
            cv2.putText(img, "x" * (ww // 25 + 1), (x, y), cv2.FONT_HERSHEY_SIMPLEX, 1.2, (20, 20, 20), 3)
            x += ww + 40
    return img


def object_photo(seed=2, h=3000, w=4000):
    rng = np.random.default_rng(seed)
    img = cv2.GaussianBlur(rng.integers(150, 220, (h // 8, w // 8, 3), dtype=np.uint8), (0, 0), 3)
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_CUBIC)
    for _ in range(400):
        x, y = int(rng.integers(50, w - 50)), int(rng.integers(50, h - 50))
        axes = (int(rng.integers(10, 60)), int(rng.integers(10, 60)))
        cv2.ellipse(img, (x, y), axes, float(rng.integers(0, 180)), 0, 360,
                    tuple(int(c) for c in rng.integers(10, 90, 3)), -1)
    return img


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    cv2.setNumThreads(1)
    folder = tempfile.mkdtemp()
    for name, make in [("scan", text_scan), ("photo", object_photo)]:
        img = make()
        path = os.path.join(folder, name + ".png")
        cv2.imwrite(path, img)
        for scene in ["default", "factory", "small_object"]:
            if os.path.exists(path + ".fd"):
                os.remove(path + ".fd")
            ours = timed(lambda: vi.fd_detect_density(path, blocal=True, scene_type=scene))
            hit = statistics.median(timed(lambda: vi.fd_detect_density(path, scene_type=scene)) for _ in range(7))

            def reference():
                img = cv2.imread(path)
                result = ref.density_detect(img, scene)
                cv2.imwrite(path + "_density.jpg", img)  # local mode writes the debug image
                json.dumps({"kept_boxes": result[0], "kept_contours": [np.asarray(c).tolist() for c in result[1]],
                            "phashes": result[4]})

            def smoothing():
                gray = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
                cv2.GaussianBlur(cv2.medianBlur(cv2.bilateralFilter(gray, 9, 75, 75), 5), (5, 5), 0)

            theirs = timed(reference)
            floor = timed(smoothing)
            print(f"{name:5s} {scene:12s} miss {ours * 1000:8.1f} ms  reference {theirs * 1000:8.1f} ms  "
                  f"ratio {theirs / ours:5.2f}x  (smoothing stage alone {floor * 1000:6.1f} ms)  "
                  f"hit {hit * 1000:6.2f} ms")


if __name__ == "__main__":
    main()
