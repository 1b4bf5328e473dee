"""The ".istext" verdict side file and the fast text check."""
import json
import os

import numpy as np
import pytest

from fixtures_image_v6 import write_images
from fixtures_storage import *  # noqa: F401,F403
import vexto_image as vi

REASON = "文本行数量不足"


def stored_text(record):
    return json.dumps(record, cls=vi.NumpyEncoder, ensure_ascii=False).encode("utf-8")


@pytest.mark.parametrize("is_text,confidence,reason,loaded", [
    (False, 0.1, REASON, (False, 0.1, REASON)),
    (np.bool_(True), np.float64(0.75), "ok", (True, 0.75, "ok")),
    (np.bool_(False), np.float32(0.5), 3, (False, 0.5, 3)),
    (1, np.int64(2), None, (1, 2, None)),
    (True, float("nan"), object, None),
])
def test_round_trip_and_stored_bytes(tmp_path, capsys, is_text, confidence, reason, loaded):
    image = str(tmp_path / "page.png")
    assert vi.save_is_heavy_text_image_fast(image, is_text, confidence, reason) is True
    with open(image + ".istext", "rb") as f:
        assert f.read() == stored_text({"is_text": is_text, "confidence": confidence, "reason": reason})
    result = vi.load_is_heavy_text_image_fast(image)
    if loaded is None:  # NaN and a class's text form
        assert result[0] is True and np.isnan(result[1]) and result[2] == "<class 'object'>"
    else:
        assert result == loaded and [type(v) for v in result] == [type(v) for v in loaded]
    assert capsys.readouterr().out == ""


def test_suffix_is_appended_and_rewrite_replaces(tmp_path):
    folder = tmp_path / "doc.pdf.ex"
    folder.mkdir()
    image = str(folder / "img_3_0_0_595_842.png")
    vi.save_is_heavy_text_image_fast(image, True, 0.9, "第一次的理由比较长")
    vi.save_is_heavy_text_image_fast(image, False, 0.2, "短")
    assert sorted(os.listdir(folder)) == ["img_3_0_0_595_842.png.istext"]
    assert vi.load_is_heavy_text_image_fast(image) == (False, 0.2, "短")


@pytest.mark.parametrize("content,reported", [
    (None, None),
    (b"", "Expecting value"),
    (b'{"is_text": true, "confidence": 0.5', "Expecting"),
    (b"[true, 0.5, \"x\"]", "list indices must be integers"),
    (b'{"is_text": true, "reason": "x"}', "'confidence'"),
    (b'{"reason": "x"}', "'is_text'"),
])
def test_unreadable_side_files(tmp_path, capsys, content, reported):
    image = str(tmp_path / "a.png")
    if content is not None:
        with open(image + ".istext", "wb") as f:
            f.write(content)
    assert vi.load_is_heavy_text_image_fast(image) == (None, None, None)
    out = capsys.readouterr().out
    if reported is None:
        assert out == ""
    else:
        assert out.count("\n") == 1 and " 行号 " in out and reported in out


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16", "utf-32", "utf-8-sig"])
def test_reader_takes_every_json_encoding(tmp_path, encoding):
    image = str(tmp_path / "a.png")
    text = '{"is_text": "yes", "confidence": 1, "reason": "理由", "extra": [1]}'
    with open(image + ".istext", "wb") as f:
        f.write(text.encode(encoding))
    assert vi.load_is_heavy_text_image_fast(image) == ("yes", 1, "理由")


def test_writer_and_reader_failures(tmp_path, capsys):
    missing_folder = str(tmp_path / "no" / "such" / "a.png")
    assert vi.save_is_heavy_text_image_fast(missing_folder, True, 0.5, "x") is False
    assert " 行号 " in capsys.readouterr().out
    for path in (b"a.png", None, 5):
        assert vi.save_is_heavy_text_image_fast(path, True, 0.5, "x") is False
        assert vi.load_is_heavy_text_image_fast(path) == (None, None, None)
        out = capsys.readouterr().out.splitlines()
        assert len(out) == 2 and all(" 行号 " in line for line in out)


STORE_SNIPPET = """
import numpy as np, json
import vexto_image as vi
saved = vi.save_is_heavy_text_image_fast("docs/page.png", np.bool_(False), np.float64(0.1), "文本行数量不足")
first = vi.load_is_heavy_text_image_fast("docs/page.png")
vi.save_is_heavy_text_image_fast("docs/page.png", True, 0.9, "第二次")
with myos.open("docs/page.png.istext", "rb") as f:
    raw = f.read().decode("utf-8")
with myos.open("docs/bad.png.istext", "w") as f:
    f.write('{"is_text": true}')
result = {"saved": saved, "first": list(first), "raw": raw,
          "second": list(vi.load_is_heavy_text_image_fast("docs/page.png")),
          "bad": list(vi.load_is_heavy_text_image_fast("docs/bad.png")),
          "absent": list(vi.load_is_heavy_text_image_fast("docs/none.png")),
          "local_copy": __import__("os").path.exists("docs/page.png.istext")}
"""


def test_object_store(run_facade):
    run = run_facade(STORE_SNIPPET, mode="object-store")
    r = run.result
    assert r["saved"] is True and r["first"] == [False, 0.1, REASON]
    assert r["raw"] == '{"is_text": true, "confidence": 0.9, "reason": "第二次"}'
    assert r["second"] == [True, 0.9, "第二次"]
    assert r["bad"] == [None, None, None] and "'confidence'" in run.stdout
    assert r["absent"] == [None, None, None] and r["local_copy"] is False


def test_local_disk_keeps_utf8_under_an_ascii_locale(run_facade):
    snippet = """
import vexto_image as vi, locale
saved = vi.save_is_heavy_text_image_fast("page.png", False, 0.1, "%s")
result = {"encoding": locale.getpreferredencoding(False), "saved": saved,
          "raw": list(open("page.png.istext", "rb").read()),
          "loaded": list(vi.load_is_heavy_text_image_fast("page.png"))}
""" % REASON.encode("unicode_escape").decode()  # the command line itself must stay ASCII
    env = {"LC_ALL": "C", "LANG": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0"}
    r = run_facade(snippet, env=env).result
    assert r["encoding"] != "UTF-8" and r["saved"] is True
    assert bytes(r["raw"]) == '{"is_text": false, "confidence": 0.1, "reason": "文本行数量不足"}'.encode()
    assert r["loaded"] == [False, 0.1, REASON]


def test_fast_text_check_prints_the_type_check(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    paths = write_images(".", ["blank", "seal"])
    for name, path in paths.items():
        expected = vi.robust_camera_check_v6(path)
        capsys.readouterr()
        for flags in [(), (True, True)]:
            assert vi.is_heavy_text_image_fast(path, *flags) is None
            assert capsys.readouterr().out == str(expected) + "\n"
        assert not os.path.exists(path + ".istext")
    assert os.path.exists(paths["blank"] + ".check") and not os.path.exists(paths["seal"] + ".check")

    (tmp_path / "bad.png").write_bytes(b"no image")
    with pytest.raises(ValueError, match="^无法读取: bad.png$"):
        vi.is_heavy_text_image_fast("bad.png")
    with pytest.raises(FileNotFoundError):
        vi.is_heavy_text_image_fast("missing.png")
    assert capsys.readouterr().out == ""
