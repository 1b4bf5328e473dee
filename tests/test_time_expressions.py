"""Festivals, solar terms, seasons, period edges, periods ending now,
repeated times and clock times, read by mydate.getdate and listed by
wordbase. Lunar dates are checked against python3-lunardate and solar terms
against the sun's position from python3-ephem."""
import calendar
import datetime as dt
import math
import os
import shutil
import time

import ephem
import pytest
from lunardate import LunarDate

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_wordbase import run_wordbase, wordbase


def at(monkeypatch, year, month, day, hour=10):
    base = time.mktime((year, month, day, hour, 0, 0, 0, 0, -1))
    monkeypatch.setattr(time, "time", lambda: base)


# ---- Oracles ----------------------------------------------------------------

def lunar_new_year_eve(year):
    """The last day of the twelfth month of lunar `year`."""
    try:
        return LunarDate(year, 12, 30).toSolarDate()
    except ValueError:
        return LunarDate(year, 12, 29).toSolarDate()


SOLAR_TERMS = ["小寒", "大寒", "立春", "雨水", "惊蛰", "春分", "清明", "谷雨", "立夏", "小满", "芒种", "夏至",
               "小暑", "大暑", "立秋", "处暑", "白露", "秋分", "寒露", "霜降", "立冬", "小雪", "大雪", "冬至"]


def solar_term_date(year, index):
    """The China Standard Time day on which the sun's apparent longitude
    reaches the term's (小寒 285 degrees, each next 15 more)."""
    target = math.radians((285 + 15 * index) % 360)

    def gap(t):
        sun = ephem.Sun(t)
        lon = ephem.Ecliptic(ephem.Equatorial(sun.g_ra, sun.g_dec, epoch=t), epoch=t).lon
        return (lon - target + math.pi) % (2 * math.pi) - math.pi

    guess = ephem.Date(dt.datetime(year, 1, 6)) + 15.2184 * index
    moment = ephem.newton(gap, guess, guess + 1)
    return (ephem.Date(moment).datetime() + dt.timedelta(hours=8)).date()


# ---- The lunar calendar and the solar terms over 1900-2100 ----------------

LUNAR_FESTIVALS = [
    ("春节", lambda y: LunarDate(y, 1, 1).toSolarDate()),
    ("元宵节", lambda y: LunarDate(y, 1, 15).toSolarDate()),
    ("端午节", lambda y: LunarDate(y, 5, 5).toSolarDate()),
    ("七夕", lambda y: LunarDate(y, 7, 7).toSolarDate()),
    ("中秋节", lambda y: LunarDate(y, 8, 15).toSolarDate()),
    ("重阳节", lambda y: LunarDate(y, 9, 9).toSolarDate()),
    ("腊八", lambda y: LunarDate(y, 12, 8).toSolarDate()),
    ("除夕", lunar_new_year_eve),
]


@pytest.mark.parametrize("name, oracle", LUNAR_FESTIVALS, ids=[name for name, _ in LUNAR_FESTIVALS])
def test_lunar_festivals_of_every_year_match_lunardate(monkeypatch, name, oracle):
    at(monkeypatch, 2026, 12, 27)
    wrong = {}
    for year in range(1900, 2100):
        got, expected = mydate.getdate(f"{year}年{name}"), oracle(year).isoformat()
        if got != expected:
            wrong[year] = (got, expected)
    assert wrong == {}


def nth_weekday(year, month, nth, weekday):
    """The nth `weekday` (0 Monday) of a month, by the host's calendar."""
    days = [d for d in calendar.Calendar().itermonthdates(year, month) if d.month == month and d.weekday() == weekday]
    return days[nth - 1]


WEEKDAY_FESTIVALS = [("母亲节", 5, 2, 6), ("父亲节", 6, 3, 6), ("感恩节", 11, 4, 3)]


