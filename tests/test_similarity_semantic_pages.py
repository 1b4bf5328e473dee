"""Page spans, the page score, page-pair recall and fragment location,
against the plain Python reading."""
import pytest

import similarity_semantic_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity_semantic import tender_pair


@pytest.mark.parametrize("text", [
    "Page 1\nabc\nPage 2\ndef",
    "intro\nPage 3\nx",
    "no marker at all",
    "",
    "page 1 Page1 Page  2 Page 12x rest",
    "Page 1\nPage 2\nbody Page 007 mid-line\nPage ١٢ arabic digits",
    "Page 99999999999999999999999 huge\nPage 1\n",
])
def test_page_spans(vs, text):
    spans = vs.split_pages_with_positions(text)
    assert spans == oracle.split_pages_with_positions(text)
    for s in spans:
        assert list(s) == ["page", "start", "end", "content"] and s["content"] == text[s["start"]:s["end"]]


def test_page_span_offsets(vs):
    assert vs.split_pages_with_positions("Page 1\nabc\nPage 2\ndef") == [
        {"page": 1, "start": 6, "end": 11, "content": "\nabc\n"},
        {"page": 2, "start": 17, "end": 21, "content": "\ndef"}]
    assert vs.split_pages_with_positions("intro\nPage 3\nx") == [{"page": 3, "start": 12, "end": 14, "content": "\nx"}]
    assert vs.split_pages_with_positions("") == [{"page": 0, "start": 0, "end": 0, "content": ""}]


@pytest.mark.parametrize("content1, content2, lcs", [
    ("abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", 11),  # exactly 0.5: seeds and one word
    ("本项目质量管理团队专人负责工期30天", "本项目 质量 管理团队专人负责 工期 30 天", 11),
    ("短", "短", 11),
    ("质保2年 交付30天", "无数字的质保说明文字内容", 5),
    ("", "abc", 11),
])
def test_page_score(vs, content1, content2, lcs):
    p1, p2 = {"content": content1}, {"content": content2}
    assert vs.page_similarity_score(p1, p2, lcs) == oracle.page_similarity_score(p1, p2, lcs)
    assert vs.page_similarity_score(p1, p2) == oracle.page_similarity_score(p1, p2)


def test_identical_pages_without_concepts_or_numbers_score_one_half(vs):
    page = {"content": "abcdefghijklmnopqrstuvwxyz"}
    assert vs.page_similarity_score(page, page) == 0.5
    with pytest.raises(KeyError):
        vs.page_similarity_score({}, page)


@pytest.mark.parametrize("seed, threshold, top_k, lcs", [
    (0, 0.35, 3, 11), (1, 0.0, 2, 11), (2, 0.2, 5, 15), (3, 0.35, 0, 11), (4, 0.3, -1, 11), (5, 0.3, None, 8),
])
def test_recall_of_generated_documents(vs, seed, threshold, top_k, lcs):
    t1, t2 = tender_pair(seed, pages=7)
    ours = vs.find_similar_page_pairs(t1, t2, threshold, top_k, lcs)
    assert ours == oracle.find_similar_page_pairs(t1, t2, threshold, top_k, lcs)
    for c in ours:
        assert list(c) == ["page_file1", "page_file2", "page_score", "page1", "page2"]


def test_recall_ties_blank_pages_and_repeated_numbers(vs):
    same = "相同页面内容质量管理团队专人负责安装调试工作"
    text1 = "Page 2\n%s\nPage 1\n%s\nPage 2\n%s\nPage 3\n \u3000\n" % (same, same, same)
    text2 = "Page 5\n%s\nPage 4\n%s\nPage 6\n\nPage 7\n%s" % (same, same, same)
    ours = vs.find_similar_page_pairs(text1, text2, 0.0, 2)
    assert ours == oracle.find_similar_page_pairs(text1, text2, 0.0, 2)
    assert [(c["page_file1"], c["page_file2"]) for c in ours] == [(1, 4), (1, 5), (2, 4), (2, 4), (2, 5), (2, 5)]
    assert ours[0]["page1"] is ours[1]["page1"]


@pytest.mark.parametrize("content, snippet, expected", [
    ("0123456789abcdefghij", "56789abcde", (105, 115, "56789abcde")),
    ("0123456789", "  345 \n", (103, 106, "345")),
    ("abab", "ab", (100, 102, "ab")),
    ("a b c ... abc", "abc", (110, 113, "abc")),
    ("ab c", "abc", (100, 104, "ab c")),
    ("abc", "a b c", (100, 103, "abc")),
    ("abc", "", None), ("abc", "  \n", None), ("abc", None, None), ("abc", "xyz", None), ("a，b", "a,b", None),
    ("abc", [], None), ("abc", {}, None), ("abc", 0, None), ("abc", False, None),
    ("A\u3000B\nC", "ABC", (100, 105, "A\u3000B\nC")),
])
def test_fragment_location(vs, content, snippet, expected):
    page = {"page": 1, "start": 100, "end": 100 + len(content), "content": content}
    assert vs.find_text_span_in_page(page, snippet) == expected
    if isinstance(snippet, str):
        assert vs.find_text_span_in_page(page, snippet) == oracle.find_text_span_in_page(page, snippet)


def test_fragment_of_another_kind_fails(vs):
    page = {"start": 0, "content": "abc"}
    for snippet in ([1], 5, True):
        with pytest.raises(AttributeError):
            vs.find_text_span_in_page(page, snippet)
    with pytest.raises(KeyError):
        vs.find_text_span_in_page({"content": "abc"}, "b")
