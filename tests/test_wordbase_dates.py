"""Time expressions, spans from today and day counts, against
python3-dateutil and the host's datetime."""
import datetime as dt
import os
import shutil

import pytest
from dateutil.relativedelta import relativedelta

from fixtures_wordbase import run_wordbase, wordbase


def today():
    return dt.date.today()


def fmt(d):
    return d.strftime("%Y-%m-%d")


def test_listing_gives_text_offset_and_type():
    q = "2024年5月6日至5月8日开标，截止时间为下周三上午9:30，工期30天"
    found = wordbase.get_days_between_words(q)
    assert [e["type"] for e in found] == ["time_span", "time_point", "time_delta"]
    for e in found:
        assert list(e) == ["text", "offset", "type"]
        assert q[e["offset"][0]:e["offset"][1]] == e["text"]
    assert [e["text"] for e in found] == ["2024年5月6日至5月8日", "下周三上午9:30", "30天"]
    assert wordbase.get_days_between_words("没有时间") == []


@pytest.mark.parametrize("question, expected_date, expected_question", [
    ("没有日期的问题", "", "没有日期的问题"),
    ("2024年5月6日前完成", "2024-05-06", "前完成"),
    ("2024年5月6日和2024年6月1日", "2024-06-01", "2024年5月6日和"),
])
def test_word_date_from_the_last_expression(question, expected_date, expected_question):
    assert wordbase.get_word_date(question) == (expected_date, expected_question)


@pytest.mark.parametrize("question, delta, rest", [
    ("工期30天", relativedelta(days=30), "工期"),
    ("3月内", relativedelta(months=3), "内"),
    ("3个月内", relativedelta(months=3), "内"),
    ("2个月和10天", relativedelta(days=10), "和"),
    ("3天或5天", relativedelta(days=3), "或"),
    ("2周", relativedelta(days=14), ""),
    ("3 天", relativedelta(days=3), ""),
    ("３天", relativedelta(days=3), ""),
    ("25个月", relativedelta(months=25), ""),
])
def test_word_date_spans(question, delta, rest):
    date, left = wordbase.get_word_date(question)
    assert date == fmt(dt.datetime.now() + delta)
    assert left == rest


def test_word_date_leaves_chinese_numerals_alone():
    assert wordbase.get_word_date("三个月") == ("", "三个月")


@pytest.mark.skipif(shutil.which("faketime") is None, reason="needs faketime")
@pytest.mark.parametrize("day", ["2024-01-31", "2023-01-31", "2024-03-31", "2024-12-31", "2024-02-29"])
def test_month_span_clips_to_the_month_end(tmp_path, day):
    code = """
    import datetime
    from dateutil.relativedelta import relativedelta
    now = datetime.datetime.now()
    result([[wordbase.get_word_date(q)[0] for q in ("1个月", "13个月", "2天")],
            [(now + relativedelta(months=1)).strftime("%Y-%m-%d"), (now + relativedelta(months=13)).strftime("%Y-%m-%d"),
             (now + relativedelta(days=2)).strftime("%Y-%m-%d")], wordbase.get_days_between_dates("2024-01-01"),
            (now - datetime.datetime(2024, 1, 1)).days])
    """
    value, _, _ = run_wordbase(tmp_path, None, code, env={"FAKETIME": "@" + day + " 12:00:00",
                                                          "LD_PRELOAD": _libfaketime()})
    ours, reference, days, reference_days = value
    assert ours == reference and days == reference_days


def _libfaketime():
    for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"):
        if os.path.exists(path):
            return path
    return ""


@pytest.mark.parametrize("text", ["2024-1-5", "2024-01-05", "1999-12-31", "2030-02-28", "2024-2-29", "2024-1- 5",
                                  "２０２４-01-05"])
def test_days_between_dates_equals_strptime(text):
    d = dt.datetime.strptime(text, "%Y-%m-%d")
    assert wordbase.get_days_between_dates(text) == (dt.datetime.now() - d).days


@pytest.mark.parametrize("text", ["2024-01-05 ", "2024-01-05 10:00", "24-01-05", "2024/01/05", "2023-02-29",
                                  "2024-13-01", "0000-01-01", "", "abc"])
def test_days_between_dates_errors_equal_strptime(text):
    with pytest.raises(ValueError) as expected:
        dt.datetime.strptime(text, "%Y-%m-%d")
    with pytest.raises(ValueError) as got:
        wordbase.get_days_between_dates(text)
    assert str(got.value) == str(expected.value)


def test_days_between_dates_today_and_tomorrow():
    assert wordbase.get_days_between_dates(fmt(today())) == 0
    assert wordbase.get_days_between_dates(fmt(today() + dt.timedelta(days=1))) == -1
    with pytest.raises(TypeError):
        wordbase.get_days_between_dates(20240105)


def test_spans_out_of_range_raise_as_the_host_does():
    with pytest.raises(ValueError, match="out of range"):
        wordbase.get_word_date("99999个月")
    with pytest.raises(OverflowError):
        wordbase.get_word_date("9999999天")
    with pytest.raises(OverflowError):
        wordbase.get_word_date("99999999999天")


# Spans whose count or date leaves what the host can hold: each must fail as
# int() and dateutil's relativedelta fail on it (type and text), never crash
# the host or wrap the year. Run in a child so a crash shows as a failure.
OUT_OF_RANGE_SPANS = """
import datetime
from dateutil.relativedelta import relativedelta

def outcome(call):
    try:
        return ["ok", repr(call())]
    except Exception as e:
        return [type(e).__name__, str(e)]

def reference(count, unit):
    def run():
        n = int(count)
        span = relativedelta(months=n) if unit in ("月", "个月") else relativedelta(days=n * (7 if unit == "周" else 1))
        return (datetime.datetime.now() + span).strftime("%Y-%m-%d")
    return run

rows = []
for count, unit in ARGS:
    q = "交货期" + count + unit
    rows.append([q[:20], outcome(lambda: wordbase.get_word_date(q)[0]), outcome(reference(count, unit))])
big = "交货期" + "7" * 4301 + "天"
rows.append(["qtypricedate", outcome(lambda: wordbase.get_word_qtypricedate(big)[2]), outcome(reference("7" * 4301, "天"))])
result(rows)
"""


def test_spans_beyond_the_host_limits_fail_as_the_host_does(tmp_path):
    spans = [("7" * 4301, unit) for unit in ("天", "周", "月", "个月")] + [
        ("999999999", "天"), ("3000000", "周"), ("3000000", "天"), ("1000000000", "天"), ("2147483648", "天"),
        ("99999", "个月"), ("1000000000000", "月"), ("100000000000000000000000000000", "个月"), ("120", "个月"),
        ("400", "周"),
    ]
    rows, _, _ = run_wordbase(tmp_path, None, OUT_OF_RANGE_SPANS, args=spans)
    for label, ours, reference in rows:
        assert ours == reference, label

