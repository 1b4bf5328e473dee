"""The two comparisons and the similarity assessment."""
import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import shared_pair, similar_pair

BOILERPLATE = "本页为公共的说明文字内容请仔细阅读并确认无误后签字盖章"
ALGORITHMS = ["original_comparison_algorithm", "page_based_comparison"]


def pairs():
    for seed in range(12):
        yield "shared", seed, shared_pair(seed, pages=5, chars=300)
        yield "similar", seed, similar_pair(seed, pages=5, chars=300, identical=0.6)
        yield "boilerplate", seed, shared_pair(seed, pages=4, chars=200, boilerplate=BOILERPLATE)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("kind, seed, texts", list(pairs()), ids=lambda x: str(x)[:12])
def test_agrees_with_the_plain_reading(vs, algorithm, kind, seed, texts):
    text1, text2 = texts
    timing = {"stages": {"earlier": 1.0}}
    ours = getattr(vs, algorithm)(text1, text2, timing)
    expected_timing = {"stages": {"earlier": 1.0}}
    assert ours == getattr(oracle, algorithm)(text1, text2, expected_timing)
    assert list(timing["stages"]) == list(expected_timing["stages"])
    for match in ours[0]:
        start, end = match["position_file1"]["start"], match["position_file1"]["end"]
        assert match["content"] == text1[start:end]
    assert vs.calculate_similarity(text1, text2) == oracle.calculate_similarity(text1, text2)


def run(vs, algorithm, text1, text2, lcs_length=11):
    return getattr(vs, algorithm)(text1, text2, {"stages": {}}, lcs_length)


PARA = "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥"
OTHER = "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏"


def test_seed_and_extend_cases(vs):
    algorithm = "original_comparison_algorithm"
    assert run(vs, algorithm, PARA, PARA) == ([], 1)
    assert run(vs, algorithm, "", PARA) == ([], 1)
    text1 = "Page 1\n%s\nPage 2\n%s" % (PARA, OTHER)
    assert run(vs, algorithm, text1, "nothing alike")[1] == 3
    # one paragraph on page 3 of both, spaced differently in file 2
    text1 = "Page 3\n前言\n%s" % PARA
    text2 = "Page 1\n别的\nPage 3\n%s\n%s" % (PARA[:9], PARA[9:])
    (match,), _ = run(vs, algorithm, text1, text2)
    assert (match["page_file1"], match["page_file2"], match["match_type"]) == (3, 3, "seed_based")
    file2_span = text2[match["position_file2"]["start"]:match["position_file2"]["end"]]
    assert file2_span == "\n%s\n%s" % (PARA[:9], PARA[9:]) and match["content"] == "\n" + PARA
    # a passage across the same page break in both gives one record per page
    text = "Page 3\n%s\nPage 4\n%s" % (PARA, OTHER)
    matches, _ = run(vs, algorithm, text, text)
    assert [(m["page_file1"], m["page_file2"]) for m in matches] == [(3, 3), (4, 4)]
    assert matches[1]["content"].startswith("4\n")
    assert run(vs, algorithm, text, text, 5) == run(vs, algorithm, text, text, 10)


def test_same_page_cases(vs):
    algorithm = "page_based_comparison"
    text = "Page 1\n%s\nPage 2\n短\nPage 3\n   \nPage 4\n%s" % (PARA, OTHER)
    matches, processed = run(vs, algorithm, text, text)
    assert processed == 5                                   # pages 0 to 4
    assert [(m["page_file1"], m["match_type"]) for m in matches] == [(1, "full_page"), (4, "full_page")]
    assert matches[0]["content"] == "\n" + PARA and matches[0]["position_file1"]["start"] == 6
    # page 3 of one text is never matched against page 4 of the other
    assert run(vs, algorithm, "Page 3\n" + PARA, "Page 4\n" + PARA) == ([], 1)
    # a difference in the middle: a passage on each side, merged when close
    changed = PARA[:12] + "X" + PARA[13:]
    matches, _ = run(vs, algorithm, "Page 1\n" + PARA + OTHER, "Page 1\n" + changed + OTHER)
    assert [m["match_type"] for m in matches] == ["partial_page"]


def test_repeated_page_text_gets_its_own_offsets(vs):
    """Pages with the same text are reported where each of them stands."""
    text1 = "Page 1\n%s\nPage 2\n%s\nPage 3\n%s" % (PARA, OTHER, PARA)
    text2 = "Page 1\n%s\nPage 2\n%s\nPage 3\n%s" % (PARA, PARA, PARA)
    matches, _ = run(vs, "page_based_comparison", text1, text2)
    for m in matches:
        for key, text in (("position_file1", text1), ("position_file2", text2)):
            start, end = m[key]["start"], m[key]["end"]
            assert text[start:end] == m["content"]
    assert [m["position_file1"]["start"] for m in matches if m["match_type"] == "full_page"] == [
        6, text1.index("Page 3") + 6]


@pytest.mark.parametrize("text1, text2, expected", [
    (PARA, PARA + "\n" + OTHER, (1.0, 1)),
    (PARA + "\n" + OTHER, PARA, (1.0, 2)),
    (PARA, " ".join(PARA), (1.0, 1)),
    ("短文本", PARA, (0, 1)),
    (PARA + "\n\n", "短", (0.0, 3)),
])
def test_calculate_similarity(vs, text1, text2, expected):
    result = vs.calculate_similarity(text1, text2)
    assert result == expected and type(result[0]) is type(expected[0])
