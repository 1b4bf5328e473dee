"""The ".detect" and ".fd" side files: exact text, NumpyEncoder, reading
back, failures, the detector mark of ".fd", and the object store."""
import json
import os

import cv2
import numpy as np
import pytest

from fixtures_image_v6 import *  # noqa: F401,F403
from fixtures_image_v6 import red_seal, qr_grid
from fixtures_storage import *  # noqa: F401,F403
import vexto_image as vi

HASH_A = "b3cccd33303873cc"
HASH_B = "80ada9ad965ade52"


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def test_empty_and_numpy_documents(tmp_path, capsys):
    img = str(tmp_path / "a.png")
    assert vi.save_ss_mser_detect(img, [], [], [], [], []) is True
    assert text_of(img + ".detect") == ('{"kept_boxes": [], "kept_regions": [], "valid_contours": [], '
                                        '"regions": [], "phashes": []}')
    assert capsys.readouterr().out == "save_ss_mser_detect []\n"

    contour = np.array([[[1, 2]], [[3, 4]]], np.int32)
    assert vi.save_fd_detect(img, [(np.int64(5), np.uint16(6), 7, 8)], [contour], [contour], [contour],
                             [vi.hex_to_hash(HASH_A), None]) is True
    assert capsys.readouterr().out == ""
    assert text_of(img + ".fd") == ('{"kept_boxes": [[5, 6, 7, 8]], "kept_contours": [[[[1, 2]], [[3, 4]]]], '
                                    '"valid_contours": [], "raw_contours": [], "phashes": ["' + HASH_A + '", null]}')
    encoded = json.dumps([np.int8(-3), np.float32(0.5), np.bool_(True), np.arange(3).reshape(3, 1), object],
                         cls=vi.NumpyEncoder)
    assert encoded == '[-3, 0.5, true, [[0], [1], [2]], "<class \'object\'>"]'


def test_loading_back(tmp_path):
    img = str(tmp_path / "b.png")
    vi.save_ss_mser_detect(img, [(1, 2, 3, 4)], [np.array([[[1, 2]]], np.int32)], [1], [2], [vi.hex_to_hash(HASH_B)])
    boxes, regions, valid, raw, hashes = vi.load_ss_mser_detect(img)
    assert (boxes, regions, valid, raw) == ([[1, 2, 3, 4]], [[[[1, 2]]]], [], [])
    assert [str(h) for h in hashes] == [HASH_B] and hashes[0] - vi.hex_to_hash(HASH_B) == 0

    for stored, expected in [([], []), (None, None), ([None, HASH_A], [None, HASH_A])]:
        with open(img + ".fd", "w") as f:
            json.dump({"kept_boxes": [], "kept_contours": [], "valid_contours": [1], "raw_contours": [2],
                       "phashes": stored}, f)
        assert vi.load_fd_detect(img) == ([], [], [], [], expected)


@pytest.mark.parametrize("suffix,content,reported", [
    (".detect", None, False),
    (".detect", "", True),
    (".detect", '{"kept_boxes": [], "kept_regions": []', True),
    (".detect", '{"kept_boxes": [], "kept_regions": []}', True),
    (".fd", '{"kept_boxes": [], "kept_contours": []}', False),
    (".fd", '[1, 2]', True),
    (".fd", '{"kept_boxes": [], "kept_contours": [], "phashes": ["%s", null]}' % HASH_A, True),
    (".fd", '{"kept_boxes": [], "kept_contours": [], "phashes": ["zz"]}', True),
])
def test_unusable_files(tmp_path, capsys, suffix, content, reported):
    img = str(tmp_path / "c.png")
    if content is not None:
        with open(img + suffix, "w") as f:
            f.write(content)
    load = vi.load_ss_mser_detect if suffix == ".detect" else vi.load_fd_detect
    assert load(img) == (None,) * 5
    out = capsys.readouterr().out
    assert (out.count(" 行号 "), out.count("\n")) == ((1, 1) if reported else (0, 0))