@pytest.mark.parametrize("name, month, nth, weekday", WEEKDAY_FESTIVALS, ids=[row[0] for row in WEEKDAY_FESTIVALS])
def test_weekday_festivals_of_every_year_match_the_calendar(monkeypatch, name, month, nth, weekday):
    at(monkeypatch, 2026, 12, 27)
    wrong = {}
    for year in range(1900, 2101):
        got, expected = mydate.getdate(f"{year}年{name}"), nth_weekday(year, month, nth, weekday).isoformat()
        if got != expected:
            wrong[year] = (got, expected)
    assert wrong == {}


def test_solar_terms_match_the_suns_position(monkeypatch):
    at(monkeypatch, 2026, 12, 27)
    wrong = {}
    checks = [(year, index) for year in range(1900, 2101) for index in (6, 23)]
    checks += [(year, index) for year in range(1900, 2101, 10) for index in range(24) if index not in (6, 23)]
    for year, index in checks:
        # 小寒 and 大寒 of a year are those of the January after it.
        term_year = year + 1 if index < 2 else year
        if term_year > 2100:
            continue
        got = mydate.getdate(f"{year}年{SOLAR_TERMS[index]}")
        expected = solar_term_date(term_year, index).isoformat()
        if got != expected:
            wrong[(year, SOLAR_TERMS[index])] = (got, expected)
    assert wrong == {}


@pytest.mark.parametrize("text, start_term, end_term", [
    ("春季", 2, 8), ("夏季", 8, 14), ("秋天", 14, 20), ("冬季", 20, 2),
])
@pytest.mark.parametrize("year", [1901, 1984, 2024, 2027, 2099])
def test_seasons_end_the_day_before_the_next_season(monkeypatch, text, start_term, end_term, year):
    at(monkeypatch, 2026, 12, 27)
    end_year = year + 1 if end_term < start_term else year
    expected = solar_term_date(end_year, end_term) - dt.timedelta(days=1)
    assert mydate.getdate(f"{year}年{text}") == expected.isoformat()


# ---- The table, today 2026-12-27 ----------------------------------

# (text, getdate, listing as (text, type) pairs)
TODAY_2026_12_27 = [
    ("国庆节前完成", "2027-10-01", [("国庆节", "time_point")]),
    ("2027年元旦", "2027-01-01", [("2027年元旦", "time_point")]),
    ("春节后", "2027-02-06", [("春节", "time_point")]),
    ("中秋节", "2027-09-15", [("中秋节", "time_point")]),
    ("端午节", "2027-06-09", [("端午节", "time_point")]),
    ("清明", "2027-04-05", [("清明", "time_point")]),
    ("冬至", "2027-12-22", [("冬至", "time_point")]),
    ("今年春季", "2026-05-04", [("今年春季", "time_span")]),
    ("2027年夏季", "2027-08-07", [("2027年夏季", "time_span")]),
    ("月底", "2026-12-31", [("月底", "time_span")]),
    ("年底", "2026-12-31", [("年底", "time_span")]),
    ("月初", "2026-12-05", [("月初", "time_span")]),
    ("年初", "2026-02-28", [("年初", "time_span")]),
    ("本季度", "2026-12-31", [("本季度", "time_span")]),
    ("上季度", "2026-09-30", [("上季度", "time_span")]),
    ("最近三天", "2026-12-27", [("最近三天", "time_span")]),
    ("过去一周", "2026-12-27", [("过去一周", "time_span")]),
    ("近三年", "2026-12-27", [("近三年", "time_span")]),
    ("今年以来", "2026-12-27", [("今年以来", "time_span")]),
    ("2025年以来", "2026-12-27", [("2025年以来", "time_span")]),
    ("每周一", "2026-12-21", [("每周一", "time_period")]),
    ("每隔3天", "", [("每隔3天", "time_period")]),
    ("3点", "2026-12-27", [("3点", "time_point")]),
    ("下午3点", "2026-12-27", [("下午3点", "time_point")]),
    ("晚上8点半", "2026-12-27", [("晚上8点半", "time_point")]),
    ("国庆节前30天", "2027-09-01", [("国庆节前30天", "time_point")]),
]


