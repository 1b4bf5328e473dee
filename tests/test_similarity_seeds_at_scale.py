"""The seed work of a comparison (calculate_similarity, and the same work
that puts the two documents in order) takes time linear in the text,
whatever repeats in it. Each shape is timed against plain text of the same
length in the same run, at n and 10n, so the bounds hold under the sanitizer
and on a loaded machine; a quadratic reading is a hundred times slower at
10n. On small sizes the results are those of the plain reading."""
import random
import time

import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import ALPHABET, RUNNING_HEADER, bid_with_pages

# How much longer than plain text of its length a shape may take, and how
# much more 10n may take than n (linear: about 10).
RATIO, GROWTH = 6, 30
SIZES = (100_000, 1_000_000)


def plain(n, seed=0):
    return "".join(random.Random(seed).choices(ALPHABET, k=n))


def cycled(unit, n):
    return (unit * (n // len(unit) + 1))[:n]


SHAPES = {
    "one character": lambda n: "字" * n,
    "one word": lambda n: cycled("招标文件", n),
    "one seed and a space": lambda n: cycled("甲乙丙丁戊己庚辛壬癸子 ", n),
    "digits": lambda n: "".join(random.Random(1).choices("0123456789", k=n)),
    "dot leaders": lambda n: cycled("第一章 总则" + "." * 40 + "3\n", n),
    "spaces of four kinds": lambda n: cycled(" \u3000\t\u00a0", n // 2) + plain(n - n // 2),
    "nested brackets": lambda n: cycled("(" * 50 + "x" + ")" * 50, n),
    "empty lines": lambda n: cycled("\n", n // 2) + plain(n - n // 2),
    "running header": lambda n: bid_with_pages(n, 5, RUNNING_HEADER)[:n],
    "long line": lambda n: plain(n).replace("\n", ""),
}


def seconds(vs, text, other):
    start = time.perf_counter()
    vs.calculate_similarity(text, other)
    return time.perf_counter() - start


def best(vs, text, other, runs=3):
    return min(seconds(vs, text, other) for _ in range(runs))


@pytest.fixture(scope="module")
def plain_seconds(vs):
    """Plain text against itself and against other plain text, by length."""
    return {n: best(vs, plain(n), plain(n)) for n in SIZES}


@pytest.mark.parametrize("shape", SHAPES)
def test_seed_work_is_linear_whatever_repeats(vs, plain_seconds, shape):
    small, large = (SHAPES[shape](n) for n in SIZES)
    timed = {}
    for n, text in zip(SIZES, (small, large)):
        # A slow moment of the machine is not the reading's: measured again.
        timed[n] = min(best(vs, text, text, runs=1) for _ in range(3))
        if timed[n] > RATIO * plain_seconds[n]:
            timed[n] = best(vs, text, text)
        assert timed[n] <= RATIO * plain_seconds[n], (shape, n, timed[n], plain_seconds[n])
    assert timed[SIZES[1]] <= GROWTH * max(timed[SIZES[0]], plain_seconds[SIZES[0]]), timed


@pytest.mark.parametrize("shape", SHAPES)
def test_seed_work_agrees_with_the_plain_reading(vs, shape):
    text = SHAPES[shape](4000)
    other = plain(3000, seed=7) + text[:1000]
    for pair in ((text, text), (text, other), (other, text)):
        assert vs.calculate_similarity(*pair) == oracle.calculate_similarity(*pair)
    assert vs.get_11chars(text) == set(oracle.ordered_seeds(text, 11))


def test_whole_documents_grow_tenfold(vs, plain_seconds):
    """From 1 M to 10 M characters a text: past 16 M windows in all the seed
    table once lost its hash bits, and its slots missed the address cache."""
    large = plain(10 * SIZES[1])
    growth = best(vs, large, large, runs=2) / plain_seconds[SIZES[1]]
    if growth > GROWTH:  # re-measured once: the fixture's figure may have met a busy moment
        growth = best(vs, large, large, runs=2) / best(vs, plain(SIZES[1]), plain(SIZES[1]))
    assert growth <= GROWTH
