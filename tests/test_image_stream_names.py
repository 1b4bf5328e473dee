"""Folders and file names that are not UTF-8 through every lazy sequence of
vexto_image: each gives what its UTF-8 twin gives once the names are
renamed, and every name it hands back opens the file it names. Arguments of
the wrong kind are reported naming the function and the kinds."""
import builtins
import hashlib
import json
import os
import re

import cv2
import numpy as np
import pytest

import vexto_image as vi
from fixtures_image import encode, photo, scanned_text

ODD = "\udcff"   # the host's text for the byte 0xff of a name (os.listdir, os.fsdecode)
TWIN = "é"


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@pytest.fixture
def outside(monkeypatch):
    saved = []
    monkeypatch.setattr(builtins, "getfilemd5", md5_of, raising=False)
    monkeypatch.setattr(builtins, "save_history", lambda path, records: saved.append((path, records)),
                        raising=False)
    return saved


def build(root, odd, documents):
    """Writes {document folder: {file name: bytes}}, "?" standing for `odd`
    in every name; returns the folder paths as host texts."""
    folders = []
    for folder, files in documents.items():
        path = os.path.join(str(root), "default", folder.replace("?", odd))  # as in the store
        os.makedirs(path)
        for name, data in files.items():
            with open(os.path.join(path, name.replace("?", odd)), "wb") as f:
                f.write(data)
        folders.append(path)
    return folders


def twins(tmp_path, documents):
    bad, good = tmp_path / "bad", tmp_path / "good"
    folders = build(bad, ODD, documents), build(good, TWIN, documents)
    assert all(ODD in os.fsdecode(os.fsencode(f)) for f in folders[0])
    with pytest.raises(UnicodeEncodeError):
        folders[0][0].encode()  # truly not UTF-8

    def renamed(value):
        if isinstance(value, str):
            return value.replace("/bad/", "/good/").replace(ODD, TWIN).replace("%FF", TWIN)
        if isinstance(value, bytes):
            return renamed(value.decode())
        if isinstance(value, np.ndarray):
            return value.tolist()
        if isinstance(value, (list, tuple)):
            return type(value)(renamed(v) for v in value)
        if isinstance(value, dict):
            return {renamed(k): renamed(v) for k, v in value.items() if k != "timestamp"}
        return value

    return folders, renamed


def parsed(items):
    out = []
    for item in items:
        text = item.decode() if isinstance(item, bytes) else item
        out.append((type(item).__name__, json.loads(text)))
    return out


def fingerprints(folder, doc):
    dicts = ({}, {}, {})
    lines = list(vi.process_image(doc, folder + "/" + doc, *dicts))
    return lines, dicts


def test_fingerprint_and_pair_streams_on_names_that_are_not_utf8(tmp_path, outside, capsys):
    p1, scan = photo(160, 120, 11), scanned_text(200, 150, 12)
    documents = {
        "D?a.pdf.ex": {"img_0?_0_0_400_300.png": encode(p1), "img_2_0_0_150_200.png": encode(scan),
                       "img_3?_0_0_150_200.png": encode(photo(150, 200, 3))},
        "D?b.pdf.ex": {"img_1?_0_0_120_160.png": encode(p1, compress_level=1),
                       "img_2?_0_0_150_200.jpg": encode(scan, "JPEG", quality=95)},
    }
    (bad, good), renamed = twins(tmp_path, documents)
    results = {}
    for side, folders in (("bad", bad), ("good", good)):
        odd = ODD if side == "bad" else TWIN
        runs = [fingerprints(f, "D" + odd + d + ".pdf") for f, d in zip(folders, "ab")]
        dicts = tuple({} for _ in range(3))
        for _, got in runs:
            for whole, part in zip(dicts, got):
                whole.update(part)
        phash, single, md5 = dicts
        assert len(md5) == 5 and all(md5_of(key) == value for key, value in md5.items())  # each key opens its file
        mddict = {}
        pairs = list(vi.process_compare(
            folders[0] + "/x.pdf", folders[1] + "/y.pdf", "甲" + odd, "乙", 1, 2, 0, 0, single, md5, phash, mddict,
            "example.org", 3, "u", "c", "/files/files/default/" + folders[0][:-3]))
        results[side] = ([l for run in runs for l in run[0]], {k: str(v) for k, v in phash.items()}, single, md5,
                         parsed(pairs), mddict)
    out = capsys.readouterr().out
    assert "codec can't" not in out and "Unable to cast" not in out and "行号" not in out
    lines, phash, single, md5, pairs, mddict = results["bad"]
    assert renamed((lines, phash, single, md5)) == results["good"][:4]
    # Pairs are compared on worker threads and reported as they finish.
    assert sorted(map(repr, renamed(pairs))) == sorted(map(repr, results["good"][4]))
    assert mddict == results["good"][5]
    reports = [c for kind, c in pairs if c["style"] == "fileimage"]
    assert len(reports) == 2 and all("%FF" in r["message"]["content"] for r in reports)
    assert len(outside) == 4 and all(r[0] == "./history/u/c.pkl" for r in outside)


