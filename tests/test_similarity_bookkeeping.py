"""Match de-duplication, merging, the sequence ratio and the passage tests."""
import difflib
import random

import pytest

from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import ALPHABET


def raw(pos1, end1, pos2, end2, **extra):
    record = {"text": "", "pos1": pos1, "end1": end1, "pos2": pos2, "end2": end2, "length": end1 - pos1}
    record.update(extra)
    return record


def test_deduplicate_matches(vs):
    empty = []
    assert vs.deduplicate_matches(empty) == [] and empty == []
    a, b = raw(0, 20, 100, 120), raw(20, 30, 110, 130)          # touch in file 1, overlap in file 2
    c = raw(10, 19, 125, 134)                                  # overlaps a in file 1, b in file 2
    d = raw(5, 15, 105, 115)                                   # overlaps a in both
    e1, e2 = raw(40, 50, 200, 210), raw(45, 55, 205, 215)       # equal length, overlapping
    matches = [b, d, e1, a, c, e2]
    kept = vs.deduplicate_matches(matches)
    assert kept == [a, b, e1, c] and all(x is y for x, y in zip(kept, [a, b, e1, c]))
    assert matches == [a, b, d, e1, e2, c]                     # the caller's list, longest first, stable


@pytest.mark.parametrize("length, kept", [(15, 1), (10, 2)])
def test_deduplicate_without_file2_end(vs, length, kept):
    first = {"pos1": 0, "pos2": 100, "end1": 20, "end2": 110, "length": 20}
    second = {"pos1": 5, "pos2": 90, "length": length}
    assert len(vs.deduplicate_matches([first, second])) == kept


def record(page1, page2, s1, e1, s2, e2, text1, **extra):
    content = text1[s1:e1]
    rec = {"page_file1": page1, "page_file2": page2, "length": len(content),
           "position_file1": {"start": s1, "end": e1}, "position_file2": {"start": s2, "end": e2},
           "content_preview": content, "content": content, "match_type": "seed_based"}
    rec.update(extra)
    return rec


def test_global_deduplicate_keeps_first_of_each_position(vs):
    text = "x" * 50
    a = record(1, 1, 0, 10, 0, 10, text)
    b = record(1, 1, 0, 10, 20, 30, text)
    c = record(2, 3, 0, 10, 0, 10, text, match_type="full_page")
    out = vs.global_deduplicate([a, b, c])
    assert out == [a, b] and out[0] is a


def test_merge_nearby_matches(vs):
    text1 = "".join(random.Random(1).choice(ALPHABET) for _ in range(200))
    text2 = "0" * 10 + text1
    a = record(1, 1, 0, 50, 10, 60, text1, semantic_score=0.5)
    b = record(1, 1, 53, 80, 63, 90, text1)
    out = vs.merge_nearby_matches_with_validation([b, a], text1, text2)
    assert len(out) == 1 and out[0] is not a
    m = out[0]
    assert list(m) == list(a)
    assert m["position_file1"] == {"start": 0, "end": 80} and m["position_file2"] == {"start": 10, "end": 90}
    assert m["content"] == text1[:80] == m["content_preview"] and m["length"] == 80 and m["semantic_score"] == 0.5
    assert a["position_file1"] == {"start": 0, "end": 50}       # input untouched

    single = vs.merge_nearby_matches_with_validation([a], text1, text2)
    assert single == [a] and single[0] is not a and single[0]["position_file1"] is a["position_file1"]
    empty = []
    assert vs.merge_nearby_matches_with_validation(empty, text1, text2) is empty


@pytest.mark.parametrize("gap1, gap2, pages2, merged", [
    (30, 30, 1, True), (31, 30, 1, False), (30, 31, 1, False), (-1, 0, 1, False), (0, 0, 2, False),
])
def test_merge_gap_rules(vs, gap1, gap2, pages2, merged):
    text = "".join(random.Random(2).choice(ALPHABET) for _ in range(300))
    a = record(1, 1, 0, 50, 0, 50, text)
    b = record(1, pages2, 50 + gap1, 100 + gap1, 50 + gap2, 100 + gap2, text)
    out = vs.merge_nearby_matches_with_validation([a, b], text, text, 30, 0.0)
    assert (len(out) == 1) is merged


