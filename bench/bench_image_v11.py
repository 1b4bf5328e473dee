"""The image-type classifier V11 and the simple heavy-text check: ms per
image, ours against the restatement in tests/image_oracle_v11.py
(python3-opencv, NumPy), on A4 scans at 300 dpi (PNG), 4032 x 3024 photos
(JPEG) and 1920 x 1080 screenshots (PNG); ours also from 4 and 8 host
threads at once (ms per image of the whole batch).

BENCH_V11_IMAGES (3) sets the number of images of each kind (the issue's
full run is 34: about 100 images)."""
import contextlib
import io
import os
import shutil
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import image_oracle_v11 as ref  # noqa: E402
from bench_image_classify import write  # noqa: E402
from bench_image_typecheck import ms_per_image  # noqa: E402
from fixtures_image_v6 import natural_texture, photographed_page, text_page  # noqa: E402
from fixtures_image_v11 import ruled_table  # noqa: E402

import vexto_image as vi  # noqa: E402


def scans(count):
    return [cv2.resize(text_page(seed=s), (2480, 3508), interpolation=cv2.INTER_CUBIC) for s in range(count)]


def photos(count):
    out = []
    for s in range(count):
        img = cv2.resize((photographed_page if s % 2 == 0 else natural_texture)(seed=s), (4032, 3024),
                         interpolation=cv2.INTER_CUBIC)
        out.append(np.clip(img + np.random.default_rng(s).normal(0, 4, img.shape), 0, 255).astype(np.uint8))
    return out


def screenshots(count):
    out = []
    for s in range(count):
        img = np.full((1080, 1920, 3), 245, np.uint8)
        table = ruled_table(seed=s)
        img[100:100 + table.shape[0], 200:200 + table.shape[1]] = table
        page = text_page(seed=s + 10)
        img[60:60 + page.shape[0], 1100:1100 + page.shape[1]] = page
        out.append(img)
    return out


def quiet_ms_per_image(fn, paths, threads=1):
    with contextlib.redirect_stdout(io.StringIO()):
        return ms_per_image(fn, paths, threads)


def ref_v11(path):
    with open(path, "rb") as f:
        return ref.check_v11(cv2.imdecode(np.frombuffer(f.read(), np.uint8), cv2.IMREAD_COLOR))


def main():
    count = int(os.environ.get("BENCH_V11_IMAGES", 3))
    work = tempfile.mkdtemp(prefix="bench-image-v11-")
    try:
        os.makedirs(os.path.join(work, "s"))
        sets = {"A4 scans": write(work, scans(count), "png"), "photos": write(work, photos(count), "jpg"),
                "screenshots": write(os.path.join(work, "s"), screenshots(count), "png")}
        for name, ours, theirs in (("V11", vi.robust_camera_check_v11, ref_v11),
                                   ("heavy text", vi.is_heavy_text_image_simple, ref.is_heavy_text_image_simple)):
            for kind, paths in sets.items():
                r = quiet_ms_per_image(theirs, paths)
                line = f"{name:<11}{kind:<12} reference {r:8.1f} ms"
                for threads in (1, 4, 8):
                    o = quiet_ms_per_image(ours, paths * (threads if threads > 1 else 1), threads)
                    line += f" | ours {threads}t {o:7.1f} ms x{r / o:.1f}"
                print(line, flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