def test_wrong_kinds_are_reported_naming_the_function(outside, capsys):
    assert list(vi.process_image("a.pdf", 7, {}, {}, {})) == []
    assert list(vi.process_compare(b"x/a", "y/b", "a", "b", 1, 2, 0, 0, {}, {}, {}, {}, "d", 1, "u", "c", "/f")) == []
    out = capsys.readouterr().out
    assert "process_image() got arguments of unsupported types: (str, int, dict, dict, dict)" in out
    assert ("process_compare() got arguments of unsupported types: (bytes, str, str, str, int, int, int, int, "
            "dict, dict, dict, dict, str, int, str, str, str)") in out
    assert "Unable to cast" not in out and "PYBIND11" not in out


def test_directory_comparison_and_search_on_names_that_are_not_utf8(tmp_path, outside, capsys):
    from fixtures_image_v6 import natural_texture

    big = natural_texture(4, 480, 640)
    page = natural_texture(9, 700, 560)
    page[200:500, 80:480] = big[100:400, 150:550]
    documents = {
        "D?a.pdf.ex": {"img_?_img_3_0_0_640_480.png": cv2.imencode(".png", big)[1].tobytes()},
        "D?b.pdf.ex": {"img_?_img_5_10_10_570_710.png": cv2.imencode(".png", page)[1].tobytes(),
                       "img_6?_0_0_400_300.png": b"not an image"},
    }
    (bad, good), renamed = twins(tmp_path, documents)
    results = {}
    for side, folders in (("bad", bad), ("good", good)):
        inventories = [[(f + "/", [], name) for name in sorted(os.listdir(f))] for f in folders]
        items = list(vi.compare_directories_with_debug(*inventories, "img_28_0_0_595_842.png", bits=8,
                                                       max_hamming_distance=10, min_matches=1,
                                                       max_regions_per_image=50, max_workers=4))
        [hit] = items[-1]
        assert hit["image1_name"] in os.listdir(folders[0]) and hit["image2_name"] in os.listdir(folders[1])
        assert md5_of(hit["image1"]) == md5_of(os.path.join(folders[0], hit["image1_name"]))
        assert md5_of(hit["image2"]) == md5_of(os.path.join(folders[1], hit["image2_name"]))
        regions = list(vi.extract_all_regions_from_image_list_filtered(inventories[0], 50, 2))
        dicts = tuple({} for _ in range(3))
        for f, d in zip(folders, "ab"):
            for whole, part in zip(dicts, fingerprints(f, d)[1]):
                whole.update(part)
        walked = [[(f, [], name) for name in sorted(os.listdir(f))] for f in folders]
        search = list(vi.find_similar_images2("/files/files/default/" + folders[0][:-3], *walked, dicts[1], dicts[2],
                                              dicts[0], {k: "" for k in dicts[0]}, 0.5, "example.org", "甲", "乙",
                                              3, {}, [], "m"))
        results[side] = items, len(regions), search
    out = capsys.readouterr().out
    assert "Unable to cast" not in out and "unsupported types" not in out
    # Progress items with decimals come when a stage ran past the stream's
    # clock: how many depends on the machine's speed.
    def staged(items):
        return [x for x in items if not (isinstance(x, str) and re.fullmatch(r"\d+\.\d+%", x))]
    items, regions, search = results["bad"]
    items, good_items = staged(items), staged(results["good"][0])
    assert renamed(items) == good_items and items[:-1] == ["70%", "80%", "85%", "90%", "95%"]
    assert regions == results["good"][1] > 0
    assert renamed(search) == renamed(results["good"][2]) and search[-1]


def test_template_batch_on_names_that_are_not_utf8(tmp_path, capsys):
    documents = {"T?": {"pic?.png": encode(photo(240, 320, 8)), "plain.jpg": encode(photo(200, 260, 9), "JPEG")}}
    (bad, good), renamed = twins(tmp_path, documents)
    results = {}
    for side, folders in (("bad", bad), ("good", good)):
        out = folders[0] + "_out"
        results[side] = vi.extract_non_overlap_templates_batch(folders[0], out, (60, 60), 2)
        for report in results[side].values():
            for path in report["templates"]:
                assert os.path.getsize(path) > 0  # each returned name opens its file
    assert set(results["bad"]) == {"pic" + ODD, "plain"}
    assert renamed(results["bad"]) == renamed(results["good"])
    assert "Unable to cast" not in capsys.readouterr().out
