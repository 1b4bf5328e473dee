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
