"""Cleaning and sentence splitting take time linear in the text, whatever
repeats in it: dots and dot leaders, dashes, digits, one repeated character
or word, nested brackets, contents pages, page-number and footer lines
stacked above a marker, repeated page headers, long lines, many short or
empty lines, unclosed, nested and many tables, spaces of several kinds.

Each shape is timed at n and 10n against plain text of the same length in
the same process: a linear reading keeps its ratio to plain text as the
text grows, a quadratic one multiplies it by ten. A run whose ratio moved
is measured again before it is judged. The results on every shape equal
those of the host's re running the same steps, at small sizes."""
import contextlib
import io
import itertools
import time

import pytest

import page_structure_oracle as split_oracle
import similarity_oracle as clean_oracle
from fixtures_similarity import vs  # noqa: F401

import vexto_page

SIZES = (30_000, 300_000)
# How much a shape's ratio to plain text may grow from n to 10n (a
# quadratic step grows it tenfold; caches alone move it up to about four).
GROWTH = 5
# And how much slower than plain text a shape may read at 10n at all: a
# step quadratic already at n grows its ratio less than tenfold, as plain
# text slows down too once it leaves the caches, but reads hundreds of
# times slower at 10n.
RATIO = 40
SMALL = (40, 300, 1500)


def contents_page(n, marker_every=0):
    lines, i = [], 0
    while sum(map(len, lines)) < n:
        i += 1
        lines.append("第%d章 总则与说明%s%d" % (i, "." * (6 + i % 5), i))
        if marker_every and i % marker_every == 0:
            lines.append("Page %d" % i)
    return "\n".join(lines)