@pytest.mark.parametrize("text, date, listing", TODAY_2026_12_27, ids=[row[0] for row in TODAY_2026_12_27])
def test_new_families_are_read_and_listed(monkeypatch, text, date, listing):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date
    found = wordbase.get_days_between_words(text)
    assert [(e["text"], e["type"]) for e in found] == listing
    for e in found:
        assert list(e) == ["text", "offset", "type"] and text[e["offset"][0]:e["offset"][1]] == e["text"]


# ---- Spans' ends at month, year and leap-year edges -------------------------

@pytest.mark.parametrize("today, text, date", [
    ((2024, 2, 10), "月底", "2024-02-29"),
    ((2023, 2, 10), "月底", "2023-02-28"),
    ((2024, 2, 10), "年初", "2024-02-29"),
    ((2026, 12, 27), "下个月初", "2027-01-05"),
    ((2026, 12, 27), "下季度", "2027-03-31"),
    ((2027, 1, 3), "上季度", "2026-12-31"),
    ((2024, 5, 15), "本季度末", "2024-06-30"),
    ((2024, 12, 31), "明年初", "2025-02-28"),
    ((2027, 12, 31), "明年初", "2028-02-29"),
    ((2024, 2, 29), "近一年", "2024-02-29"),
    ((2026, 12, 31), "元旦", "2027-01-01"),
    ((2027, 1, 1), "元旦", "2027-01-01"),
    ((2027, 1, 2), "元旦", "2028-01-01"),
    ((2026, 12, 27), "冬季", "2027-02-03"),
])
def test_spans_end_at_the_edges(monkeypatch, today, text, date):
    at(monkeypatch, *today)
    assert mydate.getdate(text) == date


# ---- get_word_date on top of the listing -----------------------------------

def _libfaketime():
    for path in ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"):
        if os.path.exists(path):
            return path
    return ""


@pytest.mark.skipif(shutil.which("faketime") is None, reason="needs faketime")
def test_word_date_reads_festivals_and_their_offsets(tmp_path):
    code = """
    result([list(wordbase.get_word_date(q)) for q in ARGS])
    """
    questions = ["国庆节前30天", "国庆节前完成", "交货期为春节后10天", "请于月底前提交", "本季度内完成，工期30天"]
    value, _, _ = run_wordbase(tmp_path, None, code, args=questions,
                               env={"FAKETIME": "@2026-12-27 12:00:00", "LD_PRELOAD": _libfaketime()})
    assert value == [
        ["2027-09-01", ""],
        ["2027-10-01", "前完成"],
        ["2027-02-16", "交货期为"],
        ["2026-12-31", "请于前提交"],
        # The last expression is the duration 30天, which resolves to no
        # date: the day span decides and is cut out.
        ["2027-01-26", "本季度内完成，工期"],
    ]


# ---- Names and counts that are no time, today 2026-12-27 -------------------

# (text, getdate): a festival, solar term or season word that is part of a
# name reads as nothing; the same word as a true mention reads as its day.
NAMES_AND_FESTIVALS = [
    # names: a place or organisation word after it, or a title
    ("国庆路", ""), ("国庆路小学", ""), ("中秋路", ""), ("冬至社区", ""), ("清明村", ""),
    ("双十一物流园", ""), ("五一广场", ""), ("八一中学", ""), ("八一路", ""), ("端午桥", ""),
    ("元宵街道", ""), ("立春小区", ""), ("七夕科技有限公司", ""), ("重阳大厦", ""), ("春天花园", ""),
    ("《清明》", ""), ("朗诵《中秋》", ""),
    # true mentions
    ("国庆节前完成", "2027-10-01"), ("中秋节放假", "2027-09-15"), ("2027年春节后", "2027-02-06"),
    ("中秋节学校放假", "2027-09-15"), ("国庆节期间", "2027-10-01"), ("五一前交货", "2027-05-01"),
    ("清明节前后", "2027-04-05"), ("冬至前完成", "2027-12-22"), ("双十一活动", "2027-11-11"),
    ("八一建军节", "2027-08-01"), ("重阳节敬老院慰问", "2027-10-08"), ("元宵节", "2027-02-20"),
    ("端午节当天", "2027-06-09"), ("2027年元旦", "2027-01-01"), ("冬季", "2027-02-03"),
]


