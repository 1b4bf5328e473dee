"""The keypoint cache (".npz" beside the image) against NumPy's own archive
reader and writer, its failure lines, the working-copy resize, and writers
and readers meeting on one cache."""
import io
import os
import threading
import zipfile

import cv2
import numpy as np
import pytest

from fixtures_crop import *  # noqa: F401,F403
from fixtures_storage import *  # noqa: F401,F403
import vexto_image as vi

KEYPOINTS = [cv2.KeyPoint(x=1.5, y=2.25, size=3.0, angle=45.0, response=0.125, octave=-3, class_id=-1),
             cv2.KeyPoint(x=700.0, y=0.5, size=31.5, angle=359.5, response=1e-7, octave=0x10203, class_id=12)]


def fields(kp):
    return [(k.pt, k.size, k.angle, k.response, k.octave, k.class_id) for k in kp]


@pytest.mark.parametrize("des", [np.arange(2 * 128, dtype=np.float32).reshape(2, 128) / 7,
                                 np.arange(64, dtype=np.uint8).reshape(2, 32), None,
                                 np.zeros((0, 128), np.float32)],
                         ids=["float32", "uint8", "none", "empty float32"])
@pytest.mark.parametrize("img_size", [(480, 640), None])
def test_written_caches_read_by_numpy_and_back(tmp_path, capsys, des, img_size):
    img = str(tmp_path / "img_3_90_87_524_701.png")
    assert vi.save_features_to_cache(img, KEYPOINTS, des, 307200, img_size) is True
    assert capsys.readouterr().out == "CACHE SAVE " + img + ".npz\n"

    with np.load(img + ".npz", allow_pickle=False) as z:
        assert z.files == ["kp", "des", "area", "img_size", "max_size"]
        assert z["kp"].dtype == KP_DTYPE and z["kp"].dtype.itemsize == 28
        assert [tuple(r) for r in z["kp"].tolist()] == [
            (1.5, 2.25, 3.0, 45.0, np.float32(0.125), -3, -1), (700.0, 0.5, 31.5, 359.5, np.float32(1e-7), 0x10203, 12)]
        expected_des = np.array([], np.uint8) if des is None else des
        assert z["des"].dtype == expected_des.dtype and np.array_equal(z["des"], expected_des)
        assert z["area"].dtype == np.float64 and z["area"].tolist() == [307200.0]
        assert z["img_size"].dtype == np.int32 and z["img_size"].tolist() == list(img_size or (-1, -1))
        assert z["max_size"].dtype == np.int32 and z["max_size"].tolist() == [1024]
    # Each member is byte for byte the file NumPy's own save writes.
    with zipfile.ZipFile(img + ".npz") as archive:
        buf = io.BytesIO()
        np.save(buf, np.array([307200.0]))
        assert archive.read("area.npy") == buf.getvalue()
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in archive.infolist())

    kp, des_back, area, size = vi.load_features_from_cache(img)
    assert all(isinstance(k, cv2.KeyPoint) for k in kp) and fields(kp) == fields(KEYPOINTS)
    if des is None or des.size == 0:
        assert des_back is None
    else:
        assert des_back.dtype == des.dtype and np.array_equal(des_back, des)
    assert type(area) is float and area == 307200.0
    if img_size is None:
        assert size is None
    else:
        assert size == img_size and all(type(v) is np.int32 for v in size)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("max_size", [2048, None], ids=["other limit", "no limit member"])
def test_caches_written_by_numpy(tmp_path, capsys, max_size):
    img = str(tmp_path / "a.jpg")
    des = np.random.default_rng(1).normal(size=(2, 128)).astype(np.float32)
    savez_cache(img, [(1.0, 2.0, 3.0, 4.0, 5.0, -6, -1), (7.0, 8.0, 9.0, 10.0, 11.0, 12, 13)], des, 99.0, (9, 11),
                max_size)
    kp, des_back, area, size = vi.load_features_from_cache(img, max_size=1)
    assert fields(kp) == [((1.0, 2.0), 3.0, 4.0, 5.0, -6, -1), ((7.0, 8.0), 9.0, 10.0, 11.0, 12, 13)]
    assert np.array_equal(des_back, des) and area == 99.0 and size == (9, 11)
    # A first size element of -1 means no size, whatever the second.
    savez_cache(img, [(1.0, 2.0, 3.0, 4.0, 5.0, 6, 7)], None, 1.0, (-1, 5))
    assert vi.load_features_from_cache(img)[1:] == (None, 1.0, None)
    assert capsys.readouterr().out == ""


def damaged_archives(tmp_path):
    good = io.BytesIO()
    np.savez_compressed(good, kp=np.zeros(2, KP_DTYPE), des=np.zeros((2, 4), np.uint8), area=np.ones(1),
                        img_size=np.ones(2, np.int32))
    objects = io.BytesIO()
    np.savez_compressed(objects, kp=np.zeros(1, KP_DTYPE), des=np.array([{"a": 1}], dtype=object),
                        area=np.ones(1), img_size=np.ones(2, np.int32))
    missing_member = io.BytesIO()
    np.savez_compressed(missing_member, kp=np.zeros(1, KP_DTYPE), des=np.zeros(1), area=np.ones(1))
    missing_field = io.BytesIO()
    np.savez_compressed(missing_field, kp=np.zeros(1, [("x", "<f4"), ("y", "<f4")]), des=np.zeros(1),
                        area=np.ones(1), img_size=np.ones(2, np.int32))
    return {"zero bytes": b"", "cut short": good.getvalue()[:-40], "not an archive": b"PK not really",
            "object member": objects.getvalue(), "no img_size member": missing_member.getvalue(),
            "keypoint field missing": missing_field.getvalue()}


