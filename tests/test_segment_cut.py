"""The module's text steps against the host's regular expressions and jieba."""
import re

import jieba
import pytest

import vexto_line
from fixtures_segment import segment_corpus

jieba.setLogLevel(60)
PATTERN = re.compile(r"[^\w\u4e00-\u9fa5\.\,\!\?\;\<\>\(\)]+")


def reference_normalise(text):
    return PATTERN.sub(" ", text).strip()


def test_cut_equals_jieba_on_corpus():
    for text in segment_corpus():
        expected = [w for w in jieba.lcut(text) if len(w) > 0]
        assert vexto_line.jieba_cut(text) == expected, text
        assert list(vexto_line.jieba.cut(text)) == jieba.lcut(text), text


def test_cut_iterates_as_jieba_cut_does():
    text = "我来到北京清华大学，天气很好 ok"
    ours, theirs = vexto_line.jieba.cut(text), jieba.cut(text)
    assert iter(ours) is ours
    assert next(ours) == next(theirs)
    assert list(ours) == list(theirs)
    assert list(ours) == [] and next(ours, None) is None
    assert list(vexto_line.jieba.cut("")) == []
    # Dropped half way, an iterator lets go of the words it still holds.
    ours = vexto_line.jieba.cut(text + "独一无二的词")
    next(ours)
    del ours


@pytest.mark.parametrize("text", [
    "café 中文 naïve ÿÿÿÿÿÿÿÿÿÿ",
    "emoji\U0001F600混排\U0001F600\U0001F600文字",
    "abcdefghijklmnopqrstuvwxyz0123456789 很长的英文词",
    "\ud800\udfff孤立代理",
    "Ā Āā 拉丁扩展 ĀāĀāĀāĀāĀā",
])
def test_cut_words_have_the_hosts_str_layout(text):
    # A str of the wrong width compares unequal to the host's own.
    words = list(vexto_line.jieba.cut(text))
    assert words == jieba.lcut(text)
    assert [w.isascii() for w in words] == [w.isascii() for w in jieba.lcut(text)]


def test_normalise_equals_host_regex_on_every_code_point():
    # Every code point, lone surrogates included, in runs mixing kept and
    # removed characters: the host's \w decides, not another library's.
    for start in range(0, 0x110000, 0x2000):
        text = "".join(chr(c) + ("a" if c % 3 else "") for c in range(start, start + 0x2000))
        assert vexto_line.preprocess_text(text) == reference_normalise(text), hex(start)


@pytest.mark.parametrize("text, expected", [
    ("", ""),
    ("  \t ##％，。 ", ""),
    ("天气，很好", "天气 很好"),
    ("结束。", "结束"),
    ("2024-01-31 12:30", "2024 01 31 12 30"),
    ("a_b.c,d!e?f;g<h>i(j)k", "a_b.c,d!e?f;g<h>i(j)k"),
    ("<td>单价</td>", "<td>单价< td>"),
    ("甲\t   \n乙", "甲 乙"),
    ("①²Ⅻ٣", "①²Ⅻ٣"),
    ("e\u0301", "e"),
])
def test_normalise_cases(text, expected):
    assert vexto_line.preprocess_text(text) == expected == reference_normalise(text)


def test_blank_words_stay_in_word_list():
    assert vexto_line.jieba_cut("a b") == ["a", " ", "b"]
    assert vexto_line.jieba_cut("") == []


@pytest.mark.parametrize("func", [vexto_line.preprocess_text, vexto_line.jieba_cut, vexto_line.jieba.cut])
@pytest.mark.parametrize("value", [None, 5, b"bytes", ["list"]])
def test_text_steps_reject_non_str(func, value):
    with pytest.raises(TypeError):
        func(value)
