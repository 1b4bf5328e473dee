"""Line breaks inside dates and clocks, and clock minutes and seconds in
Chinese numerals, in every reader of dates (mydate.getdate,
wordbase.get_word_date, get_word_qtypricedate and the time listing; today
2026-12-28).

Text taken from PDF pages and table cells breaks lines anywhere: a break of
any kind, alone or among spaces, reads where a space reads, as the spaces
between the numbers and units of a date or clock do."""
import random

import pytest

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_dates import today_2026_12_28  # noqa: F401  autouse
from fixtures_wordbase import wordbase

# Every line boundary of the host's str.splitlines, alone, doubled and
# among spaces of several kinds.
LINE_BREAKS = ["\n", "\r\n", "\r", "\u2028", "\u2029", "\u0085", "\v", "\f", "\x1c", "\x1d", "\x1e"]
BREAKS = LINE_BREAKS + ["\n\n", " \n", "\n ", "\u3000\r\n\t", " \u2028 ", "\u00a0\n\u3000"]

# Deadlines written as pieces; a break may stand between any two of them.
DEADLINES = [
    (["2025", "年", "5", "月", "7", "日"], "2025-05-07"),
    (["2025", "年", "5", "月", "7", "日", "9", "时", "30", "分"], "2025-05-07"),
    (["2025", "年", "5", "月", "7", "日", "9:30"], "2025-05-07"),
    (["二〇二五", "年", "五", "月", "七", "日", "上午", "九", "点", "三十", "分"], "2025-05-07"),
    (["2025", "年", "11", "月", "27", "日", "下午", "2", "时", "30", "分", "15", "秒"], "2025-11-27"),
    (["2025", "年", "5", "月", "7", "日", "（星期三）", "上午", "10", "点", "整"], "2025-05-07"),
    (["2025", "年", "5", "月", "7", "日", "星期三", "14:30"], "2025-05-07"),
    (["2025-05-07", "9:30"], "2025-05-07"),
    (["2025/5/7", "上午", "9", "时"], "2025-05-07"),
    (["2025", "年", "3", "月", "10", "日", "十", "时", "四十五", "分"], "2025-03-10"),
    (["5", "月", "7", "日", "9", "时", "30", "分"], "2026-05-07"),
    (["25", "年", "5", "月", "7", "日", "9", "点"], "2025-05-07"),
]
LINES = ["某市第一中学教学楼维修工程招标公告", "道路改造项目竞争性磋商公告", "发布日期：2025年2月28日",
         "开标地点：国庆东路8号公共资源交易中心", "联系人：张三，电话：88886666", "采购人：某市教育局"]


def spaced(text):
    """The text with each line break written as a space."""
    return "".join(" " if c in "".join(LINE_BREAKS) else c for c in text)


def readings(text):
    """What the readers of dates give for `text`, its line breaks written as
    spaces in the text get_word_date leaves."""
    date, rest = wordbase.get_word_date(text)
    return (mydate.getdate(text), date, spaced(rest),
            [(e["offset"], e["type"]) for e in wordbase.get_days_between_words(text)])


def notice(rng, deadline, joint):
    """A notice whose last date is its deadline."""
    lines = rng.sample(LINES, 4)
    lines.insert(rng.randint(lines.index("发布日期：2025年2月28日") + 1 if "发布日期：2025年2月28日" in lines else 0, 4),
                 "投标截止时间：" + deadline)
    return joint.join(lines)


@pytest.mark.parametrize("brk", BREAKS, ids=[repr(b) for b in BREAKS])
def test_a_break_anywhere_inside_a_date_or_clock_reads_as_a_space(brk, capsys):
    rng = random.Random(brk)
    wrong = {}
    for pieces, date in DEADLINES:
        assert mydate.getdate(" ".join(pieces)) == date
        for gap in range(1, len(pieces)):
            deadline = "".join(pieces[:gap]) + brk + "".join(pieces[gap:])
            # The deadline alone, after a label, and in a notice whose lines
            # are joined by a break of another kind or the same.
            texts = [deadline, "投标截止时间：" + deadline + "前递交"]
            for text in texts:
                if readings(text) != readings(spaced(text)):
                    wrong[text] = (readings(text), readings(spaced(text)))
            # The listing holds the same expressions, the break inside, and
            # the day is the deadline's.
            listed = [spaced(e["text"]) for e in wordbase.get_days_between_words(texts[1])]
            if mydate.getdate(deadline) != date or \
                    listed != [e["text"] for e in wordbase.get_days_between_words(spaced(texts[1]))]:
                wrong[deadline] = (mydate.getdate(deadline), listed)
            text = notice(rng, deadline, rng.choice(LINE_BREAKS))
            if wordbase.get_word_date(text)[0] != date:
                wrong[text] = wordbase.get_word_date(text)
            # The quantity reader drops the ASCII spaces of its question
            # before it reads the date; a break it keeps reads as a space.
            if wordbase.get_word_qtypricedate(texts[1])[2] != date:
                wrong["qty " + texts[1]] = wordbase.get_word_qtypricedate(texts[1])
    capsys.readouterr()
    assert wrong == {}


