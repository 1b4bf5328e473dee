"""Approximate containment against a plain Python transcription over jieba."""
import random
import sys
import time

import pytest

import vexto_line
from fixtures_segment import CORPUS, page_text, probe_sentences, reference_module, segment_corpus

REF = reference_module()


def same(a, b):
    """Equal values of equal types, element by element (1 is not 1.0)."""
    return type(a) is type(b) and (
        all(same(x, y) for x, y in zip(a, b)) and len(a) == len(b) if isinstance(a, (tuple, list)) else a == b)


@pytest.mark.parametrize("query, window, expected", [
    ("abc", "caxb", 0.8666666666666667),
    ("aba", "ab", 0.8),
    ("abcd", "ab", 0.6000000000000001),
    ("a", "a", 0.9),
    ("ab", "xy", 0.1),
    ("", "x", 0.1),
    ([f"w{i}" for i in range(20)], ["w1", "x", "w0"], 0.08000000000000002),
])
def test_match_score_worked_values(query, window, expected):
    assert vexto_line.calculate_match_score(list(query), list(window)) == expected


def test_match_score_equals_reference_on_random_lists():
    rng = random.Random(3)
    for _ in range(2000):
        query = [rng.choice("abcdefgh") for _ in range(rng.randint(0, 12))]
        window = [rng.choice("abcdefghxyz") for _ in range(rng.randint(1, 20))]
        assert vexto_line.calculate_match_score(query, window) == REF.calculate_match_score(query, window)


def test_match_score_of_long_lists_keeps_its_ratio_to_unmatched_lists():
    # The order term over every pair of matched words was quadratic: its
    # ratio to a window with no query word grew a hundredfold from n to 10n.
    def seconds(query, window):
        best = None
        for _ in range(3):
            began = time.perf_counter()
            vexto_line.calculate_match_score(query, window)
            took = time.perf_counter() - began
            best = took if best is None else min(best, took)
        return best
    rng = random.Random(5)
    for _ in range(3):  # a run whose timing moved is measured again
        ratios = []
        for n in (20000, 200000):
            query = ["w%d" % i for i in range(n)]
            window = query[:]
            rng.shuffle(window)
            ratios.append(seconds(query, window) / seconds(query, ["x%d" % i for i in range(n)]))
        if ratios[1] <= 4 * max(ratios[0], 1.0):
            break
    assert ratios[1] <= 4 * max(ratios[0], 1.0), ratios


SAMPLE = "今天天气非常好，阳光明媚。<table><tr><td>服务器</td><td class=\"q\">10台</td></tr></table>"


@pytest.mark.parametrize("sentence, text, threshold, expected", [
    ("", "任何文本", 0.6, (True, 1, "")),
    ("", "", 1, (True, 1, "")),
    ("天气非常好", SAMPLE, 1.5, (False, 1, "天气非常好")),
    ("   ", "ab", 0.6, (True, 0.99, "   ")),
    ("  ", "a  b", 0.6, (True, 1, "  ")),
    ("天气非常好", "天气 非常好", 0.6, (True, 0.99, "天气非常好")),
    ("天 气非常好", "天气非常好", 0.99, (True, 0.99, "天 气非常好")),
    ("天气非常好", "天气\t非常好", 0.6, (True, 1.0, "天气 非常好")),
    ("天气非常好", "天气\u3000非常好", 0.6, (True, 1.0, "天气 非常好")),
    ("天气", "", 0.6, (False, 0, "")),
    ("###", "完全无关的文本", 0.6, (False, 0, "")),
    ("###", "完全无关的文本", 0, (True, 0, "")),
    ("很长的一个句子里有很多词语", "短", 0.6, (False, 0, "")),
    ("去了电影院", SAMPLE, 0.6, None),
    ("服务器#", SAMPLE, 0.9, (True, 0.9, "服务器")),
    ("td 服务器", "<td >服务器</td>", 0.6, None),
    ("w19 x1 x2 x3 x4", " ".join(f"w{i:02d}" for i in range(20)), 0.6, None),
    ("一 二 三 四 五 六 七 八 九 十 甲 乙", "，".join("一二三四五六七八九十甲乙丙丁" * 3), 0.8, None),
])
def test_contained_cases(sentence, text, threshold, expected):
    got = vexto_line.is_approximately_contained(sentence, text, threshold)
    ref = REF.is_approximately_contained(sentence, text, threshold)
    assert same(got, ref), (got, ref)
    if expected is not None:
        assert same(got, expected), got


def test_no_common_word_scores_first_window():
    got = vexto_line.is_approximately_contained("电影院", "我们去公园野餐吧<td>然后回家")
    assert same(got, (False, 0.1, "我们"))


def test_default_threshold_is_0_6():
    text = "今天天气非常好，阳光明媚"
    for sentence in ["天气很好", "天气糟糕", "阳光明媚适合"]:
        assert same(vexto_line.is_approximately_contained(sentence, text),
                    REF.is_approximately_contained(sentence, text, 0.6))


def test_page_sentences_equal_reference():
    text = page_text(pages=6)
    for sentence in probe_sentences(text, count=150):
        for threshold in (0.8, 0.9):
            got = vexto_line.is_approximately_contained(sentence, text, threshold)
            ref = REF.is_approximately_contained(sentence, text, threshold)
            assert same(got, ref), (sentence, got, ref)


def test_corpus_texts_equal_reference():
    texts = segment_corpus()[:120]
    rng = random.Random(5)
    for text in texts:
        for sentence in (text[:6], text[3:12], rng.choice(CORPUS)[:8], "招标 公告"):
            got = vexto_line.is_approximately_contained(sentence, text)
            assert same(got, REF.is_approximately_contained(sentence, text)), (sentence, text)


def test_threshold_compared_as_the_host_compares():
    from fractions import Fraction
    assert same(vexto_line.is_approximately_contained("a", "a", Fraction(1, 2)), (True, 1, "a"))
    assert same(vexto_line.is_approximately_contained("a", "a", True), (True, 1, "a"))
    with pytest.raises(TypeError):
        vexto_line.is_approximately_contained("a", "a", "0.6")


@pytest.mark.parametrize("args", [
    (None, "text"), ("text", None), (1, "text"), ("text", b"text"), (["a"], ["a"]),
])
def test_non_str_arguments_raise(args):
    with pytest.raises(TypeError):
        vexto_line.is_approximately_contained(*args)


def test_very_long_text_and_lone_surrogates():
    text = ("招标公告：\ud800项目\udfff预算100万元。" * 40000) + "<td>结尾"
    got = vexto_line.is_approximately_contained("项目 预算 结尾 没有", text)
    assert same(got, REF.is_approximately_contained("项目 预算 结尾 没有", text))
