"""HTML to markdown and text: every conversion against the host's packages
on the shared fixtures, the markdown converter on its documented
conversions, and attribute stripping on host trees."""
import pytest
from bs4 import BeautifulSoup

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import FIXTURES, Reference

REF = Reference(wordbase.md)

CONVERSIONS = ["html2md", "html2text0", "html2markdown0", "html2markdown", "html2markdown2"]


@pytest.mark.parametrize("name", sorted(FIXTURES))
@pytest.mark.parametrize("function", CONVERSIONS)
def test_conversion_equals_the_host_packages(function, name):
    html = FIXTURES[name]
    assert getattr(wordbase, function)(html) == getattr(REF, function)(html)


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_markdownclean_equals_the_restatement(name):
    markdown = REF.html2markdown0(FIXTURES[name]) + "\n\n|\n\n x_y \n\n\n"
    assert wordbase.markdownclean(markdown) == REF.markdownclean(markdown)


def test_html2md_takes_any_value_and_a_parsed_element():
    soup = BeautifulSoup(FIXTURES["nested"], "lxml")
    assert wordbase.html2md(soup.table) == REF.html2md(soup.table)
    assert wordbase.html2md(12) == "12"


@pytest.mark.parametrize("value", [None, 5, b"a\n\n|\n\nb"], ids=repr)
@pytest.mark.parametrize("function", ["html2markdown0", "html2markdown", "html2markdown2", "markdownclean"])
def test_values_that_are_not_text_fare_as_in_the_host(function, value):
    def outcome(f):
        try:
            return "result", f(value)
        except Exception as e:  # the host's own exception, never the binding's
            return type(e), str(e)
    assert outcome(getattr(wordbase, function)) == outcome(getattr(REF, function))


def test_rotate_returns_its_argument():
    value = object()
    assert wordbase.rotate(value) is value
    assert wordbase.rotate("x") == "x"


