"""The HTML clean-up and table functions of wordbase on a generated
300-page document with 500 tables (spans, nested tables, th rows), against
the Python reference over bs4 + lxml + pandas (+ html2text where a function
calls it). Same results required; ratios printed.

Then the first pass: each table function on a document of over 500,000
characters, made from a seed of its own, that this process has not
handled before, the warm figure (the same document again) beside it;
results must equal the reference's."""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))

import vexto_page  # noqa: E402,F401
import wordbase  # noqa: E402
from fixtures_wordbase_html import Reference  # noqa: E402


def table(rng, n):
    rows = []
    cols = rng.randint(3, 5)
    if n % 5 == 0:
        rows.append("<tr>" + "".join("<th>列%d</th>" % c for c in range(cols)) + "</tr>")
    for r in range(rng.randint(2, 8)):
        cells = []
        c = 0
        while c < cols:
            if n % 7 == 0 and r == 1 and c == 0:
                cells.append('<td colspan="2;">合并%d</td>' % n)
                c += 2
                continue
            if n % 11 == 0 and r == 0 and c == cols - 1:
                cells.append("<td><table><tr><td>内%d</td><td>x</td></tr></table></td>" % n)
            else:
                cells.append('<td class="c%d" style="w">%d.%d 值%d</td>' % (c, r, c, rng.randint(0, 999)))
            c += 1
        rows.append("<tr>" + "".join(cells) + "</tr>")
    return "<table>" + "".join(rows) + "</table>"


def document(pages=300, tables=500, seed=3):
    rng = random.Random(seed)
    parts = []
    for p in range(pages):
        parts.append('<div data-page-no="%x"><p>第%d页 正文 <b>加粗</b> 文字</p>' % (p + 1, p + 1))
        parts.append('<p style="display:none">hidden</p><img src="i%d.png">' % p)
        for t in range(tables // pages + (1 if p < tables % pages else 0)):
            parts.append(table(rng, p * 2 + t))
        parts.append("</div>")
    return "".join(parts)


def timed(func):
    start = time.perf_counter()
    result = func()
    return time.perf_counter() - start, result


def main():
    import logging
    logging.getLogger("wordbase").disabled = True
    logging.getLogger("wordbase_reference").disabled = True
    html = document()
    ref = Reference(wordbase.md)
    print("document: %d characters, %d tables" % (len(html), html.count("<table>")))
    for name in ["htmlclean", "dealtable2expand", "dealtable2list", "dealtable"]:
        ours_t, ours = timed(lambda: getattr(wordbase, name)(html))
        ref_t, want = timed(lambda: getattr(ref, name)(html))
        same = "same" if ours == want else "DIFFERENT"
        print("%-18s ours %.2f s  reference %.2f s  ratio %.2fx  (%s)" % (name, ours_t, ref_t, ref_t / ours_t, same))


def first_pass(ref):
    import contextlib
    import io
    import logging
    logging.getLogger("wordbase").disabled = True
    logging.getLogger("wordbase_reference").disabled = True
    for seed, name in enumerate(["dealtable2list", "dealtable", "dealtable2expand", "htmlclean"]):
        html = document(pages=360, tables=620, seed=1000 + seed)
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            first_t, ours = timed(lambda: getattr(wordbase, name)(html))
            warm_t, again = timed(lambda: getattr(wordbase, name)(html))
            ref_t, want = timed(lambda: getattr(ref, name)(html))
        assert ours == want and again == want, name + " differs from the reference"
        print("%-18s first pass %.2f s (warm %.2f s)  reference %.2f s  ratio %.2fx  (%d characters, %d tables)"
              % (name, first_t, warm_t, ref_t, ref_t / first_t, len(html), html.lower().count("<table")))


if __name__ == "__main__":
    if "--first-pass" not in sys.argv:
        main()
    first_pass(Reference(wordbase.md))
