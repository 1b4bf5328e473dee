"""The identity and similarity streams over two documents of 200 page images
with 50 true pairs (re-encoded copies; other text pages may also score as
similar, for both sides alike): vexto_image's process_image and process_compare against
the Python reference (Pillow, the hash library's algorithm with SciPy,
scikit-image's SSIM, NumPy's unique, one process per task)."""
import builtins
import hashlib
import io
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

import cv2
import numpy as np
import scipy.fftpack
from PIL import Image
from skimage.metrics import structural_similarity

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fixtures_image import scanned_text  # noqa: E402  (also puts host/ on sys.path)

import vexto_image  # noqa: E402

PAGES, TRUE_PAIRS = 200, 50
PAGE = (1170, 827)  # A4 at 100 dpi


def make_documents(root):
    folders = [os.path.join(root, name + ".pdf.ex") for name in ("a", "b")]
    for folder in folders:
        os.makedirs(folder)
    for i in range(PAGES):
        first = np.dstack([scanned_text(*PAGE, seed=i)] * 3)
        cv2.imwrite(os.path.join(folders[0], f"img_{i + 1}_0_0_827_1170.png"), first)
        if i < TRUE_PAIRS:  # the same page, re-encoded
            second = cv2.imdecode(cv2.imencode(".jpg", first, [cv2.IMWRITE_JPEG_QUALITY, 92])[1], cv2.IMREAD_COLOR)
        else:
            second = np.dstack([scanned_text(*PAGE, seed=1000 + i)] * 3)
        cv2.imwrite(os.path.join(folders[1], f"img_{i + 1}_0_0_827_1170.png"), second)
    return folders


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def reference_fingerprint(path):
    with open(path, "rb") as f:
        data = f.read()
    grey = Image.open(io.BytesIO(data)).convert("L").resize((32, 32), Image.LANCZOS)
    dct = scipy.fftpack.dct(scipy.fftpack.dct(np.asarray(grey), axis=0), axis=1)[:8, :8]
    bits = int("".join("1" if b else "0" for b in (dct > np.median(dct)).flatten()), 2)
    colours = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR).reshape(-1, 3)
    return path, bits, len(np.unique(colours, axis=0)) == 1, hashlib.md5(data).hexdigest()


def reference_ssim(pair):
    a, b = (cv2.cvtColor(cv2.imread(p), cv2.COLOR_BGR2RGB) for p in pair)
    if a.shape[0] > b.shape[0]:
        a = cv2.resize(a, (b.shape[1], b.shape[0]), interpolation=cv2.INTER_AREA)
    else:
        b = cv2.resize(b, (a.shape[1], a.shape[0]), interpolation=cv2.INTER_AREA)
    return structural_similarity(a, b, channel_axis=2, data_range=255)


def images(folder):
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.startswith("img_") and n.endswith("png")]


def reference(folders):
    with multiprocessing.Pool() as pool:
        prints = [dict((p, r) for p, *r in pool.map(reference_fingerprint, images(f))) for f in folders]
        pairs = [(a, b) for a, (ha, sa, ma) in prints[0].items() if not sa
                 for b, (hb, sb, mb) in prints[1].items()
                 if not sb and ma != mb and bin(ha ^ hb).count("1") < 5]
        scores = pool.map(reference_ssim, pairs)
    return sum(1 for s in scores if s >= 0.9)


def ours(root, folders):
    builtins.getfilemd5 = md5_of
    saved = []

    async def save_history(path, records):
        saved.append(records)

    builtins.save_history = save_history
    dicts = ({}, {}, {})
    stdout, sys.stdout = sys.stdout, io.StringIO()
    try:
        for folder in folders:
            for _ in vexto_image.process_image("doc", folder + "/doc.pdf", *dicts):
                pass
        for _ in vexto_image.process_compare(folders[0] + "/a.pdf", folders[1] + "/b.pdf", "a", "b", 1, 1, 0, 0,
                                             dicts[1], dicts[2], dicts[0], {}, "example.org", 1, "bench", "bench",
                                             "/files/files/default/a.pdf"):
            pass
    finally:
        sys.stdout = stdout
    return len(saved)


def main():
    root = tempfile.mkdtemp(prefix="bench-streams-")
    cwd = os.getcwd()
    try:
        folders = make_documents(root)
        os.chdir(root)
        start = time.perf_counter()
        expected = reference(folders)
        reference_time = time.perf_counter() - start
        start = time.perf_counter()
        reported = ours(root, folders)
        our_time = time.perf_counter() - start
        print(f"streams over 2 x {PAGES} pages: reference {reference_time:.1f} s ({expected} pairs), "
              f"ours {our_time:.1f} s ({reported} pairs), {reference_time / our_time:.1f}x; "
              f"lost results: {expected - reported}")
    finally:
        os.chdir(cwd)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
