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


@pytest.fixture
def on_sunday(monkeypatch):
    """The clock at 2026-12-27 10:00 local time."""
    import time
    base = time.mktime((2026, 12, 27, 10, 0, 0, 0, 0, -1))
    monkeypatch.setattr(time, "time", lambda: base)


# Tender notices as they reach the host: publication date, sale span, 工期
# and 质保期 before the deadline; an opening place on a festival-named road,
# organisations named after festivals and a contact person with a festival
# given name after it; weekdays in brackets, spaces from PDF pages, hour 24.
NOTICES = [
    ("""某市第一中学教学楼维修工程招标公告
发布日期：2025年2月28日
一、招标文件发售时间：2025年3月1日至2025年3月7日（法定节假日除外），每日上午9:00至11:30。
二、工期：120日历天；质保期：2年。
三、投标截止时间：2025年3月20日（星期四）上午9时30分，逾期送达的投标文件不予受理。
四、开标地点：国庆东路8号公共资源交易中心三楼开标室。
五、联系人：张国庆；联系电话：0791-86312345""", "2025-03-20"),
    ("""八一南大街道路改造项目竞争性磋商公告
公告日期：2025 年 4 月 1 日
磋商文件获取时间：2025 年 4 月 2 日 至 2025 年 4 月 8 日
计划工期：90 天，质保期：24 个月
响应文件提交截止时间：2025 年 4 月 15 日 14:30
地点：元宵食品有限公司北侧中秋北街18号重阳敬老院二楼
采购人：八一馆站建设指挥部　联系人：李清明""", "2025-04-15"),
    ("""春节家园小区供暖管网更新工程
报名时间：2025年1月6日（周一）至2025年1月10日（周五）
递交截止时间：2025年1月21日（周二）24时
开标地点：五一北路88号国庆大道交叉口东南角
联系人：陈立春　刘冬至""", "2025-01-21"),
    ("""清明派出所办公楼装修工程招标公告
招标文件发售：2025年5月6日至5月12日[星期一]
投标截止：二〇二五 年 五 月 二十七 日 上午十时（礼拜二）前
开标地点：八一农场场部会议室；联系人：王五一""", "2025-05-27"),
]


@pytest.mark.parametrize("notice, deadline", NOTICES)
def test_word_date_gives_the_deadline_of_a_notice(on_sunday, notice, deadline):
    assert wordbase.get_word_date(notice)[0] == deadline


# The forms of tender text that read the wrong date before (today 2026-12-27).
@pytest.mark.parametrize("question, expected", [
    ("投标截止时间：2025年3月10日9时30分。开标地点：国庆东路8号；联系人：张国庆",
     ("2025-03-10", "投标截止时间：。开标地点：国庆东路8号；联系人：张国庆")),
    ("投标截止时间：2025年1月21日（星期二）", ("2025-01-21", "投标截止时间：")),
    ("投标截止时间：2025年1月21日（星期二）前", ("2025-01-21", "投标截止时间：前")),
    ("投标截止时间：2025 年 3 月 10 日 9:30", ("2025-03-10", "投标截止时间：")),
    ("截止时间为2025年3月10日24时", ("2025-03-10", "截止时间为")),
    ("截止时间为2025年3月10日二十四点", ("2025-03-10", "截止时间为")),
    ("国庆节后1000个月", ("2111-02-01", "")),
    ("1899年5月6日", ("1899-05-06", "")),
])
def test_word_date_of_tender_forms(on_sunday, question, expected):
    assert wordbase.get_word_date(question) == expected
