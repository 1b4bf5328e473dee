"""Deeply nested mark-up: the markdown conversions give the host's
RecursionError past the interpreter's recursion limit and never take the
process down, also after dealtable2list has raised the limit to 30000."""

import sys

import pytest

from fixtures_wordbase import run_wordbase, wordbase

DEEP = {name: "<%s>" % name * 25000 + "x" for name in ("span", "div", "font")}


@pytest.fixture(autouse=True)
def default_recursion_limit():
    # A dealtable2list test run before in the same worker leaves the limit
    # at 30000, past which these nestings convert.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(1000)
    yield
    sys.setrecursionlimit(limit)


@pytest.mark.parametrize("function", ["md", "html2markdown2"])
@pytest.mark.parametrize("name", sorted(DEEP))
def test_deep_nesting_raises_recursion_error(function, name):
    with pytest.raises(RecursionError):
        getattr(wordbase, function)(DEEP[name])


def test_nesting_within_the_limit_converts():
    assert wordbase.html2markdown2("<span>" * 300 + "x") == "x"
    assert wordbase.md("<div>" * 300 + "<b>x</b>") == "**x**"
    assert wordbase.md("<table><tr><td>" + "<span>" * 300 + "x</td></tr></table>") == \
        wordbase.md("<table><tr><td>x</td></tr></table>")


def test_no_crash_under_a_raised_limit(tmp_path):
    # Run apart so a crash shows as a failed child, not a lost test worker.
    code = """
        import sys
        deep = "<span>" * 25000 + "x"
        sys.setrecursionlimit(30000)
        out = []
        for call in (lambda: wordbase.md(deep), lambda: wordbase.html2markdown2(deep),
                     lambda: wordbase.md("<ul><li>" * 12000 + "x"),
                     lambda: wordbase.html2markdown2page("<table><tr><td>" + deep + "</td></tr></table>"),
                     lambda: wordbase.md("<span>" * 40000 + "x")):
            try:
                out.append(len(call()))
            except RecursionError:
                out.append("RecursionError")
        result(out)
    """
    value, _, _ = run_wordbase(tmp_path, None, code, timeout=300)
    assert value[-1] == "RecursionError"
    assert all(v == "RecursionError" or isinstance(v, int) for v in value)
