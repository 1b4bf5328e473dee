"""Region hashes, bucket keys and indexes, bucket matching and the quality
score of an image pair, against Pillow + SciPy hashes and the host's own
int()/bin() arithmetic."""
import collections

import cv2
import numpy as np
import pytest

from fixtures_buckets import *  # noqa: F401,F403
from fixtures_image import photo
import image_oracle_regions as oracle
import vexto_image as vi


@pytest.fixture(scope="module")
def bgr():
    return cv2.cvtColor(photo(50, 100, 3), cv2.COLOR_RGB2BGR)


@pytest.mark.parametrize("box", [(90, 0, 20, 10), (-5, 0, 20, 10), (0, -3, 10, 20), (3, 2, 1, 1), (0, 0, 100, 50),
                                 (40, 20, 500, 500), (99, 49, 1, 1), (-50, -50, 60, 60)])
def test_box_hash_matches_pillow_and_scipy(bgr, box):
    bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
    expected = oracle.region_hash(bgr, box)
    assert str(vi.compute_phash_from_region(bgr, box)) == expected
    assert str(vi.compute_phash_from_region(bgra, list(box))) == expected
    assert str(vi.compute_phash_from_region(bgr[:, ::-1][:, ::-1], np.array(box))) == expected


def test_negative_corner_keeps_the_width(bgr):
    # Columns 0..19, not 0..14: the width is not reduced by the shift.
    assert str(vi.compute_phash_from_region(bgr, (-5, 0, 20, 10))) == str(vi.compute_phash_from_region(bgr, (0, 0, 20, 10)))


@pytest.mark.parametrize("box", [(100, 0, 5, 5), (0, 50, 5, 5), (0, 0, 0, 5), (0, 0, 5, -1)])
def test_box_outside_the_image_has_no_hash(bgr, box):
    assert str(vi.compute_phash_from_region(bgr, box)) == str(oracle.region_hash(bgr, box))
    assert vi.compute_phash_from_region(bgr, box) is None


def test_grey_image_is_hashed_as_the_host_libraries_do(bgr):
    grey = bgr[..., 1].copy()
    assert str(vi.compute_phash_from_region(grey, (4, 4, 30, 20))) == oracle.region_hash(grey, (4, 4, 30, 20))


@pytest.mark.parametrize("box, error", [((1, 2, 3), ValueError), ((1, 2, 3, 4, 5), ValueError),
                                        ((1.5, 0, 3, 3), TypeError)])
def test_bad_boxes_raise(bgr, box, error):
    with pytest.raises(error):
        vi.compute_phash_from_region(bgr, box)


def test_non_8_bit_colour_is_refused_as_pillow_refuses_it(bgr):
    with pytest.raises(TypeError, match="Cannot handle this data type"):
        vi.compute_phash_from_region(bgr.astype(np.uint16), (0, 0, 5, 5))


def test_compare_region_phash():
    a, b = random_hashes(2)
    ha = vi.compute_phash_from_region(np.zeros((4, 4, 3), np.uint8), (0, 0, 4, 4))
    assert vi.compare_region_phash(None, "not hex") == (False, 999)
    assert vi.compare_region_phash("zz", None) == (False, 999)
    assert vi.compare_region_phash(ha, str(ha)) == (True, 0)
    c = near(a, [0, 1, 2])
    assert vi.compare_region_phash(a, c, 3) == (True, 3)
    assert vi.compare_region_phash(a, c, 2) == (False, 3)
    assert vi.compare_region_phash(a, c, 0) == (False, 3)
    assert vi.compare_region_phash(a, a, 0) == (True, 0)
    d = bin(int(a, 16) ^ int(b, 16)).count("1")
    assert vi.compare_region_phash(a, b) == (d <= 10, d)
    with pytest.raises(ValueError):
        vi.compare_region_phash("xyz", a)


def reference_key(text, bits):
    return int(bin(int(text, 16))[2:].zfill(64)[:bits], 2)


@pytest.mark.parametrize("bits", [1, 8, 10, 16, 63, 64, 70, -3])
def test_bucket_key_matches_the_host_arithmetic(bits):
    for text in random_hashes(20, seed=bits + 100) + ["0a00000000000000", "0000000000000001"]:
        assert vi.get_phash_bucket(text, bits) == reference_key(text, bits)


def test_bucket_key_cases():
    h = vi.compute_phash_from_region(cv2.cvtColor(photo(20, 20, 1), cv2.COLOR_RGB2BGR), (0, 0, 20, 20))
    assert vi.get_phash_bucket("f" * 16) == 255
    assert vi.get_phash_bucket("f" * 16, 10) == 1023
    assert vi.get_phash_bucket("0a" + "0" * 14) == 10
    assert vi.get_phash_bucket(h, 64) == int(str(h), 16)
    assert vi.get_phash_bucket(h, 10) == vi.get_phash_bucket(str(h), 10)
    assert vi.get_phash_bucket(None) is None
    assert vi.get_phash_bucket("ff", 4) == reference_key("ff", 4)  # a short text through the host's arithmetic
    with pytest.raises(ValueError):
        vi.get_phash_bucket(h, 0)
    with pytest.raises(ValueError):
        vi.get_phash_bucket("not a hash")


def records(hashes, name="a.png"):
    return [(name, i, h, (i, 0, 10, 10)) for i, h in enumerate(hashes)]