# The converter's default conversions, as its documentation gives them.
MARKDOWNIFY_GOLDEN = [
    ("*hey*dude*", r"\*hey\*dude\*"),
    ("_hey_dude_", r"\_hey\_dude\_"),
    ("&amp;", r"\&"),
    ("&raquo;", "\xbb"),
    ("&amp;amp;", r"\&amp;"),
    ("<foo>", ""),
    ("# foo", r"\# foo"),
    ("&gt; foo", r"\> foo"),
    ("~~foo~~", r"\~\~foo\~\~"),
    ("foo\n===\n", "foo\n\\=\\=\\=\n"),
    ("---\n", "\\-\\-\\-\n"),
    ("+ x\n+ y\n", "\\+ x\n\\+ y\n"),
    ("`x`", r"\`x\`"),
    ("[text](link)", r"\[text](link)"),
    ("1. x", r"1\. x"),
    ("not a number. x", "not a number. x"),
    ("1) x", r"1\) x"),
    ("|not table|", r"\|not table\|"),
    ("\\*", r"\\\*"),
    ('<a href="https://google.com">Google</a>', "[Google](https://google.com)"),
    ('<a href="https://google.com">https://google.com</a>', "<https://google.com>"),
    ('<a href="https://c.org/Get_Involved">https://c.org/Get_Involved</a>', "<https://c.org/Get_Involved>"),
    ('foo<a href="http://google.com"> Google</a> bar', "foo [Google](http://google.com) bar"),
    ('foo <a href="http://google.com"></a> bar', "foo  bar"),
    ('<a href="http://google.com" title="The &quot;Goog&quot;">Google</a>',
     r'[Google](http://google.com "The \"Goog\"")'),
    ('<a>no href</a>', "no href"),
    ("<b>Hello</b>", "**Hello**"),
    ("foo<b> Hello</b> bar", "foo **Hello** bar"),
    ("foo <b></b> bar", "foo  bar"),
    ("foo <em>Hello </em>bar", "foo *Hello* bar"),
    ("<del>x</del><s>y</s>", "~~x~~~~y~~"),
    ("<blockquote>Hello</blockquote>", "\n> Hello\n\n"),
    ("<blockquote><p>Hello</p><p>Hello again</p></blockquote>", "\n> Hello\n> \n> Hello again\n\n"),
    ("<blockquote>And she was like <blockquote>Hello</blockquote></blockquote>",
     "\n> And she was like \n> > Hello\n\n"),
    ("a<br />b<br />c", "a  \nb  \nc"),
    ("TEXT<figure><figcaption>Caption</figcaption><span>SPAN</span></figure>", "TEXT\n\nCaption\n\nSPAN"),
    ("<code>*this_should_not_escape*</code>", "`*this_should_not_escape*`"),
    ("<code>this  should\t\tnormalize</code>", "`this should normalize`"),
    ("<code>foo<b>bar</b>baz</code>", "`foobarbaz`"),
    ("<samp>foo <del>bar</del> baz</samp>", "`foo bar baz`"),
    ("Hello</div> World", "Hello World"),
    ("<h3>\n\nHello</h3>", "### Hello\n\n"),
    ("<h5>\n\nHello   \n\n</h5>", "##### Hello\n\n"),
    ("<h1>Hello</h1>", "Hello\n=====\n\n"),
    ("<h2>Hello</h2>", "Hello\n-----\n\n"),
    ("<h6>Hello</h6>", "###### Hello\n\n"),
    ("<h1>A <p>P</p> C </h1>", "A P C\n=====\n\n"),
    ("<h3>A <strong>B</strong> <br>C</h3>", "### A **B** C\n\n"),
    ("<hr>", "\n\n---\n\n"),
    ('<img src="/path/to/img.jpg" alt="Alt text" title="Optional title" />',
     '![Alt text](/path/to/img.jpg "Optional title")'),
    ('<h3>A <img src="/i.jpg" alt="Alt"> B</h3>', "### A Alt B\n\n"),
    ("<p>hello</p>", "hello\n\n"),
    ("<p></p>", ""),
    ("<pre>test\n    foo\nbar</pre>", "\n```\ntest\n    foo\nbar\n```\n"),
    ("<pre><code>a_b *c*</code></pre>", "\n```\na_b *c*\n```\n"),
    ("<pre></pre>", ""),
    ("foo<script>var x = 1;</script>bar", "foobar"),
    ("foo<style>p{}</style>bar", "foobar"),
    ("foo<sub>sub</sub> bar", "foosub bar"),
    ("<ol><li>a</li><li>b</li></ol>", "1. a\n2. b\n"),
    ('<ol start="3"><li>a</li><li>b</li></ol>', "3. a\n4. b\n"),
    ('<ol start="foo"><li>a</li><li>b</li></ol>', "1. a\n2. b\n"),
    ("<ul><li>a</li><li>b</li></ul>", "* a\n* b\n"),
    ("<ul>\n <li>\n   a\n </li>\n <li> b </li>\n <li>   c\n </li>\n</ul>", "* a\n* b\n* c\n"),
    ("<p>foo</p><ul><li>a</li><li>b</li></ul><p>bar</p>", "foo\n\n* a\n* b\n\nbar\n\n"),
    ("<ul><li>1<ul><li>a<ul><li>I</li></ul></li><li>b</li></ul></li><li>2</li></ul>",
     "* 1\n\t+ a\n\t\t- I\n\t+ b\n* 2\n"),
    ("<ul><li><p>first para</p><p>second</p></li></ul>", "* first para\n\nsecond\n"),
    ("<table><tr><th>H1</th><th>H2</th></tr><tr><td>a</td><td>b</td></tr></table>",
     "\n\n| H1 | H2 |\n| --- | --- |\n| a | b |\n\n"),
    ("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
     "\n\n| a | b |\n| --- | --- |\n| c | d |\n\n"),
    ("<table><thead><tr><td>A</td></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
     "\n\n| A |\n| --- |\n| 1 |\n\n"),
    ("<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table>", "\n\n| 1 | 2 |\n| --- | --- |\n\n"),
    ('<table><tr><th colspan="2">Wide</th></tr><tr><td>a</td><td>b</td></tr></table>',
     "\n\n| Wide | |\n| --- | --- |\n| a | b |\n\n"),
    ("<table><caption>Cap</caption><tr><td>x</td></tr></table>", "\n\nCap\n| x |\n\n"),
    ("<table><tr><td>line<br>two</td></tr></table>", "\n\n| linetwo |\n| --- |\n\n"),
    ("<!-- note -->visible<!DOCTYPE html>", "visible"),
]