@pytest.mark.parametrize("case", list(damaged_archives("")))
def test_unreadable_caches_report_and_return_nothing(tmp_path, capsys, case):
    img = str(tmp_path / "b.png")
    with open(img + ".npz", "wb") as f:
        f.write(damaged_archives(tmp_path)[case])
    assert vi.load_features_from_cache(img) == (None, None, None, None)
    out = capsys.readouterr().out
    assert out.count("\n") == 1 and " 行号 " in out and out.endswith(" " + img + "\n")


def test_missing_cache_and_refused_writes_are_silent(tmp_path, capsys):
    img = str(tmp_path / "c.png")
    assert vi.load_features_from_cache(img) == (None, None, None, None)
    des = np.zeros((1, 32), np.uint8)
    assert vi.save_features_to_cache(img, None, des, 1) is False
    assert vi.save_features_to_cache(img, [], des, 1) is False
    assert not os.path.exists(img + ".npz") and capsys.readouterr().out == ""


def test_failed_writes_report_and_keep_the_old_cache(tmp_path, capsys):
    img = str(tmp_path / "d.png")
    assert vi.save_features_to_cache(img, KEYPOINTS, None, 5) is True
    before = open(img + ".npz", "rb").read()
    capsys.readouterr()
    # Object descriptors would need pickles; a path that is not text fails in the host.
    assert vi.save_features_to_cache(img, KEYPOINTS, np.array([object()]), 5) is False
    assert vi.save_features_to_cache(7, KEYPOINTS, None, 5) is False
    assert vi.save_features_to_cache(str(tmp_path / "no" / "dir.png"), KEYPOINTS, None, 5) is False
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 3 and all(" 行号 " in line for line in lines)
    assert lines[1].endswith(" 7")
    assert open(img + ".npz", "rb").read() == before


def test_writers_and_readers_never_meet_a_mixed_file(tmp_path):
    img = str(tmp_path / "e.png")
    small = ([cv2.KeyPoint(1, 1, 1)], np.zeros((1, 32), np.uint8))
    large = ([cv2.KeyPoint(float(i), 1, 1) for i in range(3000)],
             np.random.default_rng(2).integers(0, 256, (3000, 32), dtype=np.uint8))
    vi.save_features_to_cache(img, *small, 1)
    failures = []
    stop = threading.Event()

    def writer(kp, des):
        while not stop.is_set():
            vi.save_features_to_cache(img, kp, des, 1)

    def reader():
        for _ in range(150):
            kp, des, area, size = vi.load_features_from_cache(img)
            if kp is None or len(kp) != len(des):
                failures.append(kp)

    import contextlib
    with contextlib.redirect_stdout(io.StringIO()):
        threads = [threading.Thread(target=writer, args=small), threading.Thread(target=writer, args=large)]
        for t in threads:
            t.start()
        reader()
        stop.set()
        for t in threads:
            t.join()
    assert failures == []
    assert [n for n in os.listdir(tmp_path) if n != "e.png.npz"] == []


@pytest.mark.parametrize("shape,max_size,expected,scale", [
    ((1024, 700, 3), 1024, None, 1.0),
    ((700, 1025), 1024, (700 * 1024 // 1025, 1024), 1024 / 1025),
    ((3000, 2000, 3), 1024, (1024, 682), 0.3413333333333333),
    ((1122, 800, 3), 1024, (1023, 730), 0.9126559714795008),
])
def test_resize_if_needed(shape, max_size, expected, scale):
    img = np.random.default_rng(0).integers(0, 256, shape, dtype=np.uint8)
    out, got_scale = vi.resize_if_needed(img, max_size)
    assert got_scale == scale and type(got_scale) is float
    if expected is None:
        assert out is img
    else:
        assert out.shape[:2] == expected and out.dtype == img.dtype
        ref = cv2.resize(img, (expected[1], expected[0]), interpolation=cv2.INTER_AREA)
        assert np.array_equal(out, ref)


def test_resize_to_zero_pixels_raises_opencv_error():
    with pytest.raises(cv2.error) as caught:
        vi.resize_if_needed(np.zeros((2048, 1), np.uint8))
    with pytest.raises(cv2.error) as reference:
        cv2.resize(np.zeros((2048, 1), np.uint8), (0, 1024), interpolation=cv2.INTER_AREA)
    assert str(caught.value) == str(reference.value)
    with pytest.raises(AttributeError):
        vi.resize_if_needed(None)


OBJECT_STORE_SNIPPET = """
import numpy as np, cv2, vexto_image as vi, myos
kp = [cv2.KeyPoint(1.0, 2.0, 3.0)] * 3
saved = vi.save_features_to_cache("docs/img_1_0_0_10_10.png", kp, np.ones((3, 128), np.float32), 100, (10, 10))
loaded = vi.load_features_from_cache("docs/img_1_0_0_10_10.png")
result = {"saved": saved, "n": len(loaded[0]), "des": loaded[1].shape, "size": [int(v) for v in loaded[3]],
          "exists": myos.path.exists("docs/img_1_0_0_10_10.png.npz"),
          "on_disk": __import__("os").path.exists("docs/img_1_0_0_10_10.png.npz")}
"""


def test_object_store_keeps_the_cache(run_facade):
    r = run_facade(OBJECT_STORE_SNIPPET, mode="object-store").result
    assert r == {"saved": True, "n": 3, "des": [3, 128], "size": [10, 10], "exists": True, "on_disk": False}
