"""Nested and unclosed tables at every depth to a thousand levels: the
table functions give the host's packages' results, and dealtable2list takes
time linear in the mark-up. The host's table reader reads a table's mark-up
with lxml, whose tree leaves out what lies more than 255 elements deep, and
then, finding no table with text, with html5lib: a table whose text lies
past that depth is read by the second parser (slowly, so only the small
depths are run against the packages here), and its own frame, the first,
decides."""
import sys
import time

import pytest
from bs4 import BeautifulSoup

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import Reference

REF = Reference(wordbase.md)


@pytest.fixture(autouse=True)
def recursion_limit_restored():
    # dealtable2list raises the interpreter's limit for good; the tests of
    # the same worker after these find it as it was.
    limit = sys.getrecursionlimit()
    yield
    sys.setrecursionlimit(limit)

SHAPES = {
    "nested": lambda d: "<table><tr><td>" * d + "x" + "</td></tr></table>" * d,
    "unclosed": lambda d: "<table><tr><td>" * d + "x",
    "nested in a body section": lambda d: "<table><tbody><tr><td>" * d + "x" + "</td></tr></tbody></table>" * d,
    "two columns": lambda d: "<table><tr><td>a</td><td>" * d + "x" + "</td></tr></table>" * d,
    "text at every level": lambda d: "<table><tr><td>w" * d + "</td></tr></table>" * d,
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("depth", [1, 2, 5, 12])
def test_small_depths_as_the_host_reads_them(capsys, shape, depth):
    html = SHAPES[shape](depth)
    got = wordbase.dealtable2list(html)
    ours = capsys.readouterr()
    assert got == REF.dealtable2list(html)
    theirs = capsys.readouterr()
    assert (ours.out, ours.err.splitlines()[-1:]) == (theirs.out, theirs.err.splitlines()[-1:])


# Past the first parser's depth the tables of one or two columns stay as
# they are, and nothing fails on the way.
@pytest.mark.parametrize("shape", ["nested", "unclosed", "nested in a body section", "two columns"])
@pytest.mark.parametrize("depth", [70, 86, 100, 300, 1000])
def test_deep_narrow_tables_stay(capsys, shape, depth):
    html = SHAPES[shape](depth)
    assert wordbase.dealtable2list(html) == BeautifulSoup(html, "lxml").prettify()
    assert capsys.readouterr().out == ""


def seconds(call, arg):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        call(arg)
        best = min(best, time.perf_counter() - start)
    return best


@pytest.mark.parametrize("shape", ["nested", "unclosed", "two columns"])
def test_dealtable2list_is_linear_in_depth(capsys, shape):
    # Against a flat document of the same length in the same run; a step
    # that reads every table's mark-up again grows the ratio tenfold.
    texts = [SHAPES[shape](d) for d in (100, 1000)]
    flat = ["<p>x</p>" * (len(t) // 8) for t in texts]
    for _ in range(3):
        ratio = [seconds(wordbase.dealtable2list, t) / seconds(wordbase.dealtable2list, f)
                 for t, f in zip(texts, flat)]
        if ratio[1] <= 4 * max(ratio[0], 1.0):
            break
    assert ratio[1] <= 4 * max(ratio[0], 1.0), ratio
    capsys.readouterr()


# dealtable keeps a deep table that the second parser reads; dealtableinner
# and dealtable end a nesting past the interpreter's limit with the host's
# RecursionError, as the markdown conversion of the flattened table does.
def test_dealtable_on_deep_tables():
    sys.setrecursionlimit(1000)
    for depth in (300, 1000):
        for call in (wordbase.dealtableinner, wordbase.dealtable):
            with pytest.raises(RecursionError):
                call(SHAPES["nested"](depth))


# Documents of many tables, some written twice, some holding the text of
# another (a nested one, an unclosed opening), some the reader fails on:
# each table's text is replaced wherever it occurs, one after another.
TABLES = ["<table><tr><td>1</td><td>2</td></tr></table>", "<table><tr><th>k</th></tr><tr><td>v</td></tr></table>",
          "<table><tr><td colspan=2>w</td></tr><tr><td>a</td><td>b</td></tr></table>", "<table></table>",
          "<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>", "<table x=1>", "文字", "\n"]


def many_tables(seed, count):
    rng = __import__("random").Random(seed)
    return "".join(rng.choice(TABLES) for _ in range(count))


@pytest.mark.parametrize("seed", range(6))
def test_many_tables_replaced_as_the_host_replaces_them(seed, caplog):
    html = many_tables(seed, 12)
    assert wordbase.dealtable2expand(html) == REF.dealtable2expand(html)
    for keysre, ball, key2 in (("k|v", False, ""), ("x", True, "")):
        assert wordbase.dealtable2overturn(html, keysre, ball, key2) == REF.dealtable2overturn(html, keysre, ball, key2)
