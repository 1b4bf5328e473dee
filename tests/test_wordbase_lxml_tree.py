"""The native document tree of the table functions and htmlclean against
Beautiful Soup with its "lxml" parser: random broken mark-up (unclosed and
misnested tags, stray end tags, entities, attribute quoting, list-valued
attributes, void elements, whitespace runs, comments, doctypes, CDATA,
script and pre text) must come out as the host's packages make it, and the
texts only the host can tell must still come out as the host makes them."""
import contextlib
import io
import logging
import random

import pytest

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import Reference

REF = Reference(wordbase.md)
FUNCTIONS = ["dealtable2list", "dealtableinner", "dealtable", "htmlclean"]

PIECES = [
    "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "</th>", "<thead>", "<tbody>", "</tbody>",
    "<tfoot>", "<caption>c</caption>", "<col width=3>", "<p>", "</p>", "<div>", "</div>", "</div></div>",
    "<span class=' a  b\tc '>", "</span>", "<br>", "<br/>", "</br>", "<br />", "<hr>", "<wbr>", "<embed>",
    "<img src=x alt=\"q'\">", "<input value='a&b'>", "<a href='x\"y' rel=\"nofollow  me\">", "</a>",
    "<a title=\"both ' and &quot;\">", "<pre>", "</pre>", "<textarea>", "</textarea>",
    "<script>if (a<b && c>d) x='</p>';</script>", "<style>p>q{}</style>", "<template>t</template>",
    "<!-- c -->", "<!---->", "<!--   -->", "<!-- x", "<!DOCTYPE html>",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">",
    "<![CDATA[x<y]]>", "&amp;", "&nbsp;", "&#x27;", "&#39;", "&unknown;", "& ", "&lt;", "&gt;", "&copy", "<", ">",
    "\"", "'", " ", "  ", "\n", "\r\n", "\t", "\x0c", "\x0b", "\x01", "\u3000", "\xa0", "中文", "值：", "1,200",
    "3.5", "text", "<TD COLSPAN=2>", "<td colspan=\"2;\">", "<td rowspan=3x>", "<td nowrap>", "<td class=\"\">",
    "<td headers=' h1 h2 '>", "<td style='display:none'>", "<p style=\"DISPLAY: none\">h</p>",
    "<div style=\"display :None\"><img src=i>x</div>", "<li>", "<ul>", "</ul>", "<ol>", "<b>", "</b>", "<i>",
    "</i>", "<u>", "</u>", "<html>", "</html>", "<body>", "</body>", "<head>", "<title>t</title>", "<h1>",
    "</h1>", "<font color=red>", "</font>", "<table border=1 class='x y'>", "<o:p>", "</o:p>", "<x-y z=1>",
    "<select><option>1</select>", "<noscript>n</noscript>", "<iframe>i</iframe>", "<p id=a id=b>",
    "<form accept-charset=' u  v '>", "</td></tr>", "<tr><td>", "<svg><path d='x'/></svg>",
    "<td title=\"a&amp;b &lt;c&gt;\nd\">", "<td colspan=2 colspan=3>", "<BR>", "<P/>", "<h7>", "<1abc>", "</ p>",
    "&nbsp", "&#x;", "&#12345678;", "<td data-x=a<b>", "<span\nclass=k>", "<b>x<i>y</b>z</i>", "<table><td>t</table>",
]


def _broken_document(seed):
    rng = random.Random(seed)
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 60)))


def _outcome(func, html):
    """Result (or failure) and printed lines of one call, log records off."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
        try:
            result = func(html)
        except Exception as e:  # the host's failure must be ours too
            result = (type(e).__name__, str(e))
    return result, out.getvalue()


@pytest.fixture
def quiet_logs():
    loggers = [logging.getLogger("wordbase"), logging.getLogger("wordbase_reference")]
    for logger in loggers:
        logger.disabled = True
    yield
    for logger in loggers:
        logger.disabled = False


@pytest.mark.parametrize("batch", range(6))
def test_broken_markup_reads_as_the_host_reads_it(batch, quiet_logs):
    for seed in range(batch * 40, batch * 40 + 40):
        html = _broken_document(seed)
        for name in FUNCTIONS:
            assert _outcome(getattr(wordbase, name), html) == _outcome(getattr(REF, name), html), (name, html)


# Texts whose tree or output only the host can tell, and the edges of the
# native parse: each must give what the host gives.
HOST_EDGES = {
    "empty": "",
    "blank": " \n ",
    "bom": "\ufeff<table><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "xml_declaration": "<?xml version='1.0'?><table><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "instruction": "<p>x<?php echo 1; ?></p><table><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "meta_charset": "<meta charset='gbk'><table><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "meta_content": "<meta http-equiv='Content-Type' content='text/html; charset=gbk'><p>x</p>",
    "nul": "<p>a\x00b</p><table><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "surrogate": "<p>\ud800</p>",
    "address": "http://a.b/c",
    "file_name": "notes.html",
    "path": "a/b",
    "deep": "<table><tr><td>" + "<div>" * 300 + "x</td><td>b</td><td>c</td></tr></table>",
    "strict_doctype": "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><body> <p>x</p> </body></html>",
    "char_references": "<p>&#0;&#x110000;&#xD800;&#128;</p>",
    "namespaced": "<p xml:lang=en>x</p><a:b c:d=1>y</a:b>",
}


@pytest.mark.parametrize("name", sorted(HOST_EDGES))
def test_texts_at_the_edges_of_the_native_tree(name, quiet_logs):
    html = HOST_EDGES[name]
    for func in FUNCTIONS:
        assert _outcome(getattr(wordbase, func), html) == _outcome(getattr(REF, func), html), func