def test_failed_save_keeps_the_previous_file(tmp_path, capsys):
    img = str(tmp_path / "d.png")
    vi.save_fd_detect(img, [[1, 1, 1, 1]], [], [], [], [])
    before = text_of(img + ".fd")
    assert vi.save_fd_detect(img, [{(1, 2): 3}], [], [], [], []) is False
    assert "keys must be" in capsys.readouterr().out
    assert text_of(img + ".fd") == before
    assert sorted(os.listdir(tmp_path)) == ["d.png.fd"]
    assert vi.save_ss_mser_detect(str(tmp_path / "no" / "e.png"), [], [], [], [], []) is False
    capsys.readouterr()
    assert vi.save_fd_detect(None, [{(1, 2): 3}], [], [], [], []) is False
    assert vi.save_ss_mser_detect(b"e.png", [], [], [], [], []) is False
    out = capsys.readouterr().out.splitlines()
    assert out[0].endswith(" unsupported operand type(s) for +: 'NoneType' and 'str'")
    assert len(out) == 3 and out[1] == "save_ss_mser_detect []" and out[2].endswith(" can't concat str to bytes")


def test_fd_files_carry_their_detector(image_folder, capsys):
    path = image_folder["qr_grid"]
    ours = vi.fd_findContours_detect(path)
    document = json.loads(text_of(path + ".fd"))
    assert list(document) == ["kept_boxes", "kept_contours", "valid_contours", "raw_contours", "phashes",
                              "detector"]
    assert document["detector"] == "fd_findContours_detect"
    assert vi.load_fd_detect(path, detector="fd_detect_density") == (None,) * 5
    assert vi.load_fd_detect(path, detector="fd_findContours_detect")[0] == [list(b) for b in ours[0]]
    assert vi.load_fd_detect(path)[0] == [list(b) for b in ours[0]]

    # Another detector's file is a miss, detected again; an unmarked one is used.
    vi.save_fd_detect(path, [[0, 0, 5, 5]], [], [], [], [], detector="fd_detect_density")
    assert vi.fd_findContours_detect(path)[0] == ours[0]
    vi.save_fd_detect(path, [[0, 0, 5, 5]], [], [], [], [])
    assert vi.fd_findContours_detect(path)[0] == [[0, 0, 5, 5]]
    assert capsys.readouterr().out == ""


OBJECT_STORE_SNIPPET = r"""
import cv2, json, os as real_os
import vexto_image as vi
real_os.makedirs("dir1")
with open("seal.png", "rb") as f:
    data = f.read()
with myos.open("docs/seal.png", "wb") as f:
    f.write(data)
with myos.open("docs/qr.png", "wb") as f:
    f.write(open("qr.png", "rb").read())
real_os.replace("qr.png", "dir1/qr.png")
mser = vi.ss_mser_detect("docs/qr.png")
fd = vi.fd_findContours_detect("docs/qr.png")
check = vi.robust_camera_check_v6("dir1/qr.png")
with myos.open("docs/qr.png.detect", "rb") as f:
    detect_text = f.read().decode()
result = {
    "stamp": vi.robust_camera_check_v6("docs/seal.png")[0],
    "mser_boxes": [list(b) for b in mser[0]],
    "mser_cached": vi.ss_mser_detect("docs/qr.png")[0],
    "fd_cached": vi.load_fd_detect("docs/qr.png")[0],
    "fd_boxes": [list(b) for b in fd[0]],
    "detect_keys": list(json.loads(detect_text)),
    "check": list(check[:3]),
    "check_loaded": list(vi.load_robust_camera_check_v6("dir1/qr.png")),
    "check_on_disk": real_os.path.exists("dir1/qr.png.check"),
    "check_stored": myos.path.exists("dir1/qr.png.check"),
    "saved": vi.save_robust_camera_check_v6("docs/x.png", "pattern", 70, {"grid_count": 21}),
    "loaded": list(vi.load_robust_camera_check_v6("docs/x.png")),
    "missing": list(vi.load_ss_mser_detect("docs/none.png")),
}
"""


def test_object_store_round_trips(run_facade):
    files = {"seal.png": cv2.imencode(".png", red_seal())[1].tobytes(),
             "qr.png": cv2.imencode(".png", qr_grid())[1].tobytes()}
    run = run_facade(OBJECT_STORE_SNIPPET, mode="object-store", files=files)
    r = run.result
    assert r["stamp"] == "stamp"
    assert r["mser_boxes"] == r["mser_cached"] and r["mser_boxes"]
    assert r["fd_boxes"] == r["fd_cached"] and r["fd_boxes"]
    assert r["detect_keys"] == ["kept_boxes", "kept_regions", "valid_contours", "regions", "phashes"]
    assert r["check"] == r["check_loaded"]
    # The image of a "dir" path is read from the disk, its verdict is stored.
    assert (r["check_on_disk"], r["check_stored"]) == (False, True)
    assert r["saved"] is True and r["loaded"] == ["pattern", 70, {"grid_count": 21}]
    assert r["missing"] == [None] * 5
