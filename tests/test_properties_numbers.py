"""Numbers from documents and users: negative, huge, NaN and infinite
values, and wrong types, end with a value or a documented host exception."""
from hypothesis import assume, given, strategies as st

import vexto_page  # noqa: F401  (installs the carried modules)
import vexto_utils
import mydate
import wordbase

from property_outcomes import FAMILY, NUMBERS, WRONG_TYPES, ends_as_documented

ONE_NUMBER = [mydate.seconds_to_hms, wordbase.is_number, wordbase.cn2an.an2cn, wordbase.id2short,
              vexto_page.ranges_to_string]
TWO_NUMBERS = [vexto_utils.add, vexto_utils.multiply]


@FAMILY
@given(st.sampled_from(ONE_NUMBER), st.one_of(NUMBERS, WRONG_TYPES, st.sets(NUMBERS, max_size=5)))
def test_one_number_functions(function, value):
    ends_as_documented(function, value)


@FAMILY
@given(st.sampled_from(TWO_NUMBERS), st.one_of(NUMBERS, WRONG_TYPES), st.one_of(NUMBERS, WRONG_TYPES))
def test_two_number_functions(function, a, b):
    # A sequence times a count is the host's repeat: a count of billions
    # asks for gigabytes there too (and the system ends the process that
    # gets them), so such pairs are left out.
    if function is vexto_utils.multiply:
        for seq, count in ((a, b), (b, a)):
            if isinstance(seq, (bytes, bytearray, list, tuple)) and isinstance(count, int):
                assume(len(seq) * abs(count) <= 10 ** 6)
    ends_as_documented(function, a, b)


@FAMILY
@given(st.one_of(NUMBERS, WRONG_TYPES), st.lists(st.one_of(NUMBERS, WRONG_TYPES), max_size=4))
def test_calculator(start, steps):
    calc = ends_as_documented(vexto_utils.Calculator, start)
    if isinstance(calc, Exception):
        return
    for step in steps:
        ends_as_documented(calc.accumulate, step)
