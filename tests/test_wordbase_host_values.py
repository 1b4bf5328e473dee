"""Host values out of the numeral and amount functions: what the host's own
conversions refuse (the int digit limit) reaches the caller as the host's
exception, and the amount readers are silent."""
import sys
import warnings

import pytest

from fixtures_wordbase import reference_word_amt, reference_word_price, wordbase

cn2an = wordbase.cn2an


def host_int_error(digits):
    """The ValueError the host raises for int() of `digits`."""
    with pytest.raises(ValueError) as info:
        int(digits)
    return str(info.value)


@pytest.mark.skipif(not hasattr(sys, "get_int_max_str_digits"), reason="host without an int digit limit")
@pytest.mark.parametrize("text, mode", [("一" * 5000, "normal"), ("一" * 5000, "smart")])
def test_numeral_past_the_int_digit_limit_raises_the_hosts_error(text, mode):
    with pytest.raises(ValueError) as info:
        cn2an.cn2an(text, mode)
    assert str(info.value) == host_int_error("1" * 5000)


@pytest.mark.skipif(not hasattr(sys, "get_int_max_str_digits"), reason="host without an int digit limit")
def test_transform_keeps_a_numeral_past_the_int_digit_limit():
    # The numeral package converts each phrase to an int and back to text;
    # the host refuses that past its limit, and the phrase stays.
    text = "共" + "一" * 5000 + "件，三件"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert cn2an.transform(text, "cn2an") == "共" + "一" * 5000 + "件，3件"
    assert [str(w.message) for w in caught] == [host_int_error("1" * 5000)]


def quiet_transform(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cn2an.transform(text, "cn2an")


SILENT = [("总价：100万元", ("100", 1000000.0, 0), (1000000.0, 2)), ("金额万元：1", None, None),
          ("预算100亿元，其中百万元", None, None), ("单价千元", None, None)]


@pytest.mark.parametrize("question, amt, price", SILENT)
def test_amount_readers_warn_nothing(question, amt, price, capfd):
    import jieba.posseg
    amt = amt or reference_word_amt(question, True, quiet_transform, jieba.posseg.lcut)
    price = price or reference_word_price(question, quiet_transform, jieba.posseg.lcut)
    capfd.readouterr()
    # Under a warnings-as-errors filter a warning would be an exception.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert wordbase.get_word_amt(question, True) == amt
        assert wordbase.get_word_price(question) == price
    assert capfd.readouterr() == ("", "")
