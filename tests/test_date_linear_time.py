"""Reading time expressions takes time linear in the text's length, whatever
characters repeat: runs of every horizontal space up to 10^5 characters in
mydate.getdate, wordbase.get_word_date and wordbase.get_days_between_words
(today 2026-12-28). Each run is timed against a text of plain letters of the
same length in the same process, so the bound holds under the sanitizer and
on a loaded machine; a run that reads quadratically takes hundreds of times
longer at 10^5."""
import time

import pytest

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_dates import today_2026_12_28  # noqa: F401  autouse
from fixtures_wordbase import wordbase

READERS = {
    "getdate": mydate.getdate,
    "get_word_date": wordbase.get_word_date,
    "get_days_between_words": wordbase.get_days_between_words,
}
# Every horizontal space: ASCII, tab, no-break, ogham, en to hair, narrow
# no-break, medium mathematical and ideographic.
HORIZONTAL_SPACES = [" ", "\t", "\u00a0", "\u1680", *map(chr, range(0x2000, 0x200B)), "\u202f", "\u205f", "\u3000"]
# How much longer than plain text of its length a run may take.
RATIO = 10
DEADLINE = "2025年5月7日"


def seconds(read, text):
    start = time.perf_counter()
    read(text)
    return time.perf_counter() - start


@pytest.fixture(scope="module")
def plain():
    """The fastest of three readings of plain letters, by reader and length."""
    return {(name, n): min(seconds(read, "x" * n) for _ in range(3)) for name, read in READERS.items()
            for n in (10**4, 10**5)}


def within_bound(read, text, plain_seconds):
    """Whether reading `text` stays within RATIO of plain text, measured up
    to three times (a slow moment of the machine is not the reader's)."""
    return any(seconds(read, text) <= RATIO * plain_seconds for _ in range(3))


@pytest.mark.parametrize("name", READERS)
@pytest.mark.parametrize("space", HORIZONTAL_SPACES, ids=[f"U+{ord(s):04X}" for s in HORIZONTAL_SPACES])
def test_a_run_of_spaces_before_a_date(plain, name, space):
    read = READERS[name]
    for n in (10**4, 10**5):
        text = space * (n - len(DEADLINE)) + DEADLINE
        assert within_bound(read, text, plain[name, n]), (name, n)
    assert mydate.getdate(text) == "2025-05-07"


# Runs of mixed spaces inside the forms that skip them: between a date's
# numbers and units, after a person label and colon, between a preposition,
# a festival and its relation word, between a date and its weekday note.
# Each form holds `runs` runs that make up the length together.
@pytest.mark.parametrize("make, runs, date", [
    (lambda run: "2025" + run + "年" + run + "5" + run + "月" + run + "7" + run + "日", 5, "2025-05-07"),
    (lambda run: "联系人：" + run + "阿" + run + "国庆", 2, ""),
    (lambda run: "请于" + run + "立秋" + run + "后", 2, "2027-08-08"),
    (lambda run: "2025年5月7日" + run + "（" + run + "周三" + run + "）" + run + "9:30", 4, "2025-05-07"),
], ids=["inside a date", "after a label", "around a festival", "before a weekday note"])
def test_runs_inside_time_expressions(plain, make, runs, date):
    for n in (10**4, 10**5):
        text = make(("\u3000 \t\u00a0" * n)[:n // runs])
        for name, read in READERS.items():
            assert within_bound(read, text, plain[name, n]), (name, n)
        assert mydate.getdate(text) == date


def test_growth_from_ten_thousand_to_a_hundred_thousand(plain):
    # Linear reading grows about tenfold; quadratic a hundredfold.
    for name, read in READERS.items():
        short = min(seconds(read, " " * 10**4 + DEADLINE) for _ in range(3))
        long = min(seconds(read, " " * 10**5 + DEADLINE) for _ in range(3))
        assert long <= 30 * max(short, plain[name, 10**4]), name


# The same with line breaks among the spaces: they read as spaces inside
# dates and clocks, and end a name and the word after a festival.
@pytest.mark.parametrize("make, runs, date", [
    (lambda run: "2025" + run + "年" + run + "5" + run + "月" + run + "7" + run + "日" + run + "9:30", 6, "2025-05-07"),
    (lambda run: "请于" + run + "立秋" + run + "后", 2, "2027-08-08"),
    (lambda run: "联系人：王" + run + "国庆" + run + "东路", 2, "2027-10-01"),
    (lambda run: "2025年5月7日" + run + "（" + run + "周三" + run + "）" + run + "9:30", 4, "2025-05-07"),
], ids=["inside a date", "around a festival", "after a surname", "before a weekday note"])
def test_runs_with_line_breaks(plain, make, runs, date):
    for n in (10**4, 10**5):
        text = make(("\u3000 \n\t\r\n\u2028 \u0085" * n)[:n // runs])
        for name, read in READERS.items():
            assert within_bound(read, text, plain[name, n]), (name, n)
        assert mydate.getdate(text) == date
