"""TF-IDF vectors, the cosine, the combined score, the candidate check and
semantic matching, against the plain Python reading (bit-equal doubles)."""
import copy
import math

import pytest

import similarity_semantic_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity_semantic import paragraph, respace, reword, tender_pair


def unit(tokens=(), words=(), concepts=(), content="", unit_type="text"):
    return {"page": 1, "start": 0, "end": len(content), "content": content, "unit_type": unit_type,
            "tokens": list(tokens), "word_tokens": set(words), "concepts": set(concepts)}


def test_vectors_of_the_worked_example(vs):
    a, b = unit(["ab", "ab", "bc"]), unit(["ab", "cd"])
    vectors = vs.build_tfidf_vectors([a], [b])
    assert list(vectors) == [id(a), id(b)]
    assert vectors[id(a)] == {"ab": 2.0, "bc": 1.4054651081081644}
    assert vectors[id(b)] == {"ab": 1.0, "cd": 1.4054651081081644}
    assert vs.cosine_similarity(vectors[id(a)], vectors[id(b)]) == 0.47433070649719394
    three = [unit(["x", "y"]), unit(["y"]), unit(["y"])]
    v = vs.build_tfidf_vectors(three, [])
    assert v[id(three[0])] == {"x": 1.6931471805599454, "y": 1.0}
    assert vs.build_tfidf_vectors([], []) == {}
    empty = unit([])
    assert vs.build_tfidf_vectors([empty], [])[id(empty)] == {}


def test_equal_units_keep_their_own_vectors(vs):
    a, b = unit(["ab"]), unit(["ab"])
    assert len(vs.build_tfidf_vectors([a], [b])) == 2


def test_vectors_and_cosines_of_generated_units_are_bit_equal(vs):
    t1, t2 = tender_pair(4, pages=4)
    units1, units2 = oracle.split_semantic_units(t1, 40), oracle.split_semantic_units(t2, 40)
    ours, theirs = vs.build_tfidf_vectors(units1, units2), oracle.build_tfidf_vectors(units1, units2)
    assert ours == theirs
    for key in ours:
        assert list(ours[key]) == list(theirs[key])  # first-occurrence order
    for u1 in units1:
        for u2 in units2:
            v1, v2 = theirs[id(u1)], theirs[id(u2)]
            cosine = oracle.cosine_similarity(v1, v2)
            assert vs.cosine_similarity(v1, v2) == cosine
            assert vs.combined_semantic_score(u1, u2, cosine) == oracle.combined_semantic_score(u1, u2, cosine)
            score = oracle.combined_semantic_score(u1, u2, cosine)
            for threshold in (0.0, 0.72):
                assert vs.is_semantic_candidate_safe(u1, u2, score, threshold) == \
                    oracle.is_semantic_candidate_safe(u1, u2, score, threshold)


def test_cosine_edges(vs):
    assert vs.cosine_similarity({}, {"a": 1.0}) == 0.0
    assert vs.cosine_similarity({"a": 1.0}, {"b": 2.0}) == 0.0
    v = {"a": 1.5, "b": 2.5, "c": 0.5}
    assert math.isclose(vs.cosine_similarity(v, v), 1.0)


@pytest.mark.parametrize("cosine, words1, words2, expected", [
    (1.0, {"a"}, {"a"}, 1.0),
    (0.0, {"a"}, {"z"}, 0.5),
    (0.5, {"a", "b"}, {"b", "c"}, 0.75),
])
def test_combined_score(vs, cosine, words1, words2, expected):
    u1, u2 = unit(words=words1, concepts={"k"}), unit(words=words2, concepts={"k"})
    assert vs.combined_semantic_score(u1, u2, cosine) == expected


FOUR = {"team", "work", "delivery", "warranty"}


@pytest.mark.parametrize("a, b, score, threshold, expected", [
    (unit(content="30天"), unit(content="30天"), 0.71, 0.72, (False, 0.0)),          # below: numbers not read
    (unit(content="30天", concepts=FOUR), unit(content="60天", concepts=FOUR), 0.9, 0.72, (False, 0.0)),
    (unit(content="abc", concepts=FOUR), unit(content="xyz", unit_type="table"), 0.9, 0.72, (False, 1.0)),
    (unit(content="1", unit_type="table"), unit(content="1", unit_type="table"), 0.55, 0.5, (False, 1.0)),
    (unit(content="1", unit_type="table"), unit(content="1", unit_type="table"), 0.72, 0.72, (True, 1.0)),
    (unit(content="甲乙丙", concepts=FOUR), unit(content="丁戊己", concepts=FOUR), 0.72, 0.72, (True, 1.0)),
    (unit(content="甲乙丙", concepts={"team"}), unit(content="丁戊己", concepts={"team"}), 0.9, 0.72, (False, 1.0)),
    (unit(content="甲乙 丙", concepts=FOUR), unit(content="甲乙丙", concepts=FOUR), 0.9, 0.72, (False, 1.0)),
])
def test_candidate_check(vs, a, b, score, threshold, expected):
    assert vs.is_semantic_candidate_safe(a, b, score, threshold) == expected


