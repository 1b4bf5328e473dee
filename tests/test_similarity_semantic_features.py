"""Semantic tokens, domain concepts, numeric tokens, set and numeric
measures and semantic units, against the plain Python reading with
python3-jieba (and against the regular-expression fall-back where the
segmenter's tables are missing)."""
import glob
import json
import os
import shutil
import subprocess
import sys

import pytest

import similarity_semantic_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity_semantic import tender_pair

TEXTS = [
    "", " \t\n\u3000", "字", "ab cd", "AB", "Quality 质量管理 plan", "本项目质量管理团队专人负责安装调试和售后服务工作",
    "2024年工期30天，质保2年，合同金额100万元", "ÀÉÎ Straße ΣΑΣ İstanbul ＡＢＣ 质量", "售后\n服务", "１２天 ３个月",
    "序号 | 名称 | 数量\n1 | 设备 | 3", "abc\x1c\x1ddef\x85ghi\u2028jkl", "C++ 和 .NET 平台 v2.0 3.14%",
]


@pytest.mark.parametrize("text", TEXTS)
def test_features_equal_the_host_reading(vs, text):
    assert vs.tokenize_for_semantic(text) == oracle.tokenize_for_semantic(text)
    words = vs.extract_word_tokens(text)
    assert type(words) is set and words == oracle.extract_word_tokens(text)
    concepts = vs.extract_domain_concepts(text)
    assert type(concepts) is set and concepts == oracle.extract_domain_concepts(text)
    assert vs.extract_numeric_tokens(text) == oracle.extract_numeric_tokens(text)
    assert vs.semantic_text_length(text) == oracle.semantic_text_length(text)
    assert vs.is_markdown_table_block(text) == oracle.is_markdown_table_block(text)
    for line in text.splitlines() or [text]:
        assert vs.is_probable_table_line(line) == oracle.is_probable_table_line(line)


@pytest.mark.parametrize("text, concepts", [
    ("售后 服务", {"after_sales"}),
    ("售后\n服务", {"after_sales"}),
    ("质量保证期为两年", {"quality_control", "guarantee", "warranty"}),
    ("供货周期", {"equipment_supply", "delivery"}),
    ("", set()),
])
def test_concepts_ignore_whitespace_and_overlap(vs, text, concepts):
    assert vs.extract_domain_concepts(text) == concepts


def test_numbers_are_digits_and_n_grams_keep_case(vs):
    tokens = vs.tokenize_for_semantic("2024 Ab")
    assert tokens[:1] == ["ab"] and "2024" in tokens  # a year is no word, but its digits are n-grams
    assert vs.tokenize_for_semantic("x") == []
    assert vs.extract_word_tokens("") == set()


@pytest.mark.parametrize("text, tokens", [
    ("工期30天，质保2年", ["30天", "2年"]),
    ("3个月", ["3个月"]),
    ("100万元", ["100万元"]),
    ("1,000", ["1", "000"]),
    ("1.h", ["1"]),
    ("12 word", ["12 "]),
    ("12 %", ["12 %"]),
    ("30\n年", ["30\n年"]),
    ("１２天", ["１２天"]),
])
def test_numeric_tokens(vs, text, tokens):
    assert vs.extract_numeric_tokens(text) == tokens


@pytest.mark.parametrize("left, right, expected", [
    ("工期30天", "工期 30 天", 1.0),
    ("无数字", "也没有", 1.0),
    ("30天", "没有", 0.0),
    ("30天 2年", "30天 3年", 0.5),
    ("5 5 5", "5", 1.0),
    ("3.0", "3", 0.0),
    ("10%", "10％", 0.0),
])
def test_numeric_consistency(vs, left, right, expected):
    assert vs.numeric_consistency(left, right) == expected


@pytest.mark.parametrize("left, right, expected", [
    (set(), set(), 1.0), (None, set(), 1.0), (set(), {"a"}, 0.0), ({"a", "b"}, {"a", "b"}, 1.0),
    ({"a", "b"}, {"b", "c"}, 0.5), (frozenset("abc"), {"a"}, 0.5),
])
def test_set_similarity(vs, left, right, expected):
    assert vs.set_similarity(left, right) == expected


def test_measures_raise_the_host_errors(vs):
    with pytest.raises(TypeError):
        vs.set_similarity(["a"], ["a"])
    with pytest.raises(TypeError):
        vs.numeric_consistency(None, "1")
    with pytest.raises(TypeError):
        vs.extract_numeric_tokens(None)
    with pytest.raises(TypeError):
        vs.tokenize_for_semantic(3)


@pytest.mark.parametrize("line, expected", [
    ("a|b|c", True), ("   ", False), ("单价 12.5元 数量 3", True), ("项目 100", False), ("合计 100 200", False),
])
def test_table_lines(vs, line, expected):
    assert vs.is_probable_table_line(line) is expected


