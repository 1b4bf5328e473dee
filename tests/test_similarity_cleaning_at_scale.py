"""Document cleaning of large texts and of generated contents pages: the
host's re reading of the same steps at every length."""
import random

import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import paged_bid

# Pieces of contents pages: headings, page markers (one and two digits,
# full-width digits), dot runs around six, page numbers, whitespace of
# several kinds, and words.
PIECES = ["Page 0\n目录\n", "\nPage 2\n 目 录 \n", "\nPage 3\n", "\nPage 12\n", "\nPage ３\n", "Page 4", "\n",
          "......", ".", ".....", "........", " ", "\u3000", "\t", "12", "３", "7\n", "第一章", "目录", "x",
          "None", "|", "## ", "- 5 -", "第 3 页"]


def generated_contents_pages(count, seed):
    rng = random.Random(seed)
    return ["".join(rng.choice(PIECES) for _ in range(rng.randint(3, 40))) for _ in range(count)]


@pytest.mark.parametrize("seed", range(4))
def test_generated_contents_pages_clean_as_the_host_reads_them(vs, capsys, seed):
    for text in generated_contents_pages(500, seed):
        for bdir in (False, True):
            assert vs.clean_text(text, bdir) == oracle.clean_text(text, bdir), (text, bdir)
    capsys.readouterr()


# A single match through the whole text once failed on a large bid whose
# contents entries no page marker follows (the engine's match limit).
def test_a_large_bid_cleans_as_the_host_reads_it(vs, capsys):
    text = paged_bid(10_000_000)
    for bdir in (False, True):
        assert vs.clean_text(text, bdir) == oracle.clean_text(text, bdir)
    assert capsys.readouterr().out == "0.0\n0.0\n"


# Lines of many million characters: a footer line before a page marker, a
# line ending in a dot leader (each step's match runs through the line).
@pytest.mark.parametrize("template, bdir", [
    ("Page 1\nx\n第1页%s\nPage 2\ny", False),
    ("Page 1\nx\n%s......\nPage 2\ny", True),
], ids=["footer", "dot leader"])
def test_a_long_line_cleans_as_the_host_reads_it(vs, capsys, template, bdir):
    text = template % ("字" * 12_000_000)
    assert vs.clean_text(text, bdir) == oracle.clean_text(text, bdir)
    capsys.readouterr()
