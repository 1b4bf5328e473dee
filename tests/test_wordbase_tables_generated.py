"""dealtable2list and dealtable against the host's packages on generated
tender documents (nested, ragged and spanning tables, entities, numbers,
hidden cells, broken mark-up): the same text, printed lines and log."""
import logging

import pytest

from fixtures_tender_tables import tender_document
from fixtures_wordbase import wordbase
from fixtures_wordbase_html import Reference, log_messages, reference_logger

REF = Reference(wordbase.md)
SEEDS = range(8)


def _masked(messages):
    import re
    return [re.sub(r"^(行号:)\d+", r"\1N", m) for m in messages]


@pytest.mark.parametrize("seed", SEEDS)
def test_dealtable2list_on_generated_documents(seed, capsys):
    html = tender_document(seed, tables=25)
    got = wordbase.dealtable2list(html)
    ours = capsys.readouterr()
    want = REF.dealtable2list(html)
    theirs = capsys.readouterr()
    assert got == want
    assert ours.out == theirs.out


@pytest.mark.parametrize("seed", SEEDS)
def test_dealtable_on_generated_documents(seed, caplog):
    html = tender_document(100 + seed, tables=25)
    with caplog.at_level(logging.INFO):
        got = wordbase.dealtable(html)
    mine = [r for r in caplog.records if r.name == "wordbase"]
    caplog.clear()
    with caplog.at_level(logging.INFO):
        want = REF.dealtable(html)
    ref = [r for r in caplog.records if r.name == reference_logger.name]
    assert got == want
    assert _masked(log_messages(mine)) == _masked(log_messages(ref))


# Small tables at the edges of what the reader does: rows without cells,
# blank first rows, one column, empty header cells, spans of 0, numbers
# the reader converts and those it leaves as written.
EDGES = [
    "<table><tr></tr><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><tr><td></td><td></td><td></td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "<table><tr><td>a</td></tr><tr><td></td></tr><tr><td>b</td></tr></table>",
    "<table><tr><th></th><th></th><th></th></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "<table><tr><td colspan=\"0\">z</td><td>a</td><td>b</td><td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><tr><td>h</td><td>i</td><td>j</td></tr><tr><td>007</td><td>-0</td><td>+5</td></tr>"
    "<tr><td>1,200</td><td></td><td>x</td></tr></table>",
    "<table><tr><td>h</td><td>i</td><td>j</td></tr><tr><td>1.5</td><td>True</td><td>1e5</td></tr>"
    "<tr><td>a</td><td>b</td><td>c</td></tr></table>",
    "<table><tr><td rowspan=\"3\">r</td><td>a</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td><td>e</td>"
    "<td>f</td></tr></table>",
    "<table><tr><td>a<br>b</td><td>c\n\n  d</td><td>e \n f&nbsp;&nbsp;g</td></tr><tr><td>1</td><td>2</td><td>3</td>"
    "</tr></table>",
    "<table><tr><td>a</td><td><table><tr><td>x</td><td>y</td><td>z</td></tr></table></td><td>c</td></tr>"
    "<tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><caption>c</caption></table><table><tr><td>\n</td><td></td><td></td></tr></table>",
    "<table><tr><th rowspan=\"2\">a</th><th>b</th><th>c</th></tr><tr><td>x</td><td>y</td></tr>"
    "<tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><thead><tr><td>A</td><td>B</td><td>C</td></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr>"
    "<tr><th>4</th><td>5</td><td>6</td></tr></tbody><tfoot><tr><td>f</td><td>g</td><td>h</td></tr></tfoot></table>",
    "<table><thead><th>P</th><th>Q</th><th>R</th></thead><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><tbody><tr><th>P</th><th>Q</th><th>R</th></tr><tr><td>a</td><td>b</td><td>c</td></tr></tbody>"
    "<tr><td>d</td><td>e</td><td>f</td></tr></table>",
    "<table><tr><td>a</td><td><table><tbody><tr><td>x</td><td>y</td><td>z</td></tr></tbody></table></td><td>c</td>"
    "</tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><thead><tr><th>A</th><th>B</th><th>C</th></tr><tr><th>D</th><th>E</th><th>F</th></tr></thead>"
    "<tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><tr><td>a</td><td>b<span style=\"display: none\">gone</span>tail</td><td>c</td></tr>"
    "<tr style=\"display:none\"><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td style=\"DISPLAY:none\">5</td>"
    "<td style=\"color:red;display :none\">6</td></tr></table>",
    "<table><tr><td>a</td><td><table style=\"display:none\"><tr><td>x</td><td>y</td><td>z</td></tr></table></td>"
    "<td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table style=\"display:none\"><tr><td>a</td><td><table><tr><td>x</td><td>y</td><td>z</td></tr></table></td>"
    "<td>c</td></tr></table>",
    "<table><tr><td>a</td><td>b</td><td style=\"display:none\">c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "<table><tr><th>h</th><th>i</th><th>j</th></tr>"
    + "".join("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % row for row in [
        ("1.5", "7", "0.000012"), ("12.00", "", "-0.0"), ("+.5", "3.", "123456789012.345"),
        ("0.0001", "1,234.5", "99999999999999.9"), ("-12.5", "0", "1.10")]) + "</table>",
]


@pytest.mark.parametrize("html", EDGES)
def test_edge_tables(html, capsys, caplog):
    got = wordbase.dealtable2list(html)
    ours = capsys.readouterr()
    assert got == REF.dealtable2list(html)
    assert ours.out == capsys.readouterr().out
    with caplog.at_level(logging.INFO):
        assert wordbase.dealtable(html) == REF.dealtable(html)