def test_merge_threshold_and_order(vs):
    text1, text2 = "abcd" + "x" * 20, "bcde" + "x" * 20
    a, b = record(1, 1, 0, 2, 0, 2, text1), record(1, 1, 2, 4, 2, 4, text1)
    assert len(vs.merge_nearby_matches_with_validation([a, b], text1, text2, 30, 0.75)) == 1
    assert len(vs.merge_nearby_matches_with_validation([a, b], text1, text2, 30, 0.76)) == 2
    text = "y" * 200
    late = record(3, 9, 10, 20, 0, 10, text)
    early = record(3, 4, 20, 30, 0, 10, text)
    assert vs.merge_nearby_matches_with_validation([early, late], text, text) == [late, early]
    long_a, long_b = record(1, 1, 0, 60, 0, 60, text), record(1, 1, 60, 101, 60, 101, text)
    merged = vs.merge_nearby_matches_with_validation([long_a, long_b], text, text)[0]
    assert merged["content_preview"] == "y" * 100 + "..."


def test_merge_adjacent_matches(vs):
    text = "".join(map(str, range(60)))
    a = {"text": text[0:5], "pos1": 0, "end1": 5, "pos2": 100, "end2": 105, "length": 5}
    b = {"text": text[15:20], "pos1": 15, "end1": 20, "pos2": 115, "end2": 120, "length": 5}
    far = {"text": text[16:21], "pos1": 16, "end1": 21, "pos2": 116, "end2": 121, "length": 5}
    matches = [b, a]
    out = vs.merge_adjacent_matches(matches, text, 10)
    assert out == [a] and out[0] is a and matches == [a, b]
    assert a["text"] == text[0:20] and a["length"] == 20 and a["end1"] == 5
    a2 = dict(a, text=text[0:5], length=5)
    assert len(vs.merge_adjacent_matches([a2, far], text, 10)) == 2
    empty = []
    assert vs.merge_adjacent_matches(empty, text) is empty


def ratio_cases():
    rng = random.Random(7)
    yield "abcd", "bcde"
    yield "tide", "diet"
    yield "diet", "tide"
    yield "a" * 300, "a" * 250 + "b" * 60                      # popular characters still count
    yield "2023年12月31日" * 40, "2024年01月31日" * 40
    digits = "".join(rng.choice("0123456789.,") for _ in range(1500))
    yield digits, digits[:700] + "9" + digits[701:]
    page = "".join(rng.choice(ALPHABET[:80]) for _ in range(2500))
    edited = list(page)
    for _ in range(40):
        edited[rng.randrange(len(edited))] = rng.choice(ALPHABET[:80])
    yield page, "".join(edited)
    yield "x", "y"


@pytest.mark.parametrize("left, right", list(ratio_cases()))
def test_compact_similarity_is_the_sequence_matcher_ratio(vs, left, right):
    expected = difflib.SequenceMatcher(None, left, right, autojunk=False).ratio()
    assert vs.compact_similarity(left, right) == expected
    spaced = " ".join(left[i:i + 7] for i in range(0, len(left), 7))
    assert vs.compact_similarity(spaced, "\n" + right) == expected


@pytest.mark.parametrize("left, right, expected", [
    ("a b\nc", "abc", 1.0), ("", " \n ", 1.0), ("abc", "", 0.0), ("", "abc", 0.0),
])
def test_compact_similarity_whitespace_and_empty(vs, left, right, expected):
    assert vs.compact_similarity(left, right) == expected


@pytest.mark.parametrize("content, expected", [
    ("", False), (" \n\u3000", False),
    ("正常的内容NoneNone还有很多很多其他的正常文字", False),
    ("None None 12345", False),
    ("None None 1234567890", True),
    ("None", False),
    ("## " + "标" * 13, False),
    ("## " + "标" * 15, True),
    ("# hello", True),
    ("## 短\n第二行的内容", True),
    ("---\n*** ___ ===\n-=*_", False),
    ("a-b*c", True),
    ("abcde", True), ("abcd", False),
    ("a,b,c,", True),
    ("abc()()()", False),
])
def test_is_quality_match(vs, content, expected):
    assert vs.is_quality_match(content) is expected


@pytest.mark.parametrize("text, min_dots, expected", [
    ("第一章 总则...12", 4, False),
    ("第一章 总则....12", 4, True),
    ("x" * 196 + "....", 4, True),
    ("x" * 197 + "....", 4, False),
    ("x" * 209 + "." * 11, 4, True),
    ("x" * 210 + "." * 10, 4, False),
    ("x" * 180 + "...x" * 10, 4, False),
    ("a.....b", 6, False),
    ("a......b", 6, True),
    ("a\u2026\u2026\uff0e\uff0e", 4, False),
])
def test_is_likely_table_of_contents(vs, text, min_dots, expected):
    assert vs.is_likely_table_of_contents(text, min_dots) is expected
