"""SSIM comparisons and the fingerprint and pair comparison streams."""
import asyncio
import builtins
import hashlib
import json
import os
import queue

import cv2
import numpy as np
import pytest
from skimage.metrics import peak_signal_noise_ratio, structural_similarity

from fixtures_image import *


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def reference_score(path1, path2):
    a = cv2.cvtColor(cv2.imread(path1), cv2.COLOR_BGR2RGB)
    b = cv2.cvtColor(cv2.imread(path2), cv2.COLOR_BGR2RGB)
    if a.shape[0] > b.shape[0]:
        a = cv2.resize(a, (b.shape[1], b.shape[0]), interpolation=cv2.INTER_AREA)
    else:
        b = cv2.resize(b, (a.shape[1], a.shape[0]), interpolation=cv2.INTER_AREA)
    return structural_similarity(a, b, channel_axis=2, data_range=255)


SCAN = np.dstack([scanned_text(120, 90, 3)] * 3)
PAIRS = [
    ("identical", photo(60, 50, 1), photo(60, 50, 1)),
    ("first taller", photo(400, 300, 2), photo(200, 500, 3)),
    ("equal heights", photo(300, 400, 4), photo(300, 200, 4)),
    ("second taller", photo(200, 600, 5), photo(300, 100, 5)),
    ("re-encoded scan", SCAN, cv2.imdecode(cv2.imencode(".jpg", SCAN)[1], cv2.IMREAD_COLOR)),
    ("unrelated", photo(80, 80, 6), scanned_text(80, 80, 6)[..., None].repeat(3, 2)),
]


@pytest.mark.parametrize("name,first,second", PAIRS, ids=[p[0] for p in PAIRS])
def test_compare_images2_equals_reference(vexto_image, tmp_path, capsys, name, first, second):
    p1 = write(str(tmp_path / "one.png"), encode(first[..., ::-1].copy()))
    p2 = write(str(tmp_path / "two.png"), encode(second[..., ::-1].copy()))
    code, score = vexto_image.compare_images2(p1, p2)
    expected = reference_score(p1, p2)
    assert code == 100 and abs(score - expected) < 1e-9 and type(score) is type(expected)
    if name == "identical":
        assert score == 1.0
    assert capsys.readouterr().out.splitlines()[0].endswith(f" {p1} {p2}")
    q = queue.Queue()
    assert vexto_image.compare_images2(p1, p2, "n1", "n2", "m1", "m2", q) is None
    assert q.get_nowait() == (p1, p2, "n1", "n2", "m1", "m2", score) and q.empty()


@pytest.mark.parametrize("first,second,channel_axis", [
    (photo(40, 30, 7), photo(40, 30, 8), 2),
    (photo(40, 30, 7), np.clip(photo(40, 30, 7).astype(int) + 9, 0, 255).astype(np.uint8), 2),
    (scanned_text(50, 60, 1), scanned_text(50, 60, 2), None),
])
def test_metrics_equal_reference(vexto_image, first, second, channel_axis):
    expected = structural_similarity(first, second, channel_axis=channel_axis, data_range=255)
    score = vexto_image.SSIM(first, second, channel_axis=channel_axis, data_range=255)
    assert abs(score - expected) < 1e-9 and type(score) is type(expected)
    expected, ratio = peak_signal_noise_ratio(first, second), vexto_image.PSNR(first, second)
    assert abs(ratio - expected) < 1e-9 and type(ratio) is type(expected)


def large_pair(dtype, view):
    """Two pictures of over four million values (cast strip by strip)."""
    rng = np.random.default_rng(3)
    first = rng.integers(0, 200, (2200, 2000), dtype=np.uint8)
    second = np.clip(first.astype(int) + rng.integers(-20, 21, first.shape), 0, 255)
    if np.dtype(dtype).kind == "f":
        first, second = first / 255, second / 255
    first, second = first.astype(dtype), second.astype(dtype)
    if view:
        first, second = np.repeat(first, 2, axis=1)[:, ::2], second[::-1][::-1]
    return first, second


@pytest.mark.parametrize("dtype,view", [("uint8", False), (">i2", False), ("float32", False), ("float64", True),
                                        ("uint8", True)])