def cycle(piece, n):
    return (piece * (n // len(piece) + 1))[:n]


SHAPES = {
    "dots": lambda n: "." * n,
    "dot leader line": lambda n: "\n" + "." * n + "\nx\n",
    "dot leader and number": lambda n: "\n" + "." * n + " 12\n",
    "dot runs of five": lambda n: cycle(".....x", n),
    "dots and spaces": lambda n: cycle(". ", n),
    "dashes": lambda n: "-" * n,
    "dash lines": lambda n: cycle("\n-", n),
    "digits": lambda n: "1" * n,
    "full-width digits": lambda n: "３" * n,
    "one character": lambda n: "字" * n,
    "one word": lambda n: cycle("None ", n),
    "spaces": lambda n: " " * n,
    "no-break spaces": lambda n: "\u00a0" * n,
    "ideographic spaces": lambda n: "\u3000" * n,
    "mixed spaces": lambda n: cycle(" \t\u3000\u00a0\u2003", n),
    "empty lines": lambda n: "\n" * n,
    "carriage returns": lambda n: cycle("\r\n", n),
    "short lines": lambda n: cycle("a\n", n),
    "long line": lambda n: "x" + "文" * n + "\nPage 2\n",
    "nested brackets": lambda n: "(" * (n // 2) + ")" * (n // 2),
    "open brackets": lambda n: "（" * n,
    "bracketed numbers": lambda n: cycle("(1 ", n),
    "hashes": lambda n: "#" * n,
    "heading lines": lambda n: cycle("## \n", n),
    "sentence marks": lambda n: cycle("。 ", n),
    "labels": lambda n: cycle("名称:值", n),
    "notes": lambda n: cycle("注 释 ", n),
    "numbering": lambda n: cycle("\n1.2 ", n),
    "numbering without end": lambda n: cycle("\n" + "-" * 40 + "x", n),
    "page words in a line": lambda n: cycle("Page 1 ", n),
    "page markers": lambda n: cycle("\nPage 1", n),
    "repeated page headers": lambda n: cycle("Page 3\n某某项目施工招标文件\n正文内容一句。\n", n),
    "contents page": lambda n: "Page 1\n目录\n" + contents_page(n) + "\nPage 2\n正文",
    "contents lines above markers": lambda n: contents_page(n, marker_every=3),
    "dotted lines above a marker": lambda n: "x\n" + cycle("标题......\n", n) + "Page 2\n",
    "dotted lines and far numbers": lambda n: "x\n" + cycle("标题......\n\n", n) + "12\n",
    "page numbers above a marker": lambda n: "x\n" + cycle("- 1 -\n", n) + "Page 2\n",
    "page numbers above markers": lambda n: cycle("正文\n- 3 -\nPage 4\n", n),
    "footers above a marker": lambda n: "x\n" + cycle("第 1 页 共 9 页\n", n) + "Page 2\n",
    "footer lines after empty lines": lambda n: "\n" * n + "第1页" + "x" * 10 + "\nPage 3",
    "footers without markers": lambda n: cycle("\n第 1 页 x", n),
    "none cells": lambda n: cycle("|None", n),
    "none html cells": lambda n: cycle(">None<", n),
    "unclosed tables": lambda n: cycle("<table>x", n),
    "unclosed table tags": lambda n: cycle("<table", n),
    "unclosed image tags": lambda n: cycle("<img", n),
    "tables with line breaks": lambda n: cycle("<table><tr><td>a\nb</td></tr></table>", n),
    "distinct tables": lambda n: "".join("<table border=1><tr><td>%d\n</td></tr></table>" % i
                                         for i in range(n // 40)),
    "nested tables": lambda n: "<table><tr><td>" * (n // 33) + "x" + "</td></tr></table>" * (n // 33),
    "wide table": lambda n: "<table><tr>" + cycle("<td>a\nb</td>", n) + "</tr></table>",
    "open cells": lambda n: cycle("<td>x", n),
}

_unique = itertools.count()


def split_fresh(text):
    # split_sentences keeps what it split: each timed text is a new one.
    return vexto_page.split_sentences(text + "\n" + str(next(_unique)))


def inner_quiet(text):
    with contextlib.redirect_stdout(io.StringIO()):
        return vexto_page.split_sentences_inner(text)


ENTRIES = {
    "clean_text": lambda vs, text: vs.clean_text(text, True),
    "clean_text without contents lines": lambda vs, text: vs.clean_text(text, False),
    "split_sentences": lambda vs, text: split_fresh(text),
    "split_sentences_inner": lambda vs, text: inner_quiet(text),
}


def seconds(call, arg, runs=5):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call(arg)
        best = min(best, time.perf_counter() - start)
    return best


def grows_linearly(call, make, prepare=lambda text: text, plain_piece="这是正文的一句话，"):
    """Whether the ratio to plain text stays within GROWTH from n to 10n
    and within RATIO at 10n, measured up to five times (a slow moment of the machine is not the
    reader's)."""
    texts = [prepare(make(n)) for n in SIZES]
    plain = [prepare((plain_piece * (n // len(plain_piece) + 1))[:n]) for n in SIZES]
    for _ in range(5):
        ratio = [paired_ratio(call, t, p) for t, p in zip(texts, plain)]
        if ratio[1] <= GROWTH * max(ratio[0], 1.0) and ratio[1] <= RATIO:
            return True
    return ratio


def paired_ratio(call, text, plain):
    """The best time of `text` over the best time of `plain`, the two timed
    in turns, so that a busy moment of the machine falls on both."""
    best_text = best_plain = float("inf")
    for _ in range(5):
        best_text = min(best_text, seconds(call, text, 1))
        best_plain = min(best_plain, seconds(call, plain, 1))
    return best_text / best_plain


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("shape", SHAPES)
def test_each_entry_is_linear_on_each_shape(vs, capsys, entry, shape):
    call = ENTRIES[entry]
    assert grows_linearly(lambda text: call(vs, text), SHAPES[shape]) is True
    capsys.readouterr()


@pytest.mark.parametrize("shape", SHAPES)
def test_numbering_is_linear_on_each_shape(shape):
    # Plain text of short sentences: as many elements as most shapes give.
    assert grows_linearly(vexto_page.fullid_sentences, SHAPES[shape], prepare=split_fresh, plain_piece="一句。") is True


@pytest.mark.parametrize("shape", SHAPES)
def test_each_shape_reads_as_the_host_reads_it(vs, capsys, shape):
    for n in SMALL:
        text = SHAPES[shape](n)
        for bdir in (False, True):
            assert vs.clean_text(text, bdir) == clean_oracle.clean_text(text, bdir), (n, bdir)
        sentences = vexto_page.split_sentences(text)
        assert sentences == split_oracle.split_sentences(text), n
        assert vexto_page.split_sentences_inner(text) == split_oracle.split_block(text), n
        assert vexto_page.fullid_sentences(sentences) == split_oracle.fullid_sentences(sentences), n
    capsys.readouterr()


# Pieces that stack page-number lines, footers and dotted lines above
# markers, put numbers after blank lines and footers inside lines.
CLEAN_PIECES = ["Page 0\n目录\n", "\nPage 2\n 目 录 \n", "\nPage 3\n", "\nPage 12\n", "Page 4", "Page ", "\n", "\n\n",
                "......", ".", ".......", " ", "\u3000", "\t", "12", "３", "7\n", "第", "页", "第 3 页", "第1页 共2页",
                "x", "None", "|", "## ", "- 5 -", "-", "\r", "\n- 1 -\n"]
# Tables whose bodies recur outside them, inside other bodies and as
# bodies of other tables.
TABLE_PIECES = ["<table>", "<table border=1>", "</table>", "<tr>", "<td>", "</td>", "a", "b", "\n", "\r", " ", "。",
                "a\nb", "Page 2", "\nPage 3\n", "<ocr>"]


def generated(pieces, seed, count=400, longest=30):
    rng = __import__("random").Random(seed)
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(1, longest))) for _ in range(count)]


@pytest.mark.parametrize("seed", range(3))
def test_generated_texts_read_as_the_host_reads_them(vs, capsys, seed):
    for text in generated(CLEAN_PIECES, seed):
        for bdir in (False, True):
            assert vs.clean_text(text, bdir) == clean_oracle.clean_text(text, bdir), (text, bdir)
    for text in generated(TABLE_PIECES, seed):
        assert vexto_page.split_sentences(text) == split_oracle.split_sentences(text), text
    capsys.readouterr()
