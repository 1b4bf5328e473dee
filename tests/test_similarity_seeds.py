"""Seeds, position maps, page maps, the covered-range index and extension."""
import hashlib

import pytest

from fixtures_similarity import *  # noqa: F401,F403


@pytest.mark.parametrize("value, warn, expected, printed", [
    (5, False, 10, ""),
    (5, True, 10, "lcs_length=5 小于最小值 10，已自动调整为 10\n"),
    (10, True, 10, ""),
    (12.7, True, 12, ""),
    ("15", True, 15, ""),
    (-3, True, 10, "lcs_length=-3 小于最小值 10，已自动调整为 10\n"),
    (type("Count", (int,), {})(15), True, 15, ""),
])
def test_normalize_lcs_length(vs, capsys, value, warn, expected, printed):
    result = vs.normalize_lcs_length(value, "lcs_length", warn)
    assert result == expected and type(result) is int
    assert capsys.readouterr().out == printed


@pytest.mark.parametrize("value, error", [("abc", ValueError), (None, TypeError)])
def test_normalize_lcs_length_refuses_non_integers(vs, value, error):
    with pytest.raises(error):
        vs.normalize_lcs_length(value, "lcs_length")


def python_seeds(text, n):
    compact = "".join(c for c in text if not c.isspace())
    return {compact[i:i + n] for i in range(len(compact) - n + 1)}


@pytest.mark.parametrize("text, n", [
    ("", 11),
    ("abc def", 11),
    ("0123456789", 10),
    ("0123456789abc", 10),
    ("共同的段落\n被换行\u3000打断了的句子", 11),
    ("aaaaaaaaaaaaaaaa", 5),
    ("x\u200by\ufeffz" * 6, 10),
    ("\x1c\x85段\xa0落" * 8, 12),
])
def test_get_11chars_matches_a_plain_reading(vs, text, n):
    assert vs.get_11chars(text, n) == python_seeds(text, max(n, 10))


def test_position_map_and_seed_index(vs):
    assert vs.create_position_map("a b\u3000c") == ("abc", [0, 2, 4])
    assert vs.create_position_map(" \n\t\u3000") == ("", [])
    assert vs.build_seed_position_index("a" * 12, 10) == {"a" * 10: [0, 1, 2]}
    assert vs.build_seed_position_index("a" * 9, 10) == {}
    index = vs.build_seed_position_index("abcdefghijabcdefghijk", 10)
    assert list(index)[:2] == ["abcdefghij", "bcdefghija"]
    assert index["abcdefghij"] == [0, 10]
    assert sorted(p for ps in index.values() for p in ps) == list(range(12))


def test_seed_spans(vs):
    text = "ab cdefghijkl abcdefghij"
    compact, positions = vs.create_position_map(text)
    assert vs.find_seed_in_original("abcdefghij", compact, text, positions) == (0, 11)
    assert vs.find_seed_in_original("zzzzzzzzzz", compact, text, positions) == (-1, 0)
    assert vs.get_original_seed_span(positions, 12, 10) == (14, 10)
    with pytest.raises(IndexError):
        vs.get_original_seed_span(positions, 15, 10)


def test_file_order_key(vs):
    text = "第一页\nPage 1 内容"
    assert vs.build_file_order_key(text, 7) == (7, len(text), hashlib.sha256(text.encode()).hexdigest())
    assert vs.build_file_order_key("b", 1) < vs.build_file_order_key("a", 2)


