"""The table functions against the host's packages: results, log records
and printed lines on the shared fixtures, the mended split and group rules."""
import logging
import sys

import pytest

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import FIXTURES, Reference, log_messages, reference_logger

REF = Reference(wordbase.md)
NAMES = sorted(FIXTURES)


def _masked(messages):
    import re
    return [re.sub(r"^(error expand:|error overturn:|行号:)\d+", r"\1N", m) for m in messages]


def _run_logged(caplog, ours, theirs):
    caplog.clear()
    with caplog.at_level(logging.INFO):
        got = ours()
    mine = [r for r in caplog.records if r.name == "wordbase"]
    caplog.clear()
    with caplog.at_level(logging.INFO):
        want = theirs()
    ref = [r for r in caplog.records if r.name == reference_logger.name]
    assert got == want
    assert _masked(log_messages(mine)) == _masked(log_messages(ref))
    return got, mine


@pytest.mark.parametrize("name", NAMES)
def test_dealtableinner(name):
    assert wordbase.dealtableinner(FIXTURES[name]) == REF.dealtableinner(FIXTURES[name])


@pytest.mark.parametrize("name", NAMES)
def test_dealtable(name, caplog):
    html = FIXTURES[name]
    _run_logged(caplog, lambda: wordbase.dealtable(html), lambda: REF.dealtable(html))


@pytest.mark.parametrize("name", NAMES)
def test_dealtable2expand(name, caplog):
    html = FIXTURES[name]
    _run_logged(caplog, lambda: wordbase.dealtable2expand(html), lambda: REF.dealtable2expand(html))


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("keysre, ball, key2", [
    ("名称|序号|投标人|报价", False, ""), ("[a-z]", False, ""), ("x", True, ""), ("zzz", False, "key"),
    ("(", False, ""), ("[0-9]", False, "td")])
def test_dealtable2overturn(name, keysre, ball, key2, caplog):
    html = FIXTURES[name]
    _run_logged(caplog, lambda: wordbase.dealtable2overturn(html, keysre, ball, key2),
                lambda: REF.dealtable2overturn(html, keysre, ball, key2))


@pytest.mark.parametrize("name", NAMES)
def test_dealtable2list(name, capsys):
    html = FIXTURES[name]
    sys.setrecursionlimit(1000)
    got = wordbase.dealtable2list(html)
    assert sys.getrecursionlimit() == 30000
    ours = capsys.readouterr()
    want = REF.dealtable2list(html)
    theirs = capsys.readouterr()
    assert got == want
    assert ours.out == theirs.out
    assert [l for l in ours.err.splitlines() if not l.startswith(" ")][-1:] == \
        [l for l in theirs.err.splitlines() if not l.startswith(" ")][-1:]


def test_title_rows_open_tables_of_their_own(caplog):
    out = wordbase.dealtable(FIXTURES["title_row"])
    assert out == ("<table><tr><td>Title</td></tr><tr><td>a</td><td>b</td></tr></table>\n"
                   "<table><tr><td>Second</td></tr><tr><td>c</td><td>d</td></tr></table>\n")


def test_overturn_writes_each_heading_row_once():
    rows = "".join("<tr><td>r%d</td><td>v%d</td></tr>" % (i, i) for i in range(4))
    table = "<table>" + rows.replace("<td>r2</td>", "<td>a</td>").replace("<td>v2</td>", "<td>b</td>") + "</table>"
    r, out = wordbase.dealtable2overturn(table, "[ab]", False, "")
    assert r is True
    head, rest = out.split("\n<table")
    assert head.count("<tr>") == 2 and "r0" in head and "r1" in head
    assert "r0" not in rest and "r1" not in rest and "a" in rest and "r3" in rest


def test_cell_list_texts():
    out = wordbase.dealtable2list("<table><tr><td>A</td><td>B</td><td>C</td></tr>"
                                  "<tr><td>1</td><td>2</td><td>3</td></tr></table>")
    spans = [line.strip() for line in out.splitlines() if line.strip().startswith("列")]
    assert spans == ["列0,行0 A A", "列0,行1 A 1", "列1,行0 B B", "列1,行1 B 2", "列2,行0 C C", "列2,行1 C 3"]