def test_metrics_of_large_arrays_equal_reference(vexto_image, dtype, view):
    first, second = large_pair(dtype, view)
    assert vexto_image.PSNR(first, second) == peak_signal_noise_ratio(first, second)
    if dtype in ("uint8", "float32") and not view:
        kwargs = {} if dtype == "uint8" else {"data_range": 1.0}
        assert abs(vexto_image.SSIM(first, second, **kwargs) - structural_similarity(first, second, **kwargs)) < 1e-9


@pytest.mark.parametrize("second", ["missing", "tiny"])
def test_compare_images2_failure(vexto_image, tmp_path, capsys, second):
    p1 = write(str(tmp_path / "one.png"), encode(photo(20, 20, 1)))
    p2 = str(tmp_path / "two.png")
    if second == "tiny":
        write(p2, encode(photo(5, 5, 2)))
    q = queue.Queue()
    assert vexto_image.compare_images2(p1, p2, result_queue=q) is None and q.empty()
    assert " 行号 " in capsys.readouterr().out.splitlines()[-1]


def test_difference_pictures_keep_their_colours(vexto_image, tmp_path):
    base = photo(240, 320, 7)
    changed = base.copy()
    patch = changed[100:140, 150:210]
    patch[:] = np.where(patch > 127, 0, 255)
    p1 = write(str(tmp_path / "a.png"), encode(base))
    p2 = write(str(tmp_path / "b.png"), encode(changed))
    loc1, loc2 = str(tmp_path / "marked1.png"), str(tmp_path / "marked2.png")
    code, score = vexto_image.compare_images2(p1, p2, bloc=True, loc1=loc1, loc2=loc2)
    assert 0.8 < score < 1.0
    marked = cv2.imread(loc2)
    stored = cv2.imread(p2)
    # Outside the boxes the picture is the stored image, in its own colours.
    assert np.array_equal(marked[:60], stored[:60])
    red = np.all(marked == (0, 0, 255), axis=2)
    ys, xs = np.nonzero(red)
    assert red.any() and ys.min() < 100 <= ys.max() and xs.min() < 150 <= xs.max()
    assert np.array_equal(cv2.imread(loc1)[:60, 20:-20], cv2.imread(p1)[:60, 20:-20])


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@pytest.fixture
def host_outside_functions():
    """getfilemd5 and save_history as the host provides them, in builtins."""
    saved = []

    async def save_history(path, records):
        await asyncio.sleep(0)
        saved.append((path, records))

    builtins.getfilemd5 = md5_of
    builtins.save_history = save_history
    yield saved
    del builtins.getfilemd5, builtins.save_history


def documents(root):
    p1, p3, u1, u2 = photo(160, 120, 11), photo(160, 120, 13), photo(160, 120, 14), photo(150, 130, 15)
    scan = scanned_text(200, 150, 12)
    flat = np.full((50, 50, 3), 200, np.uint8)
    a = page_folder(root, "a.pdf", {
        "img_1_0_0_120_160.png": encode(p1),
        "img_2_0_0_150_200.png": encode(scan),
        "img_3_0_0_120_160.png": encode(u1),
        "img_4_0_0_50_50.png": encode(flat),
        "img_5_0_0_10_10.png": b"\x89PNG corrupt",
        "img_6_0_0_120_160.png": encode(p3),
        "notes.txt": b"not an image",
    })
    b = page_folder(root, "b.pdf", {
        "img_1_0_0_120_160.png": encode(p1, compress_level=1),   # same pixels, other bytes
        "img_2_0_0_150_200.jpg": encode(scan, "JPEG", quality=95),
        "img_3_0_0_130_150.png": encode(u2),
        "img_6_0_0_120_160.png": encode(p3),                    # the very same file
        "img_7_0_0_50_50.png": encode(flat),
    })
    return a, b


def fingerprint(vexto_image, ff, tf, dicts):
    return list(vexto_image.process_image(ff, tf, *dicts))