def test_markdown_table_blocks(vs):
    assert vs.is_markdown_table_block("a|b|c\n|d|e|") is True
    assert vs.is_markdown_table_block("a|b|c\nplain\nmore") is False


PARAGRAPH = "本项目质量管理团队专人负责安装调试和售后服务工作，确保满足招标文件要求。"


@pytest.mark.parametrize("text, minimum", [
    ("intro\n" + PARAGRAPH, 30),                                      # no marker: page 0
    ("intro\nPage 3\n" + PARAGRAPH + "\n\n" + PARAGRAPH, 30),         # blank line splits
    ("Page 1\n" + PARAGRAPH + "\n" + PARAGRAPH, 30),                  # one block
    ("Page 1\n" + PARAGRAPH + "\n单价 12.5元 数量 3 | 序号 | 型号\n", 10),  # text then table
    ("Page 1\n一二三四五六七八九\n\n一二三四五六七八九十", 5),             # 9 characters dropped (minimum 10)
    ("Page 1\n第一章 总则........12\n\n" + PARAGRAPH, 10),               # table of contents dropped
    ("Page 007 " + PARAGRAPH + "Page 2\r\n  " + PARAGRAPH + "\r\n\x0b" + PARAGRAPH, 10),
])
def test_units_equal_the_host_reading(vs, text, minimum):
    units = vs.split_semantic_units(text, minimum)
    assert units == oracle.split_semantic_units(text, minimum)
    for unit in units:
        assert list(unit) == ["page", "start", "end", "content", "unit_type", "tokens", "word_tokens", "concepts"]
        assert unit["content"] == text[unit["start"]:unit["end"]].strip()


def test_units_of_generated_documents(vs):
    for seed in range(3):
        for text in tender_pair(seed, pages=5):
            assert vs.split_semantic_units(text) == oracle.split_semantic_units(text)
            assert vs.split_semantic_units(text, 40) == oracle.split_semantic_units(text, 40)


def test_unit_minimum_is_an_int_raised_to_ten(vs):
    assert vs.split_semantic_units("Page 1\n一二三四五六七八九十", "5")[0]["content"] == "一二三四五六七八九十"
    with pytest.raises(ValueError):
        vs.split_semantic_units("x", "five")


@pytest.mark.parametrize("start, end, ranges, expected", [
    (5, 10, [(0, 10)], True), (0, 10, [(0, 10)], True), (5, 11, [(0, 10), (10, 20)], False), (1, 2, [], False),
])
def test_range_is_covered(vs, start, end, ranges, expected):
    assert vs.range_is_covered(start, end, ranges) is expected


def test_range_elements_must_be_pairs(vs):
    with pytest.raises(ValueError, match="too many values to unpack"):
        vs.range_is_covered(1, 2, [(0, 1, 2)])
    with pytest.raises(TypeError):
        vs.range_is_covered(1, 2, [3])


def test_covered_ranges_skip_missing_and_empty_entries(vs):
    matches = [{"position_file1": {"start": 1, "end": 5}}, {"position_file2": {"start": 0, "end": 1}},
               {"position_file1": None}, {"position_file1": {}}, {"position_file1": {"start": 7, "end": 9}}]
    assert vs.build_covered_ranges(matches, "position_file1") == [(1, 5), (7, 9)]
    with pytest.raises(KeyError):
        vs.build_covered_ranges([{"position_file1": {"start": 1}}], "position_file1")


# Without the segmenter's tables the regular-expression fall-back gives the
# words: the modules run from a folder that holds the libraries only.
FALLBACK_CASES = ["ab cd", "AB", "Quality 质量管理 plan", "KELVIN \u212a sign İx", PARAGRAPH]


def test_fallback_without_segmenter_tables(tmp_path):
    lib = os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib")
    for path in glob.glob(os.path.join(lib, "*.so")):
        shutil.copy(path, tmp_path)
    code = ("import json, sys, vexto_similarity as vs\n"
            "cases = json.loads(sys.argv[1])\n"
            "print(json.dumps([[vs.tokenize_for_semantic(t), sorted(vs.extract_word_tokens(t))] for t in cases]))\n")
    out = subprocess.run([sys.executable, "-c", code, json.dumps(FALLBACK_CASES)], capture_output=True, text=True,
                         check=True, env=dict(os.environ, PYTHONPATH=str(tmp_path)), cwd=tmp_path)
    got = json.loads(out.stdout.strip().splitlines()[-1])
    oracle.NO_JIEBA = True
    try:
        expected = [[oracle.tokenize_for_semantic(t), sorted(oracle.extract_word_tokens(t))] for t in FALLBACK_CASES]
    finally:
        oracle.NO_JIEBA = False
    assert got == expected
    assert got[0][0] == ["ab", "cd", "ab", "bc", "cd", "abc", "bcd", "abcd"]
    assert got[1][0] == ["ab", "AB"]
    assert got[2][1] == ["plan", "quality", "质量管理"]
