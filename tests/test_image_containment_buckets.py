"""Bucket ids of feature records and the multi-bucket index with its
statistics and printed summary."""
import collections
import math

import numpy as np
import pytest

import vexto_image as vi


def record(peaks=(), area=1024 * 768, size=(768, 1024), num_features=None):
    f = {"path": "x", "size": size, "area": area, "scale": 1.0, "peaks": list(peaks), "descriptors": None,
         "keypoints_pts": None}
    if num_features is not None:
        f["num_features"] = num_features
    return f


def reference_ids(features, num_buckets=300):
    """The rules in order, each id once."""
    ids = {}
    hue = [p for p in features["peaks"] if p[0] == "hue"]
    if hue:
        ids.setdefault(sorted(hue, key=lambda x: x[2], reverse=True)[0][1] % num_buckets)
    rgb = [p for p in features["peaks"] if p[0] == "rgb"]
    if rgb:
        r, g, b = sorted(rgb, key=lambda x: x[2], reverse=True)[0][1]
        ids.setdefault((r * 32 * 32 + g * 32 + b) % num_buckets)
    ids.setdefault(int(math.log2(features["area"] + 1)) % num_buckets)
    h, w = features["size"]
    ids.setdefault(int(w / (h + 1e-06) * 50) % num_buckets)
    if "num_features" in features:
        ids.setdefault((min(features["num_features"] // 100, 5) + 200) % num_buckets)
    return list(ids)


CASES = {
    "everything": (record([("hue", 7, np.float32(5)), ("hue", 12, np.float32(9)), ("rgb", (3, 4, 5), 0.4),
                           ("rgb", (31, 31, 31), 0.5)], num_features=640), 300),
    "equal hue values": (record([("hue", 4, np.float32(9)), ("hue", 30, np.float32(9))]), 300),
    "area and aspect only": (record(), 300),
    "square": (record(size=(100, 100), area=10000), 300),
    "tall": (record(size=(200, 100), area=20000), 300),
    "area 0": (record(area=0), 300),
    "99 keypoints": (record(num_features=99), 8),
    "1000 keypoints": (record(num_features=1000), 8),
    "white colour key": (record([("rgb", (31, 31, 31), 0.9)]), 300),
    "one bucket": (record(), 1),
}


@pytest.mark.parametrize("name", list(CASES))
def test_bucket_ids_follow_the_rules(name):
    features, num_buckets = CASES[name]
    assert vi.assign_to_multiple_buckets(features, num_buckets) == reference_ids(features, num_buckets)


def test_bucket_id_values():
    assert 67 in vi.assign_to_multiple_buckets(record([("rgb", (31, 31, 31), 0.9)]))
    assert vi.assign_to_multiple_buckets(record(size=(100, 100), area=10000)) == [13, 49]
    # 1024 x 768: area 19 and aspect 66 fall into 3 and 2 of 8 buckets; keypoints into 200 % 8 and 205 % 8.
    assert vi.assign_to_multiple_buckets(record(num_features=99), 8) == [3, 2, 0]
    assert vi.assign_to_multiple_buckets(record(num_features=1000), 8) == [3, 2, 5]
    with pytest.raises(ValueError):
        vi.assign_to_multiple_buckets(record([("rgb", (1, 2), 0.9)]))
    with pytest.raises(ZeroDivisionError):
        vi.assign_to_multiple_buckets(record(), 0)


def summary(total, avg, largest, per_image, num_buckets=300):
    return ["创建多桶索引（%d个桶）..." % num_buckets, "多桶索引统计:", "  总桶数: %d" % total,
            "  平均每桶图片数: %.1f" % avg, "  最大桶图片数: %d" % largest, "  平均每张图片的桶数: %.1f" % per_image]


def test_empty_index(capsys):
    buckets, stats = vi.create_multi_bucket_index({})
    assert isinstance(buckets, collections.defaultdict) and buckets.default_factory is list and not buckets
    assert stats == {"total_buckets": 0, "bucket_sizes": [], "avg_bucket_size": 0, "max_bucket_size": 0,
                     "empty_buckets": 300, "avg_buckets_per_image": 0}
    assert capsys.readouterr().out.splitlines() == summary(0, 0, 0, 0)


def features_set():
    return {f"img{i}.png": record([("hue", 3 + i % 2, np.float32(1))], area=1000 + i, size=(20, 50),
                                  num_features=150) for i in range(5)}


def test_index_shares_items_and_caps_buckets(capsys):
    features = features_set()
    buckets, stats = vi.create_multi_bucket_index(features, 300, 3)
    first_ids = reference_ids(features["img0.png"])
    assert list(buckets)[:len(first_ids)] == first_ids
    item = buckets[first_ids[0]][0]
    assert list(item) == ["path", "area", "features", "bucket_ids"]
    assert item["path"] == "img0.png" and item["features"] is features["img0.png"]
    assert all(item in buckets[i] for i in item["bucket_ids"])
    assert all(any(x is item for x in buckets[i]) for i in item["bucket_ids"])
    assert max(len(v) for v in buckets.values()) == 3 and stats["max_bucket_size"] == 3
    assert stats["bucket_sizes"] == [len(v) for v in buckets.values()]
    assert stats["empty_buckets"] == 300 - len(buckets)
    assert stats["avg_buckets_per_image"] == 4.0 and type(stats["avg_buckets_per_image"]) is np.float64
    assert stats["avg_bucket_size"] == pytest.approx(np.mean(stats["bucket_sizes"]))
    out = capsys.readouterr().out.splitlines()
    assert out == summary(len(buckets), np.mean(stats["bucket_sizes"]), 3, 4.0)


def test_capacity_one_and_zero():
    features = features_set()
    buckets, _ = vi.create_multi_bucket_index(features, 300, 1)
    assert all(len(v) == 1 for v in buckets.values())
    assert buckets[reference_ids(features["img0.png"])[0]][0]["path"] == "img0.png"
    empty, stats = vi.create_multi_bucket_index(features, 300, 0)
    assert list(empty) and all(v == [] for v in empty.values()) and stats["max_bucket_size"] == 0


def test_index_failures_raise_after_the_first_line(capsys):
    with pytest.raises(KeyError):
        vi.create_multi_bucket_index({"a": {"area": 1, "size": (1, 1)}})
    assert capsys.readouterr().out == "创建多桶索引（300个桶）...\n"