def test_fingerprint_stream(vexto_image, tmp_path, capsys, host_outside_functions):
    tf_a, _ = documents(tmp_path)
    folder = tf_a.rsplit("/", 1)[0]
    dicts = ({}, {}, {})
    stream = vexto_image.process_image("a", tf_a, *dicts)
    assert os.listdir(folder).count("img_1_0_0_120_160.png.hash") == 0  # nothing before the first item
    lines = list(stream)
    assert lines == [json.dumps({"style": "process", "message": {"content": f"图片:{n}/6"}}) + "\n"
                     for n in [0] * 6 + [1, 2, 3, 4, 5, 6]]
    phash, single, md5 = dicts
    keys = {folder + "/" + n for n in os.listdir(folder) if n.startswith("img_") and "." in n[-4:]}
    assert set(phash) == set(single) == set(md5) == keys
    assert phash[folder + "/img_5_0_0_10_10.png"] is None and single[folder + "/img_4_0_0_50_50.png"] is True
    assert str(phash[folder + "/img_1_0_0_120_160.png"]) == reference_phash(encode(photo(160, 120, 11)))
    assert md5[folder + "/img_2_0_0_150_200.png"] == md5_of(folder + "/img_2_0_0_150_200.png")
    out = capsys.readouterr().out
    assert out.count("开始") == 6 and out.count("完成") == 6 and ">get_phash" not in out

    # A second run reads every side file back; nothing is decoded for the hash.
    sides = {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder) if n.endswith(".hash")}
    again = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, again)
    assert {k: str(v) for k, v in again[0].items()} == {k: str(v) for k, v in phash.items()}
    assert sides == {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in sides}


def test_fingerprint_stream_edges(vexto_image, tmp_path, capsys, host_outside_functions):
    assert list(vexto_image.process_image("x", str(tmp_path / "none.ex/none"), {}, {}, {})) == []
    tf_a, _ = documents(tmp_path)
    dicts = ({}, {}, {})
    stream = vexto_image.process_image("a", tf_a, *dicts)
    for _ in range(12):
        next(stream)
    stream.close()
    assert dicts == ({}, {}, {})  # written only after the last progress line
    del builtins.getfilemd5
    try:
        assert len(fingerprint(vexto_image, "a", tf_a, dicts)) == 12
        assert dicts == ({}, {}, {})
        assert "name 'getfilemd5' is not defined" in capsys.readouterr().out
    finally:
        builtins.getfilemd5 = md5_of


def compare(vexto_image, tf_a, tf_b, dicts, mddict, user="u1", chat="c1"):
    phash, single, md5 = dicts
    return list(vexto_image.process_compare(
        tf_a, tf_b, "甲", "乙", 1, 2, 99, 99, single, md5, phash, mddict, "example.org", 3, user, chat,
        "/files/files/default/docs/a.pdf"))


def test_compare_stream_end_to_end(vexto_image, tmp_path, capsys, host_outside_functions):
    tf_a, tf_b = documents(tmp_path)
    folder_a, folder_b = tf_a.rsplit("/", 1)[0], tf_b.rsplit("/", 1)[0]
    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    capsys.readouterr()
    mddict = {}
    items = compare(vexto_image, tf_a, tf_b, dicts, mddict)
    texts = [i.decode() if isinstance(i, bytes) else i for i in items]
    contents = [json.loads(t)["message"]["content"] for t in texts]
    image_progress = [c for i, c in zip(items, contents) if isinstance(i, bytes) and c.startswith("甲")]
    assert image_progress == [f"甲 乙:1/2,图片:{n}/6" for n in range(1, 7)]
    # Comparison and collection progress come as text; three pairs are scored.
    counted = [c for i, c in zip(items, contents) if isinstance(i, str) and c]
    assert all(c.startswith("比较") for c in counted) and counted[-3:] == ["比较:7/6", "比较:8/6", "比较:9/6"]
    reports = [json.loads(t)["message"]["content"] for t in texts if '"fileimage"' in t]
    prefix = "##### [*文件甲的图片*](https://example.org/api/v1/preview/docs/a.pdf.ex/"
    tail = ")和[*文件乙的图片*](https://example.org/api/v1/preview/" + folder_b[21:] + "/"
    scan_score = reference_score(folder_a + "/img_2_0_0_150_200.png", folder_b + "/img_2_0_0_150_200.jpg")
    assert scan_score >= 0.9
    assert sorted(reports) == sorted([
        prefix + "img_1_0_0_120_160.png" + tail + "img_1_0_0_120_160.png)完全相同",
        prefix + "img_2_0_0_150_200.png" + tail + "img_2_0_0_150_200.jpg)相似度" + repr(round(scan_score * 100, 2)) + "%",
    ])
    # Each report: the blank (bytes), the result (bytes), the compact separator (text).
    for i, item in enumerate(items):
        if isinstance(item, bytes) and b'"fileimage"' in item:
            assert items[i - 1] == b'{"style": "process", "message": {"content": ""}}\n'
            assert items[i + 1] == '{"style":"br","message":{"content":""}}\n'
    assert all(b"\\u" in i or i.isascii() for i in items if isinstance(i, bytes))
    saved = host_outside_functions
    assert [p for p, _ in saved] == ["./history/u1/c1.pkl"] * 2
    record = saved[0][1][0]
    assert list(record) == ["role", "content", "timestamp", "times", "file", "file2"]
    assert record["role"] == "fileimage" and record["times"] == 3 and record["file"] == "a.pdf"
    assert record["file2"] == "b.pdf" and record["content"] in reports
    md5 = dicts[2]
    m1, m2 = md5[folder_a + "/img_1_0_0_120_160.png"], md5[folder_b + "/img_1_0_0_120_160.png"]
    assert mddict[m1 + m2] == mddict[m2 + m1] == 1.0
    assert (md5[folder_a + "/img_6_0_0_120_160.png"] * 2) not in mddict
    # Scored pairs are remembered: a second call scores and reports nothing.
    saved.clear()
    again = compare(vexto_image, tf_a, tf_b, dicts, mddict)
    assert len(again) == 6 and saved == []