@pytest.mark.parametrize("rows, listed", [(49, True), (50, False)])
def test_cell_list_row_limit(rows, listed):
    body = "".join("<tr><td>a%d</td><td>b</td><td>c</td></tr>" % i for i in range(rows))
    out = wordbase.dealtable2list("<table>" + body + "</table>")
    assert ("<table>" not in out) == listed


@pytest.mark.parametrize("heading, listed", [("一二三四五六七", True), ("a" * 20, True), ("a" * 21, False),
                                             ("一" * 21, False)])
def test_cell_list_heading_length_counts_characters(heading, listed):
    html = "<table><tr><td>%s</td><td>B</td><td>C</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>" % heading
    out = wordbase.dealtable2list(html)
    assert ("<table>" not in out) == listed
    assert out == REF.dealtable2list(html)


# Tables the reader finds but reads as no frame: the first frame is asked
# for and missing, so the table is left out and the failure logged.
NO_FRAME = {
    "caption_only": "<table><caption>Title</caption></table><table><tr><td>a</td><td>1</td></tr></table>",
    "flattened_markup": "<table><tr><td>a &lt;b&gt; c</td><td><table><tr><td>x</td><td>y</td></tr></table></td>"
                        "</tr></table>",
}


@pytest.mark.parametrize("name", sorted(NO_FRAME))
def test_dealtable_leaves_out_tables_read_as_no_frame(name, caplog):
    got, records = _run_logged(caplog, lambda: wordbase.dealtable(NO_FRAME[name]),
                               lambda: REF.dealtable(NO_FRAME[name]))
    assert any(r.getMessage() == "<class 'IndexError'>" for r in records)


NOT_TEXT = [None, 5, 2.5, b"<table><tr><td>a</td><td>b</td></tr></table>"]


@pytest.mark.parametrize("value", NOT_TEXT, ids=repr)
def test_expand_and_overturn_log_what_is_not_text_and_return_it(value, caplog):
    got, records = _run_logged(caplog, lambda: wordbase.dealtable2expand(value),
                               lambda: REF.dealtable2expand(value))
    assert got is value and records
    got, records = _run_logged(caplog, lambda: wordbase.dealtable2overturn(value, "x", False, ""),
                               lambda: REF.dealtable2overturn(value, "x", False, ""))
    assert got == (False, value) and got[1] is value and records


@pytest.mark.parametrize("value", [b"<p>x</p>", "<p>x</p>".encode("utf-16"),
                                   b"<table><tr><td>A</td><td>B</td><td>C</td></tr></table>"], ids=repr)
def test_dealtable2list_parses_bytes(value, capsys):
    got = wordbase.dealtable2list(value)
    ours = capsys.readouterr()
    assert got == REF.dealtable2list(value)
    assert ours.out == capsys.readouterr().out


