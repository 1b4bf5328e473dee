"""The hash and colour census decode stored images as the imaging library
(Pillow) opens them: cut JPEG and PNG files fail as it fails them, GIF
(first frame) is decoded natively, and the formats OpenCV does not know
(TGA, ICO, PCX) still give their hash. Pillow + SciPy are the oracle."""
import io
import os

import numpy as np
import pytest
from PIL import Image

from fixtures_image import *


def pillow_hash_or_none(data):
    try:
        return reference_phash(data)
    except Exception:
        return None


def pillow_dominant_or_none(data):
    try:
        pixels = np.asarray(Image.open(io.BytesIO(data)).convert("RGB")).reshape(-1, 3)
    except Exception:
        return False
    _, counts = np.unique(pixels, axis=0, return_counts=True)
    return bool(counts.max() / len(pixels) * 100 > 90)


def store(tmp_path, name, data):
    path = str(tmp_path / name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def assert_hash_as_pillow(vexto_image, tmp_path, name, data):
    expected = pillow_hash_or_none(data)
    path = store(tmp_path, name, data)
    result = vexto_image.get_phash(path)
    if expected is None:
        assert result is None
        assert not os.path.exists(path + ".hash")
    else:
        assert str(result) == expected
        with open(path + ".hash") as f:
            assert f.read() == expected
    return expected


WHOLE = {
    "baseline.jpg": encode(photo(240, 200, 1), "JPEG", quality=85),
    "progressive.jpg": encode(photo(200, 160, 2), "JPEG", quality=80, progressive=True),
    "grey.jpg": encode(scanned_text(300, 220, 3), "JPEG", quality=70),
    "subsampled odd.jpg": encode(photo(171, 133, 4), "JPEG", quality=60, subsampling=2),
    "photo.png": encode(photo(160, 120, 5)),
    "palette.png": encode(Image.fromarray(photo(100, 90, 6)).quantize(32)),
    "text.png": encode(scanned_text(260, 200, 7)),
}


def adam7_png():
    """An interlaced PNG written by hand (zlib + Adam7 passes)."""
    import struct
    import zlib

    pixels = photo(37, 29, 9)
    h, w, _ = pixels.shape
    raw = b""
    for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)]:
        sub = pixels[y0::dy, x0::dx]
        if sub.size:
            raw += b"".join(b"\0" + row.tobytes() for row in sub)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


WHOLE["interlaced.png"] = adam7_png()


@pytest.mark.parametrize("name", sorted(WHOLE))
@pytest.mark.parametrize("keep", [0.3, 0.55, 0.8, -2, -1])
def test_cut_files_fail_as_pillow_fails_them(vexto_image, tmp_path, capsys, name, keep):
    data = WHOLE[name]
    cut = data[: int(len(data) * keep)] if keep > 0 else data[:keep]
    expected = assert_hash_as_pillow(vexto_image, tmp_path, name, cut)
    if 0 < keep:
        assert expected is None  # the oracle itself: a cut inside the pixels fails
        assert " 行号 " in capsys.readouterr().out
    assert vexto_image.analyze_image_colors(store(tmp_path, "c" + name, cut)) is pillow_dominant_or_none(cut)


@pytest.mark.parametrize("name", sorted(WHOLE))
def test_whole_files_still_hash(vexto_image, tmp_path, name):
    assert assert_hash_as_pillow(vexto_image, tmp_path, name, WHOLE[name]) is not None


def gif(frames, **options):
    buf = io.BytesIO()
    first, *rest = [f if isinstance(f, Image.Image) else Image.fromarray(f) for f in frames]
    first.save(buf, "GIF", save_all=bool(rest), append_images=rest, **options)
    return buf.getvalue()


def with_screen(data, width, height):
    """The GIF with its logical screen resized (the frame keeps its place)."""
    return data[:6] + width.to_bytes(2, "little") + height.to_bytes(2, "little") + data[10:]


PALETTED = Image.fromarray(photo(70, 90, 10)).quantize(64)
STATIC_GIF = gif([PALETTED])
OTHER_FORMATS = {
    "static.gif": STATIC_GIF,
    "not interlaced.gif": gif([PALETTED], interlace=False),
    "grey.gif": gif([Image.fromarray(scanned_text(80, 60, 11))]),
    "animated.gif": gif([photo(60, 80, 12), photo(60, 80, 13), scanned_text(60, 80, 14)], duration=50, loop=0),
    "transparent.gif": gif([PALETTED], transparency=3),
    "small colour table.gif": gif([Image.fromarray(photo(40, 30, 15)).quantize(4)]),
    "screen larger than frame.gif": with_screen(STATIC_GIF, 120, 100),
    "screen smaller than frame.gif": with_screen(STATIC_GIF, 50, 40),
    "cut.gif": STATIC_GIF[: len(STATIC_GIF) // 2],
    "rgb.tga": encode(photo(50, 40, 16), "TGA"),
    "rle.tga": encode(photo(50, 40, 17), "TGA", compression="tga_rle"),
    "icon.ico": encode(photo(64, 64, 18), "ICO"),
    "rgb.pcx": encode(photo(45, 33, 19), "PCX"),
    "grey.pcx": encode(scanned_text(40, 52, 20), "PCX"),
}


@pytest.mark.parametrize("name", sorted(OTHER_FORMATS))
def test_formats_opencv_lacks(vexto_image, tmp_path, name):
    data = OTHER_FORMATS[name]
    expected = assert_hash_as_pillow(vexto_image, tmp_path, name, data)
    assert (expected is None) == name.startswith("cut")
    assert vexto_image.analyze_image_colors(store(tmp_path, "c" + name, data)) is pillow_dominant_or_none(data)


def test_page_crop_gif_side_file_and_save(vexto_image, tmp_path):
    folder = tmp_path / "img_1"
    folder.mkdir()
    path = store(folder, "a.gif", STATIC_GIF)
    vexto_image.save_hashes_to_json(path)  # not a page crop: decoded, nothing written
    assert not os.path.exists(path + ".hash")
    cut = store(tmp_path, "img_2.png", WHOLE["photo.png"][:300])
    with pytest.raises(OSError, match="truncated"):
        vexto_image.save_hashes_to_json(cut)
    assert not os.path.exists(cut + ".hash")


def test_single_colour_gif(vexto_image, tmp_path):
    flat = gif([np.full((20, 30, 3), (10, 200, 30), np.uint8)])
    assert vexto_image.analyze_image_colors(store(tmp_path, "flat.gif", flat)) is True