def test_streams_go_on_only_when_the_host_asks(vexto_image, tmp_path, capsys, host_outside_functions):
    tf_a, tf_b = documents(tmp_path)
    folder_a = tf_a.rsplit("/", 1)[0]
    stream = vexto_image.process_image("a", tf_a, {}, {}, {})
    next(stream)  # the progress line comes before its image's task starts
    out = capsys.readouterr().out
    assert "图片任务0 " in out and "图片任务4 " not in out
    stream.close()
    del stream
    assert not any(n.endswith((".hash", ".single")) for n in os.listdir(folder_a))

    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    capsys.readouterr()
    stream = vexto_image.process_compare(tf_a, tf_b, "甲", "乙", 1, 2, 0, 0, dicts[1], dicts[2], dicts[0], {},
                                         "example.org", 3, "u1", "c1", "/files/files/default/docs/a.pdf")
    waiting_starts = 0
    for item in stream:
        steps = [line.split(" ")[-2] for line in capsys.readouterr().out.splitlines() if " 比较任务" in line]
        if isinstance(item, bytes) and "图片:".encode("unicode_escape") in item:
            assert "比较任务0" not in steps  # an image's progress comes before its pairs are looked at
        elif steps and steps[-1] == "比较任务0":  # a pair's start waits for its progress line to be taken
            assert json.loads(item)["message"]["content"].startswith("比较")
            waiting_starts += 1
    assert waiting_starts == 3


@pytest.mark.parametrize("user,chat", [("../etc", "c"), ("u", "a/b"), ("u", "c\0")])
def test_compare_stream_rejects_unsafe_history_names(vexto_image, tmp_path, capsys, host_outside_functions,
                                                      user, chat):
    tf_a, tf_b = documents(tmp_path)
    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    capsys.readouterr()
    items = compare(vexto_image, tf_a, tf_b, dicts, {}, user, chat)
    assert sum(1 for i in items if isinstance(i, bytes) and b'"fileimage"' in i) == 1
    assert host_outside_functions == [] and "not a plain name" in capsys.readouterr().out


