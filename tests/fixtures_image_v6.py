"""Images for the image-type check and the region detectors, drawn here:
a red round seal, a photographed page in perspective, an electronic page, a
QR-like grid, a natural-scene texture and a blank page."""
import os
import sys

import cv2
import numpy as np
import pytest

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host")
if HOST not in sys.path:
    sys.path.insert(0, HOST)


def text_page(width=620, height=860, seed=1):
    """A white page with lines of word-like dark marks, a heading and a table."""
    rng = np.random.default_rng(seed)
    page = np.full((height, width, 3), 255, np.uint8)
    cv2.putText(page, "TENDER DOCUMENT 2026", (60, 70), cv2.FONT_HERSHEY_SIMPLEX, 1.0, (0, 0, 0), 2)
    y = 120
    while y < height - 260:
        x = 60
        while x < width - 90:
            word = "".join(rng.choice(list("abcdefghijklmnopqrstuvwxyz"), rng.integers(2, 8)))
            cv2.putText(page, word, (x, y), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (20, 20, 20), 1)
            x += 14 * len(word) + 10
        y += 26
    for r in range(5):
        for c in range(4):
            x0, y0 = 60 + c * 125, height - 230 + r * 36
            cv2.rectangle(page, (x0, y0), (x0 + 125, y0 + 36), (0, 0, 0), 1)
            cv2.putText(page, f"{r}{c}.5", (x0 + 30, y0 + 24), cv2.FONT_HERSHEY_SIMPLEX, 0.5, (0, 0, 0), 1)
    return page


def red_seal(size=600):
    img = np.full((size, size, 3), 255, np.uint8)
    c = size // 2
    cv2.circle(img, (c, c), int(size * 0.42), (40, 30, 220), -1)
    cv2.circle(img, (c, c), int(size * 0.33), (255, 255, 255), 6)
    star = np.array([[c + int(80 * np.cos(a)), c + int(80 * np.sin(a))]
                     for a in np.linspace(-np.pi / 2, 3.5 * np.pi, 6)[:5]], np.int32)
    cv2.fillPoly(img, [star[[0, 2, 4, 1, 3]]], (255, 255, 255))
    return img


def photographed_page(seed=2):
    """The text page warped in perspective onto a noisy, textured desk."""
    rng = np.random.default_rng(seed)
    page = text_page(seed=seed)
    h, w = 900, 1200
    desk = np.zeros((h, w, 3), np.uint8)
    desk[:] = (60, 90, 120)
    grain = cv2.GaussianBlur(rng.normal(0, 25, (h, w)).astype(np.float32), (0, 0), 3)
    desk = np.clip(desk + grain[..., None], 0, 255).astype(np.uint8)
    src = np.float32([[0, 0], [page.shape[1], 0], [page.shape[1], page.shape[0]], [0, page.shape[0]]])
    dst = np.float32([[330, 40], [960, 330], [760, 880], [110, 560]])
    warp = cv2.getPerspectiveTransform(src, dst)
    warped = cv2.warpPerspective(page, warp, (w, h))
    mask = cv2.warpPerspective(np.full(page.shape[:2], 255, np.uint8), warp, (w, h))
    out = np.where(mask[..., None] > 0, (warped * 0.85).astype(np.uint8), desk)
    out = cv2.GaussianBlur(out, (3, 3), 0)
    noise = rng.normal(0, 6, out.shape)
    return np.clip(out + noise, 0, 255).astype(np.uint8)


def qr_grid(modules=29, cell=14, seed=3):
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, (modules, modules)).astype(bool)
    size = (modules + 8) * cell
    img = np.full((size, size, 3), 255, np.uint8)
    for r in range(modules):
        for c in range(modules):
            if bits[r, c]:
                y, x = (r + 4) * cell, (c + 4) * cell
                cv2.rectangle(img, (x + 1, y + 1), (x + cell - 2, y + cell - 2), (0, 0, 0), -1)
    for y, x in [(4, 4), (4, modules - 3), (modules - 3, 4)]:
        cv2.rectangle(img, (x * cell, y * cell), ((x + 7) * cell, (y + 7) * cell), (0, 0, 0), cell)
    return img


def natural_texture(seed=4, h=720, w=960):
    """Smooth colour fields, leafy blobs and sensor noise: no page, no lines."""
    rng = np.random.default_rng(seed)
    base = cv2.resize(rng.uniform(30, 200, (9, 12, 3)).astype(np.float32), (w, h), interpolation=cv2.INTER_CUBIC)
    for _ in range(3000):
        x, y = int(rng.integers(0, w // 2)), int(rng.integers(0, h))
        cv2.circle(base, (x, y), int(rng.integers(2, 5)), rng.uniform(0, 255, 3).tolist(), -1)
    base = cv2.GaussianBlur(base, (0, 0), 1.5)
    base += rng.normal(0, 9, base.shape).astype(np.float32)
    return np.clip(base, 0, 255).astype(np.uint8)


def blank_page(h=842, w=595):
    return np.full((h, w, 3), 255, np.uint8)


FIXTURES = {
    "seal": red_seal,
    "photo_page": photographed_page,
    "electronic_page": text_page,
    "qr_grid": qr_grid,
    "natural": natural_texture,
    "blank": blank_page,
}


def write_images(folder, names=None):
    """Writes the fixture images as PNG into `folder`; name -> path."""
    os.makedirs(str(folder), exist_ok=True)
    paths = {}
    for name in names or FIXTURES:
        path = os.path.join(str(folder), name + ".png")
        cv2.imwrite(path, FIXTURES[name]())
        paths[name] = path
    return paths


@pytest.fixture(scope="session")
def v6_images(tmp_path_factory):
    return write_images(tmp_path_factory.mktemp("v6"))


@pytest.fixture()
def image_folder(tmp_path):
    """A fresh folder with all fixture images, for tests that leave side files."""
    return write_images(tmp_path)
