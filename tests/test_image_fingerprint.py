"""Perceptual hash, its side file, the single-colour test and the colour and
histogram comparisons of vexto_image."""
import json
import os
import pickle

import numpy as np
import pytest

from fixtures_image import *

ORACLE = oracle_images()


@pytest.mark.parametrize("name", sorted(ORACLE))
def test_hash_equals_reference(vexto_image, tmp_path, name):
    path = str(tmp_path / "picture.bin")
    with open(path, "wb") as f:
        f.write(ORACLE[name])
    expected = reference_phash(ORACLE[name])
    assert str(vexto_image.get_phash(path)) == expected
    with open(path + ".hash") as f:
        assert f.read() == expected


def test_image_hash_value(vexto_image):
    h = vexto_image.hex_to_hash("80ff00ff00ff00f1")
    same = vexto_image.hex_to_hash("80FF00FF00FF00F1")
    assert str(h) == "80ff00ff00ff00f1" and h == same and not (h != same)
    assert h - vexto_image.hex_to_hash("00ff00ff00ff00f0") == 2
    assert h != None and not (h == None)  # noqa: E711
    with pytest.raises(TypeError, match="must not be None"):
        h - None
    assert len(h) == 64 and h.hash.shape == (8, 8) and h.hash[0, 0] and not h.hash[0, 1]
    assert vexto_image.ImageHash(h.hash) == h
    # The hash library's own hash formula: 2 ** (cell index % 8) summed over set cells.
    assert hash(h) == sum(2 ** (i % 8) for i, bit in enumerate(h.hash.flatten()) if bit)
    assert {h: 1}[same] == 1
    assert pickle.loads(pickle.dumps(h)) == h
    assert str(vexto_image.hex_to_hash("0x00ff00ff00ff00")) == "0000ff00ff00ff00"


@pytest.mark.parametrize("text", ["", "zz00ff00ff00ff00", "00ff00ff00ff00f", "00ff00ff00ff00ff0", "00ff 0ff00ff00ff"])
def test_hex_to_hash_rejects(vexto_image, text):
    with pytest.raises(ValueError):
        vexto_image.hex_to_hash(text)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read_text(path):
    with open(path) as f:
        return f.read()


PICTURE = encode(photo(60, 50, 3))
PICTURE_HASH = reference_phash(PICTURE)


@pytest.mark.parametrize("relative,crop", [
    ("doc.pdf.ex/img_1_0_0_50_60.png", True),
    ("img_dir/page.png", True),            # "img_" in a folder name counts
    ("doc.pdf.ex/img_1_0_0_50_60.PNG", False),
    ("doc.pdf.ex/img_1.jpg", False),
    ("doc.pdf.ex/page.png", False),
])
@pytest.mark.parametrize("cache", [None, {}, {"other": 1}])
def test_get_phash_computes_and_stores(vexto_image, tmp_path, capsys, relative, crop, cache):
    path = str(tmp_path / relative)
    write(path, PICTURE)
    h = vexto_image.get_phash(path, cache)
    out = capsys.readouterr().out
    assert str(h) == PICTURE_HASH and read_text(path + ".hash") == PICTURE_HASH
    # A page crop's side file is written first and read back: no ">get_phash"
    # line and no dictionary entry; other images are computed here.
    assert (">get_phash " + path in out) is (not crop)
    if cache:
        assert (path in cache) is (not crop)
    else:
        assert cache in (None, {})
    # The second call reads the side file, even with the image gone.
    os.remove(path)
    assert str(vexto_image.get_phash(path)) == PICTURE_HASH
    assert capsys.readouterr().out == ""


def test_get_phash_dictionary_answers_first(vexto_image, tmp_path):
    marker = object()
    assert vexto_image.get_phash(str(tmp_path / "gone.png"), {str(tmp_path / "gone.png"): marker}) is marker


