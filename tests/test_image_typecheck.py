"""The image-type check V6 against its cv2/NumPy restatement, its ".check"
file, its path rules and its result shapes."""
import json
import os

import cv2
import pytest

from fixtures_image_v6 import *  # noqa: F401,F403
from fixtures_image_v6 import FIXTURES, write_images
import image_oracle_v6 as oracle
import vexto_image as vi


def typed(value):
    """A value with every number tagged by its type, so 90 and 90.0 differ."""
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}, list(value)
    if isinstance(value, (list, tuple)):
        return [typed(v) for v in value]
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("float", value)
    return value


def variants(img):
    """The image and four transformed copies: other sizes, angles and crops."""
    h, w = img.shape[:2]
    turn = cv2.warpAffine(img, cv2.getRotationMatrix2D((w / 2, h / 2), 17, 1.0), (w, h),
                          borderValue=(255, 255, 255))
    return {"": img, "half": cv2.resize(img, (w // 2, h // 2), interpolation=cv2.INTER_AREA),
            "turned": turn, "crop": img[h // 5:h - h // 7, w // 6:], "page": cv2.resize(img, (1240, 1754))}


@pytest.fixture(scope="module")
def variant_paths(tmp_path_factory):
    folder = tmp_path_factory.mktemp("v6variants")
    paths = {}
    for name, make in FIXTURES.items():
        for suffix, img in variants(make()).items():
            path = str(folder / f"{name}{'_' + suffix if suffix else ''}.png")
            cv2.imwrite(path, img)
            paths[f"{name} {suffix}".strip()] = path
    return paths


def test_every_image_matches_the_oracle(variant_paths):
    seen = set()
    for name, path in variant_paths.items():
        ours = vi.robust_camera_check_v6(path)
        expected = oracle.robust_camera_check_v6(path)
        assert typed(ours) == typed(expected), name
        seen.add(ours[0])
    # The set reaches the verdicts that end-to-end images can reach here.
    assert {"stamp", "device", "electronic_doc", "natural_photo", "pattern", "other"} <= seen


def test_fixture_verdicts_and_check_file(image_folder):
    seal = vi.robust_camera_check_v6(image_folder["seal"])
    assert seal[0] == "stamp" and seal[1] == 85 and list(seal[2]) == ["red_ratio", "red_area_ratio", "type"]
    assert not os.path.exists(image_folder["seal"] + ".check")

    blank = vi.robust_camera_check_v6(image_folder["blank"])
    assert blank == ("electronic_doc", 95, {"white_percentage": 1.0, "has_text_in_squares": False,
                                            "text_ratio": 0}, 0, 0)
    with open(image_folder["blank"] + ".check", "rb") as f:
        assert f.read() == (b'{"result_type": "electronic_doc", "confidence": 95, "details": '
                            b'{"white_percentage": 1.0, "has_text_in_squares": false, "text_ratio": 0}}')
    assert vi.load_robust_camera_check_v6(image_folder["blank"]) == blank[:3]

    natural = vi.robust_camera_check_v6(image_folder["natural"])
    with open(image_folder["natural"] + ".check", encoding="utf-8") as f:
        assert f.read() == json.dumps(dict(zip(["result_type", "confidence", "details"], natural[:3])),
                                      ensure_ascii=False)


@pytest.mark.parametrize("name,display", [("seal", "印章"), ("blank", "电子文档/截图"), ("natural", "自然照片")])
def test_final_classify(v6_images, name, display):
    result = vi.final_classify(v6_images[name])
    assert result == (display,) + vi.robust_camera_check_v6(v6_images[name])[1:3]


def test_dir_paths_are_local_and_may_not_climb(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.makedirs("dir1")
    write_images("dir1", ["blank"])
    assert vi.robust_camera_check_v6("dir1/blank.png")[0] == "electronic_doc"
    assert os.path.exists("dir1/blank.png.check")
    with pytest.raises(ValueError, match=r"\.\."):
        vi.robust_camera_check_v6("dir1/../dir1/blank.png")


def test_bytes_path_is_checked_but_not_recorded(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    write_images(".", ["blank"])
    expected = vi.robust_camera_check_v6("blank.png")
    os.remove("blank.png.check")
    capsys.readouterr()
    for check, result in [(vi.robust_camera_check_v6, expected),
                          (vi.final_classify, ("电子文档/截图",) + expected[1:3])]:
        assert check(b"blank.png") == result
        out = capsys.readouterr().out
        assert " 行号 " in out and "can't concat str to bytes" in out
        assert not os.path.exists("blank.png.check")
    (tmp_path / "dir1").mkdir()
    (tmp_path / "dir1" / "bad").write_bytes(b"no image")
    with pytest.raises(ValueError, match=r"^无法读取: b'dir1/bad'$"):
        vi.robust_camera_check_v6(b"dir1/bad")  # bytes never equal "dir": read through the facade
    with pytest.raises(TypeError):
        vi.robust_camera_check_v6(None)


def test_unreadable_images(tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"not an image at all")
    with pytest.raises(ValueError) as err:
        vi.robust_camera_check_v6(str(bad))
    assert str(err.value) == "无法读取: " + str(bad)
    assert not os.path.exists(str(bad) + ".check")
    with pytest.raises(FileNotFoundError):
        vi.robust_camera_check_v6(str(tmp_path / "missing.png"))
    with pytest.raises(ValueError, match="无法读取: dirmissing.png"):
        vi.robust_camera_check_v6("dirmissing.png")


def test_check_file_round_trips(tmp_path, capsys):
    img = str(tmp_path / "img_1.png")
    cases = [
        ("pattern", 70, {"grid_count": 21},
         '{"result_type": "pattern", "confidence": 70, "details": {"grid_count": 21}}'),
        ("electronic_doc", 90.0, {"z": 1e-07, "a": True, "m": None},
         '{"result_type": "electronic_doc", "confidence": 90.0, "details": {"z": 1e-07, "a": true, "m": null}}'),
        ("other", 50, {"名": "印章"}, '{"result_type": "other", "confidence": 50, "details": {"名": "印章"}}'),
    ]
    for result_type, confidence, details, text in cases:
        assert vi.save_robust_camera_check_v6(img, result_type, confidence, details) is True
        with open(img + ".check", encoding="utf-8") as f:
            assert f.read() == text
        loaded = vi.load_robust_camera_check_v6(img)
        assert typed(loaded) == typed((result_type, confidence, details))
    assert capsys.readouterr().out == ""


def test_check_file_failures(tmp_path, capsys):
    img = str(tmp_path / "a.png")
    assert vi.load_robust_camera_check_v6(img) == (None, None, None)
    assert capsys.readouterr().out == ""
    for content in [b"", b"[1, 2]", b'{"result_type": "x"}']:
        with open(img + ".check", "wb") as f:
            f.write(content)
        assert vi.load_robust_camera_check_v6(img) == (None, None, None)
        out = capsys.readouterr().out
        assert out.count("\n") == 1 and " 行号 " in out

    # A failed save reports itself and leaves the previous file whole.
    vi.save_robust_camera_check_v6(img, "pattern", 70, {"grid_count": 21})
    assert vi.save_robust_camera_check_v6(img, "other", 50, {"bad": object()}) is False
    assert "is not JSON serializable" in capsys.readouterr().out
    assert vi.load_robust_camera_check_v6(img) == ("pattern", 70, {"grid_count": 21})
    assert vi.save_robust_camera_check_v6(str(tmp_path / "no" / "dir.png"), "other", 50, {}) is False
    # A path that is not text fails as the host's own "+" does, for both functions.
    for path, error in [(None, "unsupported operand type(s) for +: 'NoneType' and 'str'"),
                        (b"a.png", "can't concat str to bytes")]:
        capsys.readouterr()
        assert vi.save_robust_camera_check_v6(path, "other", 50, {"bad": object()}) is False
        assert vi.load_robust_camera_check_v6(path) == (None, None, None)
        out = capsys.readouterr().out.splitlines()
        assert len(out) == 2 and all(line.endswith(" " + error) for line in out)