@pytest.mark.parametrize("html, markdown", MARKDOWNIFY_GOLDEN)
def test_markdown_converter_documented_conversions(html, markdown):
    assert wordbase.md(html) == markdown


@pytest.mark.parametrize("html", ["<h2222222222>x</h2222222222>", "<h22222222222222222222>x</h22222222222222222222>"])
def test_heading_levels_past_any_string_fail_as_the_hosts_repetition(html):
    # The level's digits overflowed an int and were taken for some other level.
    with pytest.raises(MemoryError):
        wordbase.md(html)
    assert wordbase.md("<h7>x</h7>") == "####### x\n\n"


@pytest.mark.parametrize("html, expected", [
    ("<b>b</b> *c", "b *c"),
    ("a - [x] ~y~ 1. #z *w* __u__", "a - [x] ~y~ 1. #z *w* \\_\\_u\\_\\_"),
    ("<h1>Hello</h1>", "Hello\n=====\n\n"),
])
def test_html2markdown2_undoes_the_converter_escapes(html, expected):
    assert wordbase.html2markdown2(html) == expected


def test_remove_attrs_on_host_trees():
    html = ('<table border="1"><tr class="r"><td class="c" colspan="2" style="s" rowspan="3">x</td></tr>'
            '</table>')
    soup = BeautifulSoup(html, "lxml")
    table = soup.table
    assert wordbase.remove_attrs(table) is table
    assert table.attrs == {"border": "1"}
    assert table.td.attrs == {"colspan": "2", "rowspan": "3"} and list(table.td.attrs) == ["colspan", "rowspan"]
    assert table.tr.attrs == {}
    bare = BeautifulSoup(html, "lxml")
    wordbase.remove_attrs(bare.table, [])
    assert bare.td.attrs == {} and bare.table.attrs == {"border": "1"}
    whole = BeautifulSoup(html, "html.parser")
    assert str(wordbase.remove_attrs(whole, ("border",))) == str(REF.remove_attrs(
        BeautifulSoup(html, "html.parser"), ("border",)))


def test_remove_attrs_default_whitelist():
    soup = BeautifulSoup('<table><tr><td colspan="2" rowspan="1" id="x">a</td></tr></table>', "lxml")
    wordbase.remove_attrs(soup.table)
    wordbase.remove_attrs(soup.table)
    assert list(soup.td.attrs) == ["colspan", "rowspan"]


ALL_FUNCTIONS = ["remove_attrs", "id2short", "is_number", "html2md", "rotate", "html2text0", "html2markdown0",
                 "html2markdown", "html2markdown2", "html2markdown2page", "htmlclean2", "htmlclean", "markdownclean",
                 "downloadurl", "dealtable2list", "dealtableinner", "dealtable", "dealtable2expand",
                 "dealtable2overturn", "gpt", "find_fail", "bsamejson", "get_days_between_words",
                 "get_days_between_dates", "get_word_date", "get_word_qtypricedate", "get_word_price", "get_word_amt",
                 "count_chars", "chinese_to_arabic", "arabice_to_chinese"]


def test_every_function_bound_in_the_published_order():
    names = [n for n in vars(wordbase) if n in ALL_FUNCTIONS]
    assert names == ALL_FUNCTIONS
    order = list(vars(wordbase))
    assert order.index("remove_attrs") < order.index("digits") < order.index("id2short")
    assert order.index("html2markdown") < order.index("md") < order.index("html2markdown2")
    import html2text
    import pandas
    assert wordbase.html2text is html2text and wordbase.pd is pandas