@pytest.mark.parametrize("content", ["", "not a hash", "00ff", "\n"])
def test_get_phash_recomputes_unreadable_side_file(vexto_image, tmp_path, capsys, content):
    path = str(tmp_path / "img_1.png")
    write(path, PICTURE)
    with open(path + ".hash", "w") as f:
        f.write(content)
    cache = {"x": 0}
    assert str(vexto_image.get_phash(path, cache)) == PICTURE_HASH
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith(" 行号 " + content.split("\n")[0]) and ">get_phash " + path in lines[-1]
    assert read_text(path + ".hash") == PICTURE_HASH and str(cache[path]) == PICTURE_HASH


def test_get_phash_doubled_slash(vexto_image, tmp_path, capsys):
    write(str(tmp_path / "a" / "b.jpg"), PICTURE)
    doubled = str(tmp_path / "a") + "//b.jpg"
    cache = {"x": 0}
    assert str(vexto_image.get_phash(doubled, cache)) == PICTURE_HASH
    assert ">get_phash " + str(tmp_path / "a") + "/b.jpg" in capsys.readouterr().out
    assert doubled in cache and os.path.exists(doubled + ".hash")


@pytest.mark.parametrize("data", [None, b"plain text, not an image", b""])
def test_get_phash_failure(vexto_image, tmp_path, capsys, data):
    path = str(tmp_path / "img_2.png")
    if data is not None:
        write(path, data)
    cache = {"x": 0}
    assert vexto_image.get_phash(path, cache) is None
    assert " 行号 " in capsys.readouterr().out
    assert not os.path.exists(path + ".hash") and path not in cache


def test_save_and_load_hashes(vexto_image, tmp_path):
    crop, other = str(tmp_path / "img_3.png"), str(tmp_path / "page.png")
    write(crop, PICTURE)
    write(other, PICTURE)
    assert vexto_image.save_hashes_to_json(crop) is None and read_text(crop + ".hash") == PICTURE_HASH
    vexto_image.save_hashes_to_json(other)
    assert not os.path.exists(other + ".hash")
    with pytest.raises(FileNotFoundError):
        vexto_image.save_hashes_to_json(str(tmp_path / "img_missing.png"))
    write(str(tmp_path / "img_text.png"), b"text")
    with pytest.raises(OSError, match="cannot identify"):
        vexto_image.save_hashes_to_json(str(tmp_path / "img_text.png"))

    document = str(tmp_path / "hashes.json")
    assert vexto_image.load_hashes_from_json(document) is None
    with open(document, "w") as f:
        json.dump({"b": "0000000000000001", "a": PICTURE_HASH}, f)
    loaded = vexto_image.load_hashes_from_json(document)
    assert list(loaded) == ["b", "a"] and str(loaded["a"]) == PICTURE_HASH
    with open(document, "w") as f:
        f.write("{}")
    assert vexto_image.load_hashes_from_json(document) == {}
    for bad in ("[]", '{"a": "xyz"}', "{"):
        with open(document, "w") as f:
            f.write(bad)
        with pytest.raises((TypeError, ValueError)):
            vexto_image.load_hashes_from_json(document)


ONE_COLOUR = encode(np.full((20, 30, 3), (5, 100, 200), np.uint8))
ALPHA_ONLY = encode(np.dstack([np.full((20, 30, 3), 9, np.uint8),
                               np.arange(600, dtype=np.uint8).reshape(20, 30)]))
TWO_COLOURS = encode(np.dstack([np.full((20, 30), 5, np.uint8)] * 2 + [np.eye(20, 30, dtype=np.uint8)]))


@pytest.mark.parametrize("relative,data,single,side", [
    ("d/img_1.png", ONE_COLOUR, True, "1"),
    ("img_x/page.png", ALPHA_ONLY, True, "1"),     # alpha is dropped by the reader
    ("d/img_2.png", TWO_COLOURS, False, "2"),
    ("d/img_3.PNG", ONE_COLOUR, True, None),       # never a side file
    ("d/img_4.jpg", ONE_COLOUR, None, None),       # JPEG noise decides; no side file
    ("d/page.png", ONE_COLOUR, True, None),
])
def test_single_colour(vexto_image, tmp_path, relative, data, single, side):
    path = str(tmp_path / relative)
    write(path, data)
    cache = {"x": 0}
    flag = vexto_image.is_single_color(path, cache)
    assert flag is (single if single is not None else flag) and isinstance(flag, bool)
    if side is None:
        assert not os.path.exists(path + ".single") and cache[path] is flag
    else:
        assert read_text(path + ".single") == side and path not in cache
    assert vexto_image.save_single_color(path) is None