@pytest.mark.parametrize("text, date", NAMES_AND_FESTIVALS, ids=[row[0] for row in NAMES_AND_FESTIVALS])
def test_festival_words_in_names_are_no_time(monkeypatch, text, date):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date
    assert bool(wordbase.get_days_between_words(text)) == bool(date)


# (text, getdate): a bare count of 点 is no clock time; an hour with a
# period of the day, minutes, 整, a date or a time word around it is one.
COUNTS_AND_CLOCK_TIMES = [
    ("以下三点", ""), ("共5点", ""), ("三点要求", ""), ("两点意见", ""), ("3点建议", ""),
    ("提出以下十二点", ""), ("需满足以下三点", ""), ("注意以下3点", ""),
    ("下午3点", "2026-12-27"), ("明天3点前", "2026-12-28"), ("3点整", "2026-12-27"),
    ("15点30分", "2026-12-27"), ("晚上8点半", "2026-12-27"), ("9点钟", "2026-12-27"),
    ("3点前提交", "2026-12-27"), ("截止3点", "2026-12-27"), ("9点至11点", "2026-12-27"),
    ("每天3点", "2026-12-27"), ("3点", "2026-12-27"), ("21点", "2026-12-27"),
    ("二十一点", "2026-12-27"), ("晚上二十三点", "2026-12-27"), ("二十一点三十分", "2026-12-27"),
]


@pytest.mark.parametrize("text, date", COUNTS_AND_CLOCK_TIMES, ids=[row[0] for row in COUNTS_AND_CLOCK_TIMES])
def test_bare_counts_of_points_are_no_clock_time(monkeypatch, text, date):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date


# A name or a count later in the sentence no longer replaces its deadline.
SENTENCES = [
    ("2024年5月6日在国庆路小学开标", ("2024-05-06", "在国庆路小学开标")),
    ("开标时间2024年5月6日，地点中秋路", ("2024-05-06", "开标时间，地点中秋路")),
    ("开标时间2024年5月6日，冬至社区改造", ("2024-05-06", "开标时间，冬至社区改造")),
    ("开标时间2024年5月6日，清明村", ("2024-05-06", "开标时间，清明村")),
    ("开标时间2024年5月6日，双十一物流园", ("2024-05-06", "开标时间，双十一物流园")),
    ("2024年5月6日前提交，需满足以下三点", ("2024-05-06", "前提交，需满足以下三点")),
    ("投标截止2024年5月6日，注意以下3点", ("2024-05-06", "投标截止，注意以下3点")),
    # get_word_date reads "now" from the host's time.time.
    ("国庆节前完成", ("2027-10-01", "前完成")),
    ("下周三交货", ("2026-12-30", "交货")),
]


@pytest.mark.parametrize("text, expected", SENTENCES, ids=[row[0] for row in SENTENCES])
def test_word_date_keeps_the_sentences_date(monkeypatch, text, expected):
    at(monkeypatch, 2026, 12, 27)
    assert wordbase.get_word_date(text) == expected


def test_word_date_follows_the_hosts_clock(monkeypatch):
    at(monkeypatch, 2030, 5, 1)
    assert wordbase.get_word_date("国庆节前完成") == ("2030-10-01", "前完成")
    assert wordbase.get_word_date("下周三交货") == ("2030-05-08", "交货")


@pytest.mark.parametrize("digits, numeral", [("周3", "周三"), ("星期3", "星期三"), ("下周3", "下周三"),
                                             ("上周7", "上周日"), ("(星期1)", "(星期一)")])
def test_weekdays_in_digits_read_as_in_numerals(monkeypatch, digits, numeral):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(digits) == mydate.getdate(numeral) != ""


