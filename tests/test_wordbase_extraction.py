"""Tagging and the amount, price and quantity passes, against python3-jieba
and plain transcriptions of the passes."""
import warnings

import jieba
import jieba.posseg
import pytest

from fixtures_segment import segment_corpus
from fixtures_wordbase import (QUESTIONS, reference_word_amt, reference_word_price,
                               reference_word_qtypricedate_pass, wordbase)

jieba.setLogLevel(60)


def quiet_transform(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return wordbase.cn2an.transform(text, "cn2an")


def pairs(words):
    return [(w.word, w.flag) for w in words]


def test_tagged_cut_equals_posseg():
    for text in QUESTIONS + segment_corpus()[:120]:
        assert pairs(wordbase.jp.lcut(text)) == pairs(jieba.posseg.lcut(text)), text


def test_pairs_behave_like_the_taggers():
    p = wordbase.jp.lcut("总价100万元")[0]
    word, flag = p
    assert (word, flag) == (p.word, p.flag) == ("总价", "n")
    assert repr(p) == "pair('总价', 'n')" and str(p) == "总价/n"
    assert p == wordbase.jp.pair("总价", "n") and hash(p) == hash("总价")


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("bkey", [True, False])
def test_word_amt_equals_transcription(bkey):
    for q in QUESTIONS:
        expected = reference_word_amt(q, bkey, quiet_transform, jieba.posseg.lcut)
        got = wordbase.get_word_amt(q, bkey)
        assert got == expected and [type(v) for v in got] == [type(v) for v in expected], q


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_word_price_equals_transcription():
    for q in QUESTIONS:
        expected = reference_word_price(q, quiet_transform, jieba.posseg.lcut)
        got = wordbase.get_word_price(q)
        assert got == expected and [type(v) for v in got] == [type(v) for v in expected], q


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_word_qtypricedate_pass_equals_transcription(capsys):
    for q in QUESTIONS:
        qty, price, printed = reference_word_qtypricedate_pass(q, quiet_transform, jieba.posseg.lcut)
        capsys.readouterr()
        got = wordbase.get_word_qtypricedate(q)
        out = capsys.readouterr().out
        assert got[:2] == (qty, price) and [type(v) for v in got[:2]] == [type(qty), type(price)], q
        assert out.splitlines() == printed, q


# The cases of the passes, each with the words and flags it assumes; the
# tagger's own cut is checked first so a case tests what it says.
AMT_CASES = [
    ("总价：100万元", True, [("总价", "n"), ("：", "x"), ("100", "m"), ("万元", "m")], ("100", 1000000.0, 0)),
    ("金额万元：10", True, [("金额", "n"), ("万元", "m"), ("：", "x"), ("10", "m")], ("10", 100000.0, 0)),
    ("100元200元", True, [("100", "m"), ("元", "m"), ("200", "m"), ("元", "m")], ("200", 200.0, 0)),
    ("金额：100", True, [("金额", "n"), ("：", "x"), ("100", "m")], ("100", 100.0, -1)),
    ("序号：10", False, [("序号", "n"), ("：", "x"), ("10", "m")], ("", -1, -1)),
    ("金额：10", False, [("金额", "n"), ("：", "x"), ("10", "m")], ("10", 10.0, -1)),
    ("序号：10元", False, [("序号", "n"), ("：", "x"), ("10", "m"), ("元", "m")], ("10", 10.0, 0)),
    ("金额：100.", True, [("金额", "n"), ("：", "x"), ("100.", "m")], ("", -1, -1)),
    ("50百元", True, [("50", "m"), ("百元", "m")], ("", -1, -1)),
    ("金额百元：50", True, [("金额", "n"), ("百元", "m"), ("：", "x"), ("50", "m")], ("50", 50.0, 0)),
    ("总价1,000,000元", True, [("总价", "n"), ("1000000", "m"), ("元", "m")], ("", -1, -1)),
    ("：1000000元", True, [("：", "x"), ("1000000", "m"), ("元", "m")], ("1000000", 1000000.0, 0)),
    ("金额：一百万元", True, [("金额", "n"), ("：", "x"), ("1000000", "m"), ("元", "m")], ("1000000", 1000000.0, 0)),
    # Full-width digits are single symbols ("x") that read as numbers.
    ("报价：１２元", True, [("报价", "n"), ("：", "x"), ("１", "x"), ("２", "x"), ("元", "m")], ("", -1, -1)),
    ("：１元", True, [("：", "x"), ("１", "x"), ("元", "m")], ("１", 1.0, 0)),
    ("数量五台", True, None, ("", -1, -1)),
    ("数量五台", False, [("数量", "n"), ("5", "m"), ("台", "ns")], ("", -1, -1)),
]


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("question, bkey, words, expected", AMT_CASES)
def test_word_amt_cases(question, bkey, words, expected):
    if words is not None:
        converted = quiet_transform(question.replace(",", ""))
        assert pairs(jieba.posseg.lcut(converted)) == words
    assert wordbase.get_word_amt(question, bkey) == expected


def test_word_amt_five_then_list_item():
    # ： 5 | 1 、 万元: 5 is read; 1 is a list item, so 万元 multiplies nothing.
    assert pairs(jieba.posseg.lcut("：50|10、万元")) == [("：", "x"), ("50", "m"), ("|", "x"), ("10", "m"), ("、", "x"),
                                                       ("万元", "m")]
    assert wordbase.get_word_amt("：50|10、万元", True) == ("50", 50.0, -1)


PRICE_CASES = [
    ("金额：100", (-1, -1)), ("￥100", (-1, -1)),
    ("总价：100万元", (1000000.0, 2)), ("100元2台", (2.0, 0)), ("2台100元", (100.0, 0)), ("100个价", (100.0, -1)),
    ("价100.元", (-1, -1)), ("价|100元", (100.0, 0)),
]


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize("question, expected", PRICE_CASES)
def test_word_price_cases(question, expected):
    got = wordbase.get_word_price(question)
    assert got == expected and type(got[0]) is type(expected[0])


QTY_CASES = [
    # 台 is flagged "ns", so a count before it is no quantity here.
    ("没有数字", (-1, -1)), ("总价100万元", (100.0, 1000000.0)), ("100元3台", (100.0, 100.0)), ("100元3|", (3.0, 100.0)),
    ("万元100", (100.0, 100.0)), ("元", (-1, -1)), ("、100", (100.0, 100.0)), ("1,000台", (1000.0, 1000.0)),
]


@pytest.mark.parametrize("question, expected", QTY_CASES)
def test_word_qtypricedate_cases(question, expected):
    qty, price, mdate = wordbase.get_word_qtypricedate(question)
    assert (qty, price) == expected and [type(qty), type(price)] == [type(v) for v in expected]
    assert mdate == ""


def test_word_qtypricedate_unit_before_number_gives_negative_multiplier():
    assert wordbase.get_word_qtypricedate("万元")[:2] == (-1, -10000)
    assert pairs(jieba.posseg.lcut("元万元")) == [("元", "m"), ("万元", "m")]
    assert wordbase.get_word_qtypricedate("元万元")[:2] == (-1, -10000)


def test_word_qtypricedate_takes_the_date_of_the_converted_question(capsys):
    from datetime import date
    from dateutil.relativedelta import relativedelta
    qty, price, mdate = wordbase.get_word_qtypricedate("三个月内交货两台")
    assert mdate == (date.today() + relativedelta(months=3)).strftime("%Y-%m-%d")
    assert (qty, price) == (3.0, 3.0)


def test_extraction_rejects_non_text():
    for call in (lambda: wordbase.get_word_amt(5, False), lambda: wordbase.get_word_price(None),
                 lambda: wordbase.get_word_qtypricedate(b"x")):
        with pytest.raises(TypeError):
            call()
