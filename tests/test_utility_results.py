"""Results of the digit, digest, page-set and word-set utilities against the
host's own computation, on generated inputs: ordinary ones, pieces longer
than the slices these utilities read at a time, values in every order."""
import hashlib
import random
import re

import pytest

import vexto_page  # noqa: I001 (it carries mygpt and wordbase)
import vexto_similarity

import mygpt
import wordbase


def test_is_number_is_the_host_pattern():
    # Decimal digits of every script, a dot, a final line feed and things
    # that are digits but not decimal (superscripts) or not digits at all.
    alphabet = ["1", "0", "\u0663", "\U0001d7cf", ".", "\n", "a", " ", "\u00b2", "\u4e00"]
    rng = random.Random(7)
    cases = ["", "\n", "1\n", "1\n\n", "1.", ".1", "1.2.3", "1" * 200000, "1" * 200000 + ".5\n"]
    cases += ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 7))) for _ in range(4000)]
    wrong = [s for s in cases if wordbase.is_number(s) is not bool(re.match(r"^\d+(\.\d+)?$", s))]
    assert wrong == []


@pytest.mark.parametrize("text", [
    "", "abc", "é" * 70000, "中文" * 40000, "\U0001f600" * 70000, "a" * 65535 + "中", "x" * 200000 + "\U0001f600",
])
def test_getmd5_is_the_host_digest_of_the_utf8(text):
    assert mygpt.getmd5(text) == hashlib.md5(text.encode("utf-8")).hexdigest()


@pytest.mark.parametrize("text", ["\ud800", "a\udc00b", "中" * 70000 + "\ud800\udfff\ud800x", "x" * 65536 + "\udfff"])
def test_getmd5_of_a_surrogate_is_the_host_encoders_error(text):
    with pytest.raises(UnicodeEncodeError) as host:
        text.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as ours:
        mygpt.getmd5(text)
    assert (str(ours.value), ours.value.start, ours.value.end) == (str(host.value), host.value.start, host.value.end)


def reference_runs(pages):
    runs, numbers = [], sorted(pages)
    for n in numbers:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ", ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in runs)


def test_ranges_to_string_of_pages_in_every_order():
    # Sets of large pages iterate in no order of their values.
    rng = random.Random(11)
    for size in (1, 5, 300, 20000):
        pages = {rng.randrange(0, 10 ** 12) for _ in range(size)} | set(range(5, 5 + size // 3))
        assert vexto_page.ranges_to_string(pages) == reference_runs(pages)
        shuffled = list(pages)
        rng.shuffle(shuffled)
        assert vexto_page.ranges_to_string(shuffled) == reference_runs(pages)


def test_merged_and_read_page_ranges_in_every_order():
    rng = random.Random(12)
    for _ in range(200):
        items = [(rng.randint(0, 300), rng.randint(0, 12)) for _ in range(rng.randint(0, 30))]
        text = ",".join("%d-%d" % (a, a + w) if w else str(a) for a, w in items)
        union = set().union(*[range(a, a + w + 1) for a, w in items]) if items else set()
        assert vexto_page.parse_ranges2(text) == union
        assert vexto_page.merge_page_ranges(text, "") == vexto_page.merge_page_ranges("", text)


def test_set_similarity_of_sets_as_of_other_set_views():
    rng = random.Random(13)
    for size in (0, 1, 50, 5000):
        left = {rng.randrange(size * 2 + 1) for _ in range(size)}
        right = {rng.randrange(size * 2 + 1) for _ in range(size)} | {"词"}
        for a, b in ((left, right), (frozenset(left), right), (right, left)):
            assert vexto_similarity.set_similarity(a, b) == vexto_similarity.set_similarity(
                dict.fromkeys(a).keys(), dict.fromkeys(b).keys())