@pytest.mark.parametrize("text, date, listed", [
    ("投标截止时间：2025年5月\n7日9:30", ("2025-05-07", "投标截止时间："), ["2025年5月\n7日9:30"]),
    ("投标截止时间：2025年5月7日\n9时30分", ("2025-05-07", "投标截止时间："), ["2025年5月7日\n9时30分"]),
    ("投标截止时间：2025年\r\n5月7日\u2028上午\r9:30前", ("2025-05-07", "投标截止时间：前"),
     ["2025年\r\n5月7日\u2028上午\r9:30"]),
    # A break is no line's end inside a name: 国庆 at a line's end after a
    # name stays a time, and a surname at a line's end begins no name.
    ("开标时间2025年5月7日\n联系人：张三\n国庆", ("2027-10-01", "开标时间2025年5月7日\n联系人：张三\n"),
     ["2025年5月7日", "国庆"]),
    ("截止时间：2025年5月7日\n王\n国庆", ("2027-10-01", "截止时间：2025年5月7日\n王\n"), ["2025年5月7日", "国庆"]),
    ("截止时间：2025年5月7日，王 国庆", ("2025-05-07", "截止时间：，王 国庆"), ["2025年5月7日"]),
    # A festival word at a line's end stands as before punctuation.
    ("开标地点：国庆\n东路8号", ("2027-10-01", "开标地点：\n东路8号"), ["国庆"]),
])
def test_breaks_in_deadlines_and_names(text, date, listed):
    assert wordbase.get_word_date(text) == date
    assert [e["text"] for e in wordbase.get_days_between_words(text)] == listed
    assert mydate.getdate(listed[-1]) == date[0]


def chinese_numerals(n):
    """The ways a clock's minute or second n (0 to 59) is written in Chinese
    numerals: 零, 〇; 五, 零五, 〇五; 十, 十五; 二十, 四十五."""
    digits = "零一二三四五六七八九"
    if n == 0:
        return ["零", "〇"]
    if n < 10:
        return [digits[n], "零" + digits[n], "〇" + digits[n]]
    tens, ones = divmod(n, 10)
    return [("" if tens == 1 else digits[tens]) + "十" + (digits[ones] if ones else "")]


HOURS = {"十时": 10, "十点": 10, "二十三时": 23, "上午九点": 9, "下午三时": 15, "零点": 0}


@pytest.mark.parametrize("hour", HOURS)
def test_clock_minutes_and_seconds_in_chinese_numerals(hour):
    wrong = {}
    for n in range(60):
        for written in chinese_numerals(n):
            for clock, digits in [(hour + written + "分", f"{HOURS[hour]}时{n}分"),
                                  (hour + "三十分" + written + "秒", f"{HOURS[hour]}时30分{n}秒"),
                                  (hour + written + "分" + written + "秒", f"{HOURS[hour]}时{n}分{n}秒")]:
                text = "开标时间：2028年10月12日" + clock
                got = (wordbase.get_word_date(text), [e["text"] for e in wordbase.get_days_between_words(text)],
                       mydate.getdate(clock))
                expected = (("2028-10-12", "开标时间："), ["2028年10月12日" + clock],
                            mydate.getdate(digits) or "2026-12-28")
                if got != expected:
                    wrong[text] = got
    assert wrong == {}
    # A minute of more than 59 makes no clock: the date stands alone.
    assert [e["text"] for e in wordbase.get_days_between_words("2028年10月12日十时六十分")] == ["2028年10月12日"]