@pytest.mark.parametrize("content,expected", [("1", True), ("2", False), ("1\n", False), ("", False)])
def test_single_colour_side_file_decides(vexto_image, tmp_path, content, expected):
    path = str(tmp_path / "img_9.png")  # no image at all
    with open(path + ".single", "w") as f:
        f.write(content)
    assert vexto_image.is_single_color(path, {"x": 0}) is expected


def test_single_colour_unreadable_and_dictionary(vexto_image, tmp_path, capsys):
    path = str(tmp_path / "img_missing.png")
    assert vexto_image.save_single_color(path) is False
    cache = {"x": 0}
    assert vexto_image.is_single_color(path, cache) is False
    assert path not in cache and not os.path.exists(path + ".single")
    assert capsys.readouterr().out.count("行号") == 3  # three attempts; the second read is the memoised null
    marker = object()
    assert vexto_image.is_single_color(path, {path: marker}) is marker
    assert vexto_image.is_single_color(path, {}) is False


def share_image(share_percent):
    a = np.zeros((10, 100, 3), np.uint8)
    a.reshape(-1, 3)[: 1000 - share_percent * 10] = (255, 0, 0)
    return a


@pytest.mark.parametrize("array,expected", [
    (share_image(90), False),
    (share_image(91), True),
    (np.zeros((1, 1, 3), np.uint8), True),
    (np.dstack([np.zeros((4, 4, 3), np.uint8), np.arange(16, dtype=np.uint8).reshape(4, 4)]), True),
    (np.concatenate([np.zeros((2, 4, 3), np.uint8), np.full((2, 4, 3), 200, np.uint8)]), False),
])
def test_dominant_colour(vexto_image, tmp_path, capsys, array, expected):
    folder = tmp_path / "d"
    write(str(folder / "x.png"), encode(array))
    doubled = str(folder) + "//x.png"
    assert vexto_image.analyze_image_colors(doubled) is expected
    assert capsys.readouterr().out.rstrip("\n").endswith(f" {doubled} {expected}")


def test_dominant_colour_failure(vexto_image, tmp_path, capsys):
    assert vexto_image.analyze_image_colors(str(tmp_path / "none.png")) is False
    assert " 行号 " in capsys.readouterr().out


def test_histogram_distance(vexto_image, tmp_path):
    import cv2

    scan = scanned_text(60, 80, 5)
    images = {
        "scan": scan, "mirror": scan[:, ::-1], "enlarged": np.kron(scan, np.ones((3, 3), np.uint8)),
        "black": np.zeros((10, 10), np.uint8), "white": np.full((7, 9), 255, np.uint8),
        "photo": photo(50, 40, 1),
    }
    paths = {}
    for name, array in images.items():
        paths[name] = str(tmp_path / (name + ".png"))
        write(paths[name], encode(array))

    def reference(a, b):
        hists = [cv2.calcHist([cv2.imread(paths[n], cv2.IMREAD_GRAYSCALE)], [0], None, [256], [0, 256])
                 for n in (a, b)]
        return cv2.compareHist(hists[0], hists[1], cv2.HISTCMP_BHATTACHARYYA)

    pairs = [("scan", "scan", 0), ("scan", "mirror", 0), ("scan", "enlarged", 0), ("black", "white", 1),
             ("photo", "scan", None)]
    for a, b, expected in pairs:
        distance = vexto_image.compare_images(paths[a], paths[b])
        assert distance == reference(a, b)
        if expected is not None:
            assert distance == pytest.approx(expected, abs=1e-6)
    with pytest.raises(ValueError):
        vexto_image.compare_images(paths["scan"], str(tmp_path / "missing.png"))
