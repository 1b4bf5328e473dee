"""White space in the markdown and clean-up steps is the host's: what
str.isspace and the host's "\\s" take, over every code point."""
import unicodedata

import pytest

from fixtures_wordbase import wordbase
from fixtures_wordbase_html import Reference

REF = Reference(wordbase.md)

ALL = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
# Where some white-space table or other could disagree with the host: its
# own white space, separators, controls and format characters (U+180E,
# U+200B, U+FEFF among them).
DOUBTFUL = [c for c in ALL if chr(c).isspace() or unicodedata.category(chr(c)) in ("Zs", "Zl", "Zp", "Cc", "Cf")]


def test_markdownclean_over_every_code_point():
    text = "".join("a\n%s\n|b_%s" % (chr(c), chr(c)) for c in ALL)
    assert wordbase.markdownclean(text) == REF.markdownclean(text)


@pytest.mark.parametrize("edge", [0, 1], ids=["inside", "at_the_ends"])
def test_markdownclean_strips_host_space_only(edge):
    for c in DOUBTFUL:
        text = chr(c) + "a" + chr(c) if edge else "a\n" + chr(c) + "\nb"
        assert wordbase.markdownclean(text) == REF.markdownclean(text), hex(c)


@pytest.mark.parametrize("function", ["html2markdown", "html2markdown2page", "htmlclean2"])
def test_conversions_treat_white_space_as_the_host(function):
    # One cell per code point: the cell steps remove white space, the
    # markdown clean-up joins lines across it.
    cells = "".join("<tr><td>a%sb</td><td>c\n%s\nd</td></tr>" % (chr(c), chr(c)) for c in DOUBTFUL)
    html = "<p>x\n%s\ny</p><table>%s</table>" % ("".join(chr(c) for c in DOUBTFUL), cells)
    assert getattr(wordbase, function)(html) == getattr(REF, function)(html)