def test_index_files_new_tuples_in_order():
    hashes = random_hashes(6)
    recs = records(hashes) + [["b.png", 9, None, (0, 0, 1, 1)], ["b.png", 7, hashes[0], [1, 1, 2, 2]]]
    index = vi.create_buckets_from_phashes(recs)
    assert type(index) is collections.defaultdict and index.default_factory is list
    expected = collections.defaultdict(list)
    for r in recs:
        if r[2] is not None:
            expected[reference_key(r[2], 8)].append(tuple(r))
    assert list(index.items()) == list(expected.items())
    assert all(type(r) is tuple for lst in index.values() for r in lst)
    assert index[reference_key(hashes[0], 8)][-1][3] is recs[-1][3]
    assert index[12345] == [] and 12345 in index  # a default dictionary
    assert vi.create_buckets_from_phashes([]) == {}
    assert vi.create_buckets_from_phashes([("a", 0, None, (0, 0, 1, 1))]) == {}
    with pytest.raises(ValueError):
        vi.create_buckets_from_phashes([("a", 0, hashes[0])])


@pytest.mark.parametrize("cap, kept", [(0, 0), (100, 100), (101, 101), (-1, 0)])
def test_capped_index_keeps_the_first_records(cap, kept):
    base = "ab" + "0" * 14
    crowded = [near(base, [i % 40, (i * 7) % 40 + 1]) for i in range(101)]
    other = random_hashes(3, seed=5)
    recs = records(crowded) + records(other, "b.png")
    index = vi.create_buckets_with_filtering(recs, 8, cap)
    assert index[0xab] == [tuple(r) for r in recs[:kept]]
    for r in records(other, "b.png"):
        key = reference_key(r[2], 8)
        assert key in index
        assert index[key] == ([tuple(r)] if cap > 0 else [])
    assert len(vi.create_buckets_with_filtering(recs)[0xab]) == 100


def test_plain_matcher_caps_set_two_and_prints(capsys):
    base = "c3" + "0" * 14
    set1 = records([base] * 300, "a.png")
    set2 = records([near(base, [1])] * 51, "b.png")
    b1, b2 = vi.create_buckets_from_phashes(set1), vi.create_buckets_from_phashes(set2)
    capsys.readouterr()
    plain = vi.find_matches_with_buckets(b1, b2)
    assert capsys.readouterr().out == "  共同桶数量: 1 / 1\n"
    assert len(plain) == 300 * 50  # set 1 never cut, set 2 cut at 50
    assert plain[0] == ("a.png", 0, "b.png", 0, (0, 0, 10, 10), (0, 0, 10, 10), 1)
    assert [m[3] for m in plain[:50]] == list(range(50))
    assert len(vi.find_matches_with_buckets(b1, b2, 10, 51)) == 300 * 51
    capsys.readouterr()
    opt = vi.find_matches_with_buckets_optimized(b1, b2, 1, 3)
    assert capsys.readouterr().out == ""
    assert len(opt) == 300 * 51  # the optimised matcher caps nothing
    assert opt[0] == plain[0] + (base, near(base, [1]), 1)


def test_matcher_threshold_and_no_shared_bucket(capsys):
    a = random_hashes(1, seed=9)[0]
    b1 = vi.create_buckets_from_phashes(records([a]))
    b2 = vi.create_buckets_from_phashes(records([near(a, [0, 1, 2, 3]), near(a, [0, 1, 2, 3, 4])], "b.png"))
    assert [m[6] for m in vi.find_matches_with_buckets(b1, b2, 4)] == [4]
    assert [m[6] for m in vi.find_matches_with_buckets(b1, b2, 5)] == [4, 5]
    capsys.readouterr()
    assert vi.find_matches_with_buckets({}, b2) == []
    assert capsys.readouterr().out == "  共同桶数量: 0 / 0\n"
    far = vi.create_buckets_from_phashes(records([near(a, [63])], "c.png"))
    assert vi.find_matches_with_buckets(b1, far, 64) == []  # differ in the leading bits
    with pytest.raises(ValueError):
        vi.find_matches_with_buckets({1: [("a", 0, "zz", None)]}, {1: [("b", 0, a, None)]})


def test_matches_follow_ascending_keys():
    hashes = sorted(random_hashes(8, seed=3), reverse=True)
    b = vi.create_buckets_from_phashes(records(hashes))
    keys = [reference_key(hashes[m[1]], 8) for m in vi.find_matches_with_buckets_optimized(b, b, 0)]
    assert keys == sorted(keys)


def details(*distances):
    return [{"idx1": 0, "idx2": 0, "box1": (0, 0, 1, 1), "box2": (0, 0, 1, 1), "distance": d} for d in distances]


@pytest.mark.parametrize("distances, r1, r2, expected", [
    ((0,), 1, 1, (1.0, 1, 0.0)),
    ((10, 12), 4, 10, (0.06, 2, 11.0)),
    ((5, 6), 2, 2, (0.63, 2, 5.5)),
    ((2, 4, 6), 5, 3, (0.62, 3, 4.0)),
    ((0,) * 6, 2, 4, (1.15, 6, 0.0)),
    ((10, 10), 2, 2, (0.3, 2, 10.0)),
])
def test_match_quality_examples(distances, r1, r2, expected):
    score, count, avg = vi.calculate_match_quality(details(*distances), {"a": {"num_regions": r1}},
                                                   {"b": {"num_regions": r2}}, "a", "b")
    assert score == pytest.approx(expected[0]) and (count, avg) == expected[1:]
    assert type(count) is int and type(avg) is float


def test_match_quality_edges():
    assert vi.calculate_match_quality([], None, None, "a", "b")[0] == 0
    with pytest.raises(KeyError):
        vi.calculate_match_quality(details(1), {}, {"b": {"num_regions": 1}}, "a", "b")
    with pytest.raises(ZeroDivisionError):
        vi.calculate_match_quality(details(1), {"a": {"num_regions": 0}}, {"b": {"num_regions": 0}}, "a", "b")