def test_candidate_ratio_bound_is_strict(vs):
    # 19 of 20 characters alike: ratio exactly 0.95 is rejected.
    a = unit(content="一二三四五六七八九十甲乙丙丁戊己庚辛壬癸", concepts=FOUR)
    b = unit(content="一二三四五六七八九十甲乙丙丁戊己庚辛壬子", concepts=FOUR)
    assert vs.is_semantic_candidate_safe(a, b, 0.9, 0.72) == (False, 1.0)


def test_missing_unit_fields_raise(vs):
    with pytest.raises(KeyError):
        vs.combined_semantic_score({}, {}, 0.5)
    with pytest.raises(KeyError):
        vs.build_tfidf_vectors([{}], [])


def record(span1, span2, score, page1=1, page2=1):
    return {"page_file1": page1, "page_file2": page2, "position_file1": {"start": span1[0], "end": span1[1]},
            "position_file2": {"start": span2[0], "end": span2[1]}, "semantic_score": score}


def test_deduplication_is_greedy_by_score(vs):
    a1, a2, b1, b2 = (50, 60), (0, 10), (0, 5), (5, 9)
    matches = [record(a2, b2, 0.7), record(a1, b1, 0.9), record(a1, b2, 0.8), record(a2, b1, 0.85)]
    given = list(matches)
    kept = vs.deduplicate_semantic_matches(matches)
    assert [m["semantic_score"] for m in matches] == [0.9, 0.85, 0.8, 0.7]  # caller's list sorted in place
    assert kept is not matches and [m["semantic_score"] for m in kept] == [0.7, 0.9]  # page, then start order
    assert kept[0] is given[0]
    assert kept == oracle.deduplicate_semantic_matches(copy.deepcopy(given))


def test_deduplication_ties_keep_generation_order(vs):
    first, second = record((0, 5), (0, 5), 0.8, page2=2), record((0, 5), (6, 9), 0.8, page2=1)
    assert vs.deduplicate_semantic_matches([first, second]) == [first]
    same = [record((0, 5), (0, 5), 0.8, page2=3), record((0, 5), (6, 8), 0.9, page2=3),
            record((1, 5), (9, 10), 0.7, page1=1, page2=2)]
    assert vs.deduplicate_semantic_matches(same) == oracle.deduplicate_semantic_matches(copy.deepcopy(same))


@pytest.mark.parametrize("seed", range(4))
def test_semantic_matches_of_generated_documents(vs, seed):
    t1, t2 = tender_pair(seed, pages=6)
    ours = vs.find_semantic_matches(t1, t2)
    assert ours == oracle.find_semantic_matches(t1, t2)
    assert ours and {m["match_type"] for m in ours} <= {"semantic", "table_semantic"}
    for m in ours:
        assert list(m) == ["page_file1", "page_file2", "length", "position_file1", "position_file2",
                           "content_preview", "content", "content_file2", "content_preview_file2", "match_type",
                           "semantic_score", "numeric_consistency"]
        assert t1[m["position_file1"]["start"]:m["position_file1"]["end"]].strip() == m["content"]
        assert m["numeric_consistency"] == 1.0


def test_semantic_settings_and_existing_matches(vs):
    t1, t2 = tender_pair(7, pages=6)
    found = vs.find_semantic_matches(t1, t2)
    assert len(found) >= 2
    # A unit inside an existing match's span is not compared; one that
    # straddles the span's end is.
    inside = found[0]["position_file1"]
    straddle = found[1]["position_file1"]
    existing = [{"position_file1": {"start": inside["start"] - 1, "end": inside["end"]}},
                {"position_file1": {"start": straddle["start"], "end": straddle["end"] - 1}}]
    for threshold, minimum, matches in [(0.72, 40, existing), (0.6, 10, None), (0.9, 80, []), (0.72, 40, existing[1:])]:
        ours = vs.find_semantic_matches(t1, t2, matches, threshold, minimum)
        assert ours == oracle.find_semantic_matches(t1, t2, matches, threshold, minimum)
    assert inside not in [m["position_file1"] for m in vs.find_semantic_matches(t1, t2, existing)]
    assert vs.find_semantic_matches("", t2) == []


def test_copies_and_changed_numbers_are_never_reported(vs):
    import random
    rng = random.Random(3)
    block = paragraph(rng)
    while "30天" not in block:
        block = paragraph(rng)
    text1 = "Page 1\n" + block + "\n"
    assert vs.find_semantic_matches(text1, "Page 1\n" + respace(rng, block) + "\n", semantic_min_length=10) == []
    changed = reword(rng, block).replace("30天", "60天")
    assert vs.find_semantic_matches(text1, "Page 1\n" + changed + "\n", semantic_min_length=10) == []