def test_question_with_numerals_converted_names_the_same_weekday(monkeypatch):
    at(monkeypatch, 2026, 12, 27)
    assert wordbase.get_word_qtypricedate("下周三交货")[2] == wordbase.get_word_date("下周三交货")[0] == "2026-12-30"
    # A count per week is no weekday.
    assert mydate.getdate("每周3次") == ""


@pytest.mark.parametrize("text, date", [
    ("2024年国庆节后1000天", dt.date(2024, 10, 1) + dt.timedelta(days=1000)),
    ("国庆节前3000天", dt.date(2027, 10, 1) - dt.timedelta(days=3000)),
    ("1000天后", dt.date(2026, 12, 27) + dt.timedelta(days=1000)),
    ("春节后200周", LunarDate(2027, 1, 1).toSolarDate() + dt.timedelta(weeks=200)),
])
def test_day_offsets_of_any_length(monkeypatch, text, date):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date.isoformat()


@pytest.mark.parametrize("text", ["1899年冬至", "2150年中秋节", "2150年春季", "1850年春节", "国庆节后999999999天"])
def test_days_outside_the_calendar_are_no_date(monkeypatch, text):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == ""


# Tender forms (today 2026-12-27): festival words in names beside true
# mentions, weekdays in brackets after a date, spaces inside dates, hour 24,
# long festival offsets and years outside 1900-2199.
@pytest.mark.parametrize("text, date", [
    ("国庆大道", ""), ("八一南大街", ""), ("元宵食品有限公司", ""), ("春节家园", ""), ("重阳敬老院", ""),
    ("八一馆站", ""), ("李清明", ""), ("张国庆", ""), ("国庆东路8号", ""),
    ("春节前", "2027-02-06"), ("国庆期间", "2027-10-01"), ("元旦当天", "2027-01-01"), ("2027年春节后", "2027-02-06"),
    ("中秋节放假", "2027-09-15"), ("国庆节前30天", "2027-09-01"), ("每年春节", "2026-02-17"),
    ("2025年1月21日（星期二）至2025年1月28日", "2025-01-28"),
    ("2025年1月21日（周二）至2025年1月28日", "2025-01-28"),
    ("2025年1月21日（礼拜二）至2025年1月28日", "2025-01-28"),
    ("2025年1月21日[星期二]至2025年1月28日", "2025-01-28"),
    ("2025年1月21日（星期二）前", "2025-01-21"),
    ("2025年1月21日（星期五）", "2025-01-21"),
    ("2025年 3月 10日", "2025-03-10"),
    ("二〇二五 年 三 月 十 日", "2025-03-10"),
    ("2025\u00a0年\u00a03\u00a0月\u00a010\u00a0日", "2025-03-10"),
    ("2025\u2009年\u20093\u2009月\u200910\u2009日", "2025-03-10"),
    ("2025年3月10日24时", "2025-03-10"),
    ("国庆节后1000个月", "2111-02-01"),
    ("1899年5月6日", "1899-05-06"),
    ("2300年1月2日", "2300-01-02"),
])
def test_getdate_of_tender_forms(monkeypatch, text, date):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date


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
def test_word_date_gives_the_deadline_of_a_notice(monkeypatch, notice, deadline):
    at(monkeypatch, 2026, 12, 27)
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
def test_word_date_of_tender_forms(monkeypatch, question, expected):
    at(monkeypatch, 2026, 12, 27)
    assert wordbase.get_word_date(question) == expected


# An hour before 内 is a count of hours, no clock time today; an hour read as
# a clock time elsewhere, 24 among them, still is one (today 2026-12-27).
@pytest.mark.parametrize("text, date", [
    ("收到通知后24时内回复", ""), ("中标通知书发出后12时内", ""), ("二十四时内", ""), ("24点内", ""),
    ("今天24点前", "2026-12-27"), ("明天24时", "2026-12-28"), ("截止时间为24时", "2026-12-27"),
    ("下午3时", "2026-12-27"), ("2025年3月10日24时", "2025-03-10"),
])
def test_hours_before_nei_are_counts(monkeypatch, text, date):
    at(monkeypatch, 2026, 12, 27)
    assert mydate.getdate(text) == date