# Texts the host handles character by character: lone surrogates (in cells,
# attributes and between tables) and byte-order marks, which the reader
# drops from the first text of a table's first read row only, with a pair of
# quotes after the mark, and fails on when that quote is not closed.
_ROW2 = "<tr><td>4.5</td><td>5</td><td>6</td></tr>"
HOST_TEXTS = {
    "surrogate_cell": "<table><tr><td>a\udfffb</td><td>c</td><td>d</td></tr><tr><td>1</td><td>2</td><td>3</td></tr>"
                      "</table>",
    "surrogate_attribute": "<table class='\ud800'><tr><td>名称</td><td>序号</td></tr><tr><td>1</td><td>2</td></tr></table>",
    "surrogate_between": "x\udc00y<table><tr><td>p</td><td>q</td></tr></table>\udbff<table><tr><td>\udfff</td>"
                         "<td>r</td></tr></table>",
    "bom_first_cell": "<table><tr><td>\ufeff1</td><td>2</td><td>3</td></tr>" + _ROW2 + "</table>",
    "bom_quoted": "<table><tr><td>\ufeff\"ab\"cd</td><td>2</td><td>3</td></tr>" + _ROW2 + "</table>",
    "bom_quote_open": "<table><tr><td>\ufeff\"ab</td><td>2</td><td>3</td></tr>" + _ROW2 + "</table>",
    "bom_alone": "<table><tr><td>\ufeff</td><td>2</td><td>3</td></tr>" + _ROW2 + "</table>",
    "bom_heading_row": "<table><tr><th>\ufeffA</th><th>B</th><th>C</th></tr><tr><td>\ufeff1</td><td>2</td>"
                       "<td>3</td></tr></table>",
    "bom_second_cell": "<table><tr><td>1</td><td>\ufeff2</td><td>3</td></tr>" + _ROW2 + "</table>",
    "bom_second_row": "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>\ufeff1</td><td>2</td><td>3</td></tr>"
                      "</table>",
    "bom_after_short_row": "<table><tr><td></td></tr><tr><td>\ufeff1</td><td>2</td><td>3</td></tr></table>",
    "bom_one_column": "<table><tr><td>\ufeff</td></tr><tr><td></td></tr><tr><td>x</td></tr><tr><td>y</td></tr></table>",
    "bom_one_column_after_blank": "<table><tr><td></td></tr><tr><td>\ufeffx</td></tr></table>",
    "bom_nested": "<table><tr><td>\ufeffo</td><td><table><tr><td>\ufeffa</td><td>b</td><td>c</td></tr></table></td>"
                  "<td>z</td></tr></table>",
    "bom_thousands": "<table><tr><td>\ufeff1,200</td><td>2</td><td>3</td></tr><tr><td>7</td><td>5</td><td>6</td></tr>"
                     "</table>",
}
HOST_TEXT_NAMES = sorted(HOST_TEXTS)


@pytest.mark.parametrize("name", HOST_TEXT_NAMES)
def test_tables_read_lone_surrogates_and_marks_as_the_host(name, caplog):
    html = HOST_TEXTS[name]
    _run_logged(caplog, lambda: wordbase.dealtable2expand(html), lambda: REF.dealtable2expand(html))
    for keysre, ball, key2 in [("x", True, ""), ("名称|序号|[0-9]", False, ""), ("zzz", False, "<td>")]:
        _run_logged(caplog, lambda: wordbase.dealtable2overturn(html, keysre, ball, key2),
                    lambda: REF.dealtable2overturn(html, keysre, ball, key2))
    # The parser refuses a surrogate, and its failure reaches the caller.
    _run_logged(caplog, lambda: _outcome(wordbase.dealtable, html), lambda: _outcome(REF.dealtable, html))


def _outcome(function, *args):
    try:
        return function(*args)
    except Exception as e:
        return type(e), str(e)


@pytest.mark.parametrize("name", [n for n in HOST_TEXT_NAMES if n.startswith("bom")])
def test_cell_lists_drop_the_mark_as_the_host(name, capsys):
    html = HOST_TEXTS[name]
    got = wordbase.dealtable2list(html)
    ours = capsys.readouterr()
    assert got == REF.dealtable2list(html)
    theirs = capsys.readouterr()
    assert ours.out == theirs.out
    assert [l for l in ours.err.splitlines() if not l.startswith(" ")][-1:] == \
        [l for l in theirs.err.splitlines() if not l.startswith(" ")][-1:]


def test_cell_list_of_a_marked_first_cell():
    out = wordbase.dealtable2list(HOST_TEXTS["bom_first_cell"])
    spans = [line.strip() for line in out.splitlines() if line.strip().startswith("列0")]
    assert spans == ["列0,行0 1.0 1.0", "列0,行1 1.0 4.5"]


@pytest.mark.parametrize("key2", [5, None, b"td", ["td"]], ids=repr)
def test_overturn_logs_the_traceback_of_a_key_that_is_not_text(key2, caplog):
    html = FIXTURES["keywords"]
    got, records = _run_logged(caplog, lambda: wordbase.dealtable2overturn(html, "x", False, key2),
                               lambda: REF.dealtable2overturn(html, "x", False, key2))
    assert got == (False, html)
    assert log_messages(records)[-1] == "<traceback object at 0x?>"