def test_covered_range_index(vs):
    index = vs.CoveredRangeIndex()
    assert type(index).__mro__[1:] == (object,)
    assert index.bucket_size == 1024 and not index.is_covered(0, 10, 0, 10) and index.buckets == {}
    index.add(100, 200, 5000, 5100)
    for query, expected in [((100, 200, 5000, 5100), True), ((120, 130, 5020, 5030), True),
                            ((120, 130, 4990, 5030), False), ((90, 130, 5020, 5030), False),
                            ((190, 210, 5020, 5030), False)]:
        assert index.is_covered(*query) is expected
    index.add(1000, 3000, 0, 2000)
    assert index.is_covered(2100, 2200, 100, 200)
    assert sorted(index.buckets) == [0, 1, 2]
    assert list(index._bucket_ids(0, 1024)) == [0]
    assert list(index._bucket_ids(0, 1025)) == [0, 1]
    assert list(index._bucket_ids(50, 50)) == [0]
    ranges = [r for b in sorted(index.buckets) for r in index.buckets[b]]
    assert vs.is_seed_pair_covered(ranges, 2100, 2200, 100, 200)
    assert not vs.is_seed_pair_covered([], 0, 1, 0, 1)
    with pytest.raises(ValueError, match="expected 4"):
        vs.is_seed_pair_covered([(1, 2, 3)], 0, 1, 0, 1)


@pytest.mark.parametrize("text, expected", [
    ("abc", [0, 0, 0]),
    ("abcde\nPage 1\nxyz", [0] * 6 + [1] * 10),
    ("Page 3xy", [3] * 8),
    ("Page 12 a", [12] * 9),
    ("Page 007", [7] * 8),
    ("HomePage 3", [0] * 4 + [3] * 6),
    ("Page 2 x Page 1", [2] * 9 + [1] * 6),
    ("page 2 Page  3 Page\t4", [0] * 21),
    ("Page \uff15", [5] * 6),
    ("Page \U0001d7dc", [4] * 6),
])
def test_position_to_page_map(vs, text, expected):
    assert vs.build_position_to_page_map(text) == expected


def test_page_lookups(vs):
    text = "\n\nPage 4\nabc"
    pages = vs.build_position_to_page_map(text)
    assert vs.get_page_for_match_start(pages, text, 0) == 4
    assert vs.get_page_at_position(pages, len(pages)) == 0 and vs.get_page_at_position(pages, -1) == 0
    plain = "x Page 2"
    assert vs.get_page_for_match_start(vs.build_position_to_page_map(plain), plain, 0) == 0
    assert vs.get_page_for_match_start(pages, text, 99) == 0


@pytest.mark.parametrize("text1, text2, pos1, pos2, len1, len2, expected", [
    # no room to the left, none to the right
    ("SEEDSEEDSE", "xxSEEDSEEDSE", 0, 2, 10, None, (0, 10, 2, 12)),
    # whitespace that one text has is stepped over
    ("ab\ncdSEEDSEEDSEef g", "abcdSEEDSEEDSE e fg", 5, 4, 10, 10, (0, 19, 0, 19)),
    # a passage ends with spaces only text1 has
    ("xSEEDSEEDSE  y", "xSEEDSEEDSEz", 1, 1, 10, 10, (0, 13, 0, 11)),
    # two different whitespace characters are both taken
    ("a bSEEDSEEDSE", "a\nbSEEDSEEDSE", 3, 3, 10, 10, (0, 13, 0, 13)),
    # case differs: stop
    ("aSEEDSEEDSEb", "ASEEDSEEDSEB", 1, 1, 10, 10, (1, 11, 1, 11)),
    # a page break before the seed stops the left side at once
    ("x\nPage SEEDSEEDSE", "x\nPage SEEDSEEDSE", 7, 7, 10, 10, (7, 17, 7, 17)),
    # and one after it stops the right side before its line feed
    ("SEEDSEEDSE\nPage 2", "SEEDSEEDSE\nPage 2", 0, 0, 10, 10, (0, 10, 0, 10)),
    # a page line at offset 0 is no marker
    ("Page 1 SEEDSEEDSE", "Page 1 SEEDSEEDSE", 7, 7, 10, 10, (0, 17, 0, 17)),
    # a seed span past the end: no right extension, match stops at the end
    ("abSEEDSEED", "abSEEDSEED", 2, 2, 10, 10, (0, 12, 0, 12)),
])
def test_extend_match_flexible(vs, text1, text2, pos1, pos2, len1, len2, expected):
    result = vs.extend_match_flexible(text1, text2, pos1, pos2, len1, len2)
    assert result[:4] == expected
    assert result[4:] == (text1[expected[0]:expected[1]], text2[expected[2]:expected[3]])