def reference_blocks(a, b, ssim, aloc, x1, y1, x2, y2):
    if x2 - x1 < 50 or y2 - y1 < 50:
        return
    w, h = x2 - x1, y2 - y1
    heights = [h // 3, h // 3, h - 2 * (h // 3)]
    widths = [w // 3, w // 3, w - 2 * (w // 3)]
    top = 0
    for ph in heights:
        left = 0
        for pw in widths:
            pa, pb = a[top:top + ph, left:left + pw], b[top:top + ph, left:left + pw]
            score = structural_similarity(pa, pb, channel_axis=2, data_range=255)
            if score < ssim:
                if ph > 60 and pw > 60:
                    reference_blocks(pa, pb, score, aloc, x1 + left, y1 + top, x1 + left + pw, y1 + top + ph)
                elif score < 0.6:
                    aloc.append((x1 + left, y1 + top, pw, ph, score))
            left += pw
        top += ph


def test_split_into_nine_parts(vexto_image, capsys):
    image = np.arange(100 * 50 * 3, dtype=np.uint8).reshape(100, 50, 3)
    parts, boxes = vexto_image.split_image_into_9_parts_advanced(image, 50, 100)
    assert boxes[:3] == [(0, 0, 16, 33), (16, 0, 32, 33), (32, 0, 50, 33)] and boxes[8] == (32, 66, 50, 100)
    assert all(np.shares_memory(p, image) for p in parts) and parts[8].shape == (34, 18, 3)
    assert vexto_image.split_image_into_9_parts_advanced(image, 50.0, 100) is None
    assert " 行号 " in capsys.readouterr().out
    with pytest.raises(TypeError):
        vexto_image.compare_images9(image, image, 1.0, [], "", 0, 0, 120.0, 100)


@pytest.mark.parametrize("size,patches", [
    (200, [(10, 10, 40, 30)]),                  # refined parts only
    (182, [(5, 5, 50, 50), (130, 130, 40, 40)]),  # only part 8 can be refined
    (120, []),
])
def test_block_comparison_equals_reference(vexto_image, size, patches):
    a = photo(size, size, 21)
    b = a.copy()
    rng = np.random.default_rng(size)
    for x, y, w, h in patches:
        b[y:y + h, x:x + w] = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    ours, expected = [], []
    vexto_image.compare_images9(a, b, 1.0, ours, "", 0, 0, size, size)
    reference_blocks(a, b, 1.0, expected, 0, 0, size, size)
    assert [e[:4] for e in ours] == [e[:4] for e in expected]
    assert all(abs(o[4] - e[4]) < 1e-9 and type(o[4]) is type(e[4]) for o, e in zip(ours, expected))
    assert (len(ours) > 0) == bool(patches)
    same = []
    vexto_image.compare_images9(a, a, 1.0, same, "", 0, 0, size, size)
    assert same == []


def test_block_comparison_of_grey_images_reports_each_part(vexto_image, capsys):
    grey = scanned_text(90, 90, 1)
    found = []
    vexto_image.compare_images9(grey, grey, 1.0, found, "", 0, 0, 90, 90)
    assert found == [] and capsys.readouterr().out.count(" 行号 ") == 9


def test_block_comparison_label_fails_only_where_a_part_is_refined(vexto_image, capsys):
    a = photo(200, 200, 22)
    b = a.copy()
    b[10:40, 10:50] = 255 - b[10:40, 10:50]   # only part 0 scores below the reference
    found = []
    vexto_image.compare_images9(a, b, 1.0, found, 7, 0, 0, 200, 200)   # the label is no text
    assert found == [] and capsys.readouterr().out.count(" 行号 ") == 1


def test_fingerprint_stream_beyond_capacity(vexto_image, tmp_path, host_outside_functions):
    rng = np.random.default_rng(3)
    images = {f"img_{i}_0_0_8_8.png": encode(rng.integers(0, 256, (8, 8, 3), dtype=np.uint8)) for i in range(130)}
    tf = page_folder(tmp_path, "big.pdf", images)
    dicts = ({}, {}, {})
    shown = [int(json.loads(line)["message"]["content"][3:].split("/")[0])
             for line in vexto_image.process_image("big", tf, *dicts)]
    # 128 starts, one capacity pass removing all 128 children, two more
    # starts, then the two final joins; no result is lost.
    assert shown[:128] == [0] * 128 and shown[-2:] == [129, 130] and len(shown) == 258
    assert shown[128:256] == sorted(shown[128:256]) and shown[255] == 128
    assert all(len(d) == 130 for d in dicts)


def test_compare_stream_beyond_capacity(vexto_image, tmp_path, host_outside_functions):
    base = photo(40, 40, 9)
    copies = {}
    for i in range(40):
        variant = base.copy()
        variant[i % 40, (3 * i) % 40] ^= 1  # a different file whose image is nearly the same
        copies[f"img_{i}_0_0_40_40.png"] = encode(variant)
    tf_a = page_folder(tmp_path, "one.pdf", {"img_0_0_0_40_40.png": encode(base)})
    tf_b = page_folder(tmp_path, "many.pdf", copies)
    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    mddict = {}
    items = compare(vexto_image, tf_a, tf_b, dicts, mddict)
    contents = [json.loads(i)["message"]["content"] for i in items]
    progress = [c for i, c in zip(items, contents) if isinstance(i, str) and c]
    assert progress[:32] == ["比较0/1"] * 32
    assert progress[32:64] == sorted(progress[32:64], key=lambda c: int(c[2:-2])) and progress[63] == "比较32/1"
    assert progress[64:] == [f"比较:{n}/1" for n in range(34, 42)]
    assert sum(1 for c in contents if c.startswith("#####")) == 40 and len(mddict) == 80
    assert len(host_outside_functions) == 40


def test_worker_image_puts_one_fingerprint(vexto_image, tmp_path, capsys, host_outside_functions):
    path = write(str(tmp_path / "d.pdf.ex" / "img_1_0_0_9_9.png"), encode(np.full((9, 9, 3), 4, np.uint8)))
    q = queue.Queue()
    assert vexto_image.worker_image(7, q, path) is None
    image_path, h, single, md5 = q.get_nowait()
    assert (image_path, str(h), single, md5) == (path, reference_phash(encode(np.full((9, 9, 3), 4, np.uint8))),
                                                 True, md5_of(path))
    out = capsys.readouterr().out
    assert f"图片任务psm 7 {path} 开始" in out and f"图片任务psm 7 {path} 完成" in out
    vexto_image.worker_image(8, q, str(tmp_path / "missing.png"))
    assert q.empty() and " 行号 " in capsys.readouterr().out

    class TracingQueue:  # the finish line follows the hand-over, and only a successful one
        def __init__(self, fail):
            self.fail = fail

        def put(self, item):
            print("put")
            if self.fail:
                raise RuntimeError("queue closed")

    for fail in (False, True):
        vexto_image.worker_image(9, TracingQueue(fail), path)
        lines = capsys.readouterr().out.splitlines()
        assert lines[0].endswith(f"图片任务psm 9 {path} 开始") and lines[1] == "put"
        assert (lines[2].endswith(" queue closed") and " 行号 " in lines[2]) if fail else \
            lines[2].endswith(f"图片任务psm 9 {path} 完成")
        assert len(lines) == 3


def blurred_photo(seed):
    """A smooth photo-like picture: coarse noise enlarged and blurred."""
    rng = np.random.default_rng(seed)
    coarse = rng.integers(0, 255, (15, 20, 3), dtype=np.uint8)
    return cv2.GaussianBlur(cv2.resize(coarse, (200, 150), interpolation=cv2.INTER_CUBIC), (5, 5), 0)


def copies_of(base):
    """{how: (extension, bytes)}: the copies of a photo a second document may hold."""
    h, w = base.shape[:2]
    return {
        "same pixels": ("png", encode(base, compress_level=1)),
        "jpeg 100": ("jpg", encode(base, "JPEG", quality=100)),
        "jpeg 90": ("jpg", encode(base, "JPEG", quality=90)),
        "png of jpeg": ("png", encode(cv2.imdecode(cv2.imencode(".jpg", base)[1], cv2.IMREAD_UNCHANGED))),
        "cropped": ("png", encode(np.ascontiguousarray(base[2:-2, 3:-3]))),
        "halved": ("png", encode(cv2.resize(base, (w // 2, h // 2), interpolation=cv2.INTER_AREA))),
        "enlarged": ("png", encode(cv2.resize(base, (w * 3 // 2, h * 3 // 2), interpolation=cv2.INTER_CUBIC))),
    }


def copy_tree(root, bases, strangers):
    """Two documents: the first holds `bases`, the second every copy of each
    base, the very same file of the first base and the `strangers`."""
    first = {f"img_{k}_0_0_{b.shape[1]}_{b.shape[0]}.png": encode(b) for k, b in enumerate(bases)}
    second = {}
    for k, base in enumerate(bases):
        for n, (ext, data) in enumerate(copies_of(base).values()):
            second[f"img_{100 * k + n}_0_0_9_9.{ext}"] = data
    second["img_900_0_0_9_9.png"] = first["img_0_0_0_%d_%d.png" % (bases[0].shape[1], bases[0].shape[0])]
    for k, stranger in enumerate(strangers):
        second[f"img_{950 + k}_0_0_9_9.png"] = encode(stranger)
    return page_folder(root, "a.pdf", first), page_folder(root, "b.pdf", second)


def expected_reports(folder_a, folder_b):
    """{(first name, second name): verdict} by the pair rules, computed with
    the reference hash and the reference score."""
    def fingerprint_of(folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        return hashlib.md5(data).hexdigest(), int(reference_phash(data), 16)

    def images(folder):
        return sorted(n for n in os.listdir(folder) if n.startswith("img_") and n.endswith(("png", "jpg")))

    out = {}
    for a in images(folder_a):
        md5_a, hash_a = fingerprint_of(folder_a, a)
        for b in images(folder_b):
            md5_b, hash_b = fingerprint_of(folder_b, b)
            if md5_a == md5_b or bin(hash_a ^ hash_b).count("1") >= 5:
                continue
            score = reference_score(os.path.join(folder_a, a), os.path.join(folder_b, b))
            if score == 1:
                out[(a, b)] = "完全相同"
            elif score >= 0.9:
                out[(a, b)] = "相似度" + repr(round(score * 100, 2)) + "%"
            else:
                out[(a, b)] = None  # scored, stored, not reported
    return out


def reported_pairs(items):
    pairs = {}
    for item in items:
        if isinstance(item, bytes) and b'"fileimage"' in item:
            line = json.loads(item)["message"]["content"]
            first = line.split(".ex/", 1)[1].split(")", 1)[0]
            second, verdict = line.rsplit("/", 1)[1].split(")", 1)
            pairs[(first, second)] = verdict
    return pairs


@pytest.mark.parametrize("kind", ["blurred noise", "waves"])
def test_compare_stream_reports_every_copy(vexto_image, tmp_path, capsys, host_outside_functions, kind):
    if kind == "blurred noise":
        bases, strangers = [blurred_photo(s) for s in (11, 12, 13)], [blurred_photo(14)]
    else:
        bases, strangers = [photo(150, 200, s) for s in (21, 22)], [photo(150, 200, 23)]
    tf_a, tf_b = copy_tree(tmp_path, bases, strangers)
    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    capsys.readouterr()
    expected = expected_reports(tf_a.rsplit("/", 1)[0], tf_b.rsplit("/", 1)[0])
    assert sum(v is not None for v in expected.values()) >= 3 * len(bases)  # the tree holds near copies
    mddict = {}
    items = compare(vexto_image, tf_a, tf_b, dicts, mddict)
    out = capsys.readouterr().out
    assert " 行号 " not in out  # the stream ran to its end
    assert reported_pairs(items) == {pair: v for pair, v in expected.items() if v is not None}
    assert out.count("比较结果 ") == len(expected) and len(mddict) == 2 * len(expected)
    assert len(host_outside_functions) == len(reported_pairs(items))


def test_compare_stream_ends_at_a_document_name_without_extension(vexto_image, tmp_path, capsys,
                                                                  host_outside_functions):
    # A folder argument whose last component holds no "." names no
    # document: the first reported pair is yielded, then the stream ends
    # with the error line, writing no history.
    tf_a, tf_b = copy_tree(tmp_path, [blurred_photo(11), blurred_photo(13)], [])
    tf_a, tf_b = tf_a.rsplit("/", 1)[0] + "/doc", tf_b.rsplit("/", 1)[0] + "/doc"
    dicts = ({}, {}, {})
    fingerprint(vexto_image, "a", tf_a, dicts)
    fingerprint(vexto_image, "b", tf_b, dicts)
    capsys.readouterr()
    items = compare(vexto_image, tf_a, tf_b, dicts, {})
    assert len(reported_pairs(items)) == 1 and items[-1] == '{"style":"br","message":{"content":""}}\n'
    out = capsys.readouterr().out
    assert out.count(" 行号 ") == 1 and out.rstrip().endswith("list index out of range")
    assert host_outside_functions == []
