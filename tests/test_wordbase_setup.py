"""The module's start-up: its names in order, logging, settings; and the
field-record comparison."""
import pytest

from fixtures_wordbase import run_wordbase, wordbase

PART_ONE_ORDER = ["id2short", "is_number", "downloadurl", "gpt", "find_fail", "bsamejson", "get_days_between_words",
                  "get_days_between_dates", "get_word_date", "get_word_qtypricedate", "get_word_price", "get_word_amt",
                  "count_chars", "chinese_to_arabic", "arabice_to_chinese"]


def test_functions_bound_in_the_published_order():
    names = [n for n in vars(wordbase) if n in PART_ONE_ORDER or n == "digits"]
    assert names == ["digits"] + PART_ONE_ORDER
    assert wordbase.logger.name == "wordbase"
    assert wordbase.os.__name__ == "myos"
    import mydate
    assert wordbase.getdate is mydate.getdate


def test_page_imports_the_numeral_functions_by_name():
    from wordbase import arabice_to_chinese, chinese_to_arabic  # noqa: F401


def test_logging_basic_configuration_and_line_numbers(tmp_path):
    code = """
import logging
root = logging.getLogger()
result([root.level, len(root.handlers), root.handlers[0].formatter._fmt, root.handlers[0].stream.name])
"""
    value, _, _ = run_wordbase(tmp_path, None, code)
    assert value == [20, 1, "%(asctime)s WWORDBASE %(thread)d %(levelname)s %(lineno)d %(message)s", "<stderr>"]


def test_logging_configured_earlier_is_kept(tmp_path):
    import subprocess
    import textwrap
    from fixtures_llm import HOST_DIR, LIB, PYTHON
    script = textwrap.dedent(f"""
        import logging, sys
        logging.basicConfig(level=logging.WARNING, format="%(message)s")
        sys.path[:0] = [{LIB!r}, {HOST_DIR!r}]
        import vexto_page, wordbase
        root = logging.getLogger()
        print(root.level, len(root.handlers), root.handlers[0].formatter._fmt)
    """)
    out = subprocess.run([PYTHON, "-c", script], cwd=tmp_path, capture_output=True, text=True, check=True).stdout
    assert out.split("\n")[-2] == "30 1 %(message)s"


def test_a_signal_handlers_exception_inside_a_log_line_leaves_the_call(tmp_path):
    # The host's logging reports any Exception its handler's write meets and
    # goes on; one that a signal handler raised there is the host's and
    # leaves the call. A failing stream is still only reported.
    code = """
import logging, signal, threading
class Oops(Exception):
    pass
def handler(*args):
    raise Oops("from the handler")
signal.signal(signal.SIGUSR1, handler)
class Stream:
    def __init__(self, fault):
        self.fault = fault
    def write(self, text):
        if self.fault == "signal":
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
        elif self.fault == "broken":
            raise OSError("no space left")
        return len(text)
    def flush(self):
        pass
log_handler = logging.getLogger().handlers[0]
outcomes = []
for fault in ["signal", "broken", None]:
    log_handler.setStream(Stream(fault))
    try:
        wordbase.dealtable("<table><tr><td>a</td><td>b</td></tr></table>")
        outcomes.append("returned")
    except Oops:
        outcomes.append("Oops")
    outcomes.append("handleError" in vars(log_handler))
result(outcomes)
"""
    value, _, err = run_wordbase(tmp_path, None, code)
    assert value == ["Oops", False, "returned", False, "returned", False]
    assert "no space left" in err


REVERSED_DIGITS = "ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba9876543210-"


# A bad order fails the import with the settings' ValueError naming the
# setting, as every other unusable setting does.
@pytest.mark.parametrize("digits, ok", [
    (REVERSED_DIGITS, True),
    ("ABC", False), ("abc", False), ("", False), (REVERSED_DIGITS[:-2] + "_-", False), (REVERSED_DIGITS[:-1] + "Z", False),
    (REVERSED_DIGITS + "x", False), ("中" + REVERSED_DIGITS[1:], False),
])
def test_digits_setting(tmp_path, digits, ok):
    value, _, err = run_wordbase(tmp_path, {"wordbase": {"digits": digits}},
                                 "result([''.join(wordbase.digits), wordbase.id2short(63)])", check=False)
    if ok:
        assert value == [digits, "YZ"]
    else:
        assert value is None
        assert err.strip().splitlines()[-1] == (
            'ValueError: sorvan.ini [wordbase] digits: the 26 upper-case and 26 lower-case letters, the ten digits '
            'and "-", each once')


def rec(**fields):
    return {k: [{"text": t} for t in v] for k, v in fields.items()}


FULL = dict(采购人地址=["杭州"], 中标金额=["100万元"], 投标截止时间=["2024-05-01"], 招标人=["某局"], 中标人=["某公司"])
NO_AMOUNT = {k: v for k, v in FULL.items() if k != "中标金额"}


@pytest.mark.parametrize("json1, json2, expected", [
    ([], [rec(**FULL)], False),
    ([rec(**FULL)], [], False),
    ([rec(**FULL)], [rec(**FULL)], True),
    ([rec(**FULL)], [rec(**{**FULL, "中标金额": ["100万"]})], False),
    ([rec(**FULL)], [rec(**{**FULL, "招标人": ["某局 "]})], False),
    # Four classes in one pair and the fifth in another pair: no.
    ([rec(**FULL)], [rec(**{k: v for k, v in FULL.items() if k != "中标人"}), rec(中标人=["某公司"])], False),
    # The shared text may be any item of the first list.
    ([rec(**{**FULL, "中标人": ["甲", "乙", "某公司"]})], [rec(**FULL)], True),
    # 项目名称 has no class; ¥ (U+00A5) is no amount character, ￥ is.
    ([rec(**{**FULL, "中标金额": []}, 项目名称=["x"])], [rec(**FULL, 项目名称=["x"])], False),
    ([rec(**NO_AMOUNT, **{"报¥": ["1"]})], [rec(**NO_AMOUNT, **{"报¥": ["1"]})], False),
    ([rec(**NO_AMOUNT, **{"报￥": ["1"]})], [rec(**NO_AMOUNT, **{"报￥": ["1"]})], True),
])
def test_bsamejson(json1, json2, expected):
    assert wordbase.bsamejson(json1, json2) is expected
    assert wordbase.bsamejson(json2, json1) is expected


def test_bsamejson_errors_are_the_hosts():
    with pytest.raises(KeyError):
        wordbase.bsamejson([{"地址": [{"t": 1}]}], [{"地址": [{"text": 1}]}])
    with pytest.raises(TypeError):
        wordbase.bsamejson([{1: [{"text": "a"}]}], [{1: [{"text": "a"}]}])
    assert wordbase.bsamejson("[]", "") is False
    with pytest.raises(TypeError):  # "[" is a key of "[" and "["["["] fails, as it does in the host
        wordbase.bsamejson("[]", "[]")
