"""Paged HTML conversion and clean-up against the host's packages."""
import pytest

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import FIXTURES, Reference

REF = Reference(wordbase.md)
GOOD = sorted(name for name in FIXTURES if name != "bad_page")


@pytest.mark.parametrize("name", GOOD)
@pytest.mark.parametrize("function", ["html2markdown2page", "htmlclean2", "htmlclean"])
def test_clean_up_equals_the_host_packages(function, name):
    html = FIXTURES[name]
    assert getattr(wordbase, function)(html) == getattr(REF, function)(html)


def test_page_markers_in_order():
    out = wordbase.html2markdown2page(FIXTURES["pages"])
    assert out.index("Page:26") < out.index("first page") < out.index("Page:16") < out.index("second")
    assert out.endswith("no page")


@pytest.mark.parametrize("value, number", [("1a", 26), ("0x10", 16), (" -2 ", -2), ("1_0", 16)])
def test_page_numbers_read_as_the_host_reads_hexadecimal(value, number):
    out = wordbase.html2markdown2page('<div data-page-no="%s"><p>x</p></div>' % value)
    assert out == REF.html2markdown2page('<div data-page-no="%s"><p>x</p></div>' % value)
    assert ("Page:%d" % number) in out


def test_a_page_number_that_is_not_hexadecimal_fails():
    with pytest.raises(ValueError, match="invalid literal for int"):
        wordbase.html2markdown2page(FIXTURES["bad_page"])


@pytest.mark.parametrize("style, hidden", [
    ("display:none", True), ("DISPLAY : NONE", True), ("color:red;display: none", True),
    ("display:block", False), ("", False), (None, False)])
def test_hidden_elements_become_one_space(style, hidden):
    attr = "" if style is None else ' style="%s"' % style
    html = "<p>left<span%s>gone</span>right</p>" % attr
    out = wordbase.htmlclean2(html)
    assert ("left right" in out) == hidden and ("gone" in out) != hidden


def test_scripts_go_only_in_htmlclean():
    html = FIXTURES["scripts"]
    assert "var x" not in wordbase.htmlclean(html)
    assert "var x" in wordbase.htmlclean2(html) and "var x" in REF.htmlclean2(html)


def test_flattened_cells_hold_no_space_and_nested_tables_stay():
    out = wordbase.htmlclean2(FIXTURES["nested"])
    assert out.count("<table>") == 2
    out = wordbase.htmlclean2("<table><tr><td>a *b* c\n d</td></tr></table>")
    assert "<td>abcd</td>" in out
