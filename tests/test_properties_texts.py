"""Text functions fed what documents and users hand over: empty, huge and
mixed-script texts, control characters, lone surrogates and wrong types
end with a value or a documented host exception."""
from hypothesis import given, strategies as st

import vexto_page as page
import vexto_line
import myapprox  # noqa: F401  (installed by vexto_page)
import mydate
import wordbase

from property_outcomes import FAMILY, TEXTS, WRONG_TYPES, ends_as_documented

ONE_TEXT = [
    wordbase.chinese_to_arabic, wordbase.arabice_to_chinese, wordbase.get_word_qtypricedate,
    wordbase.get_word_price, wordbase.count_chars, wordbase.is_number, wordbase.get_days_between_words,
    wordbase.get_days_between_dates, wordbase.markdownclean, wordbase.rotate, wordbase.cn2an.cn2an,
    wordbase.cn2an.an2cn, wordbase.cn2an.transform, mydate.getdate,
    page.parse_ranges, page.parse_ranges2, page.merge_page_ranges,
    vexto_line.preprocess_text, vexto_line.jieba_cut,
]
MARKUP = [wordbase.htmlclean, wordbase.htmlclean2, wordbase.dealtable2list, wordbase.dealtable,
          wordbase.dealtableinner, wordbase.dealtable2expand, wordbase.md, wordbase.html2markdown2page]
TWO_TEXTS = [page.intersect_page_ranges, vexto_line.is_approximately_contained, wordbase.get_word_amt,
             vexto_line.calculate_match_score]


def name(f):
    return getattr(f, "__qualname__", None) or getattr(f, "__name__", repr(f))


@FAMILY
@given(st.sampled_from(ONE_TEXT + MARKUP), st.one_of(TEXTS, WRONG_TYPES))
def test_one_text_functions(function, value):
    ends_as_documented(function, value)


@FAMILY
@given(st.sampled_from(TWO_TEXTS), st.one_of(TEXTS, WRONG_TYPES), st.one_of(TEXTS, WRONG_TYPES))
def test_two_text_functions(function, first, second):
    ends_as_documented(function, first, second)


@FAMILY
@given(st.one_of(TEXTS, WRONG_TYPES))
def test_word_date(value):
    ends_as_documented(wordbase.get_word_date, value)


@FAMILY
@given(st.one_of(TEXTS, WRONG_TYPES, st.integers(1, 3000).map(lambda n: "<div>" * n + "x")))
def test_markdown_conversion(value):
    ends_as_documented(wordbase.html2markdown2, value)
