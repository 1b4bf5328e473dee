"""Deadlines of generated tender notices, as wordbase.get_word_date and
mydate.getdate read them (today 2026-12-28): a weekday note after the
deadline behind any separator or bracket pair, a festival word before a
clock time in digits, a contact whose given name is a festival word after
any surname of the Hundred Family Surnames or after a person label, and
offsets and years at the edges of the calendar."""
import datetime as dt
import random

import pytest
from dateutil.relativedelta import relativedelta

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_dates import today_2026_12_28  # noqa: F401  autouse
from fixtures_wordbase import wordbase


# The Hundred Family Surnames as published: its single surnames in verse
# order, then its compound surnames and the singles among them.
CLASSIC_SINGLES = (
    "赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻柏水窦章云苏潘葛奚范彭郎"
    "鲁韦昌马苗凤花方俞任袁柳酆鲍史唐费廉岑薛雷贺倪汤滕殷罗毕郝邬安常乐于时傅皮卞齐康伍余元卜顾孟平黄"
    "和穆萧尹姚邵湛汪祁毛禹狄米贝明臧计伏成戴谈宋茅庞熊纪舒屈项祝董梁杜阮蓝闵席季麻强贾路娄危江童颜郭"
    "梅盛林刁钟徐邱骆高夏蔡田樊胡凌霍虞万支柯昝管卢莫经房裘缪干解应宗丁宣贲邓郁单杭洪包诸左石崔吉钮龚"
    "程嵇邢滑裴陆荣翁荀羊於惠甄曲家封芮羿储靳汲邴糜松井段富巫乌焦巴弓牧隗山谷车侯宓蓬全郗班仰秋仲伊宫"
    "宁仇栾暴甘钭厉戎祖武符刘景詹束龙叶幸司韶郜黎蓟薄印宿白怀蒲邰从鄂索咸籍赖卓蔺屠蒙池乔阴郁胥能苍双"
    "闻莘党翟谭贡劳逄姬申扶堵冉宰郦雍郤璩桑桂濮牛寿通边扈燕冀郏浦尚农温别庄晏柴瞿阎充慕连茹习宦艾鱼容"
    "向古易慎戈廖庾终暨居衡步都耿满弘匡国文寇广禄阙东欧殳沃利蔚越夔隆师巩厍聂晁勾敖融冷訾辛阚那简饶空"
    "曾毋沙乜养鞠须丰巢关蒯相查后荆红游竺权逯盖益桓公"
    "仉督晋楚闫法汝鄢涂钦归海岳帅缑亢况郈有琴商牟佘佴墨哈谯笪年爱阳佟言福"
)
CLASSIC_COMPOUNDS = (
    "万俟 司马 上官 欧阳 夏侯 诸葛 闻人 东方 赫连 皇甫 尉迟 公羊 澹台 公冶 宗政 濮阳 淳于 单于 太叔 申屠 "
    "公孙 仲孙 轩辕 令狐 钟离 宇文 长孙 慕容 鲜于 闾丘 司徒 司空 丌官 司寇 子车 颛孙 端木 巫马 公西 漆雕 "
    "乐正 壤驷 公良 拓跋 夹谷 宰父 谷梁 段干 百里 东郭 南门 呼延 羊舌 微生 梁丘 左丘 东门 西门 伯赏 南宫 "
    "第五"
).split()
# Common modern surnames outside it.
MODERN_SINGLES = "付肖覃冼禤亓禚揭甯兰谌庹粟练官代苑栗仝区邝麦迟苟"
SURNAMES = sorted(set(CLASSIC_SINGLES) | set(MODERN_SINGLES)) + CLASSIC_COMPOUNDS

# Festival and solar-term words that are also given names.
GIVEN_NAMES = ["国庆", "清明", "立春", "冬至", "五一", "中秋", "元旦", "端午", "建军", "夏至"]
PERSON_LABELS = ["联系人", "负责人", "项目经理", "经办人", "代理人", "项目负责人", "技术负责人", "采购人代表",
                 "联系人员"]
COLONS = ["：", ":", " ：", "： ", ": "]

# Opening and closing brackets of ASCII and CJK text, full-width, small and
# vertical forms among them.
BRACKETS = [
    ("(", ")"), ("[", "]"), ("{", "}"), ("<", ">"), ("（", "）"), ("［", "］"), ("｛", "｝"), ("＜", "＞"),
    ("〈", "〉"), ("《", "》"), ("「", "」"), ("『", "』"), ("【", "】"), ("〔", "〕"), ("〖", "〗"),
    ("〘", "〙"), ("〚", "〛"), ("﹙", "﹚"), ("﹛", "﹜"), ("﹝", "﹞"), ("﹤", "﹥"), ("｟", "｠"),
    ("︵", "︶"), ("︷", "︸"), ("︹", "︺"), ("﹁", "﹂"), ("⟨", "⟩"), ("〈", "〉"), ("“", "”"), ("«", "»"),
]
SEPARATORS = ["，", "、", ",", "；"]
NOTE_FORMS = ([(s, "") for s in SEPARATORS] + BRACKETS + [("，" + o, c) for o, c in BRACKETS])
WEEKDAYS = [unit + day for unit in ("星期", "周", "礼拜") for day in "一二三四五六日天"]
TIMES = ["", "上午9:30", "下午2时30分", " 9:00", "9时"]


def notice(rng, deadline, contact="联系人：张三"):
    title = rng.choice(["某市第一中学教学楼维修工程招标公告", "道路改造项目竞争性磋商公告", "供暖管网更新工程"])
    place = rng.choice(["国庆东路8号公共资源交易中心", "八一南大街18号", "元宵食品有限公司北侧"])
    return "\n".join([title, "发布日期：2025年2月28日", "投标截止时间：" + deadline, "开标地点：" + place,
                      contact + "，电话：88886666"])


def misread(cases):
    """The cases (label, notice, deadline text or None, date) where
    get_word_date of the notice, or getdate of the deadline text, gives
    another date, with what they gave."""
    wrong = {}
    for label, text, deadline, date in cases:
        got = (wordbase.get_word_date(text)[0], date if deadline is None else mydate.getdate(deadline))
        if got != (date, date):
            wrong[label] = got
    return wrong


def random_date(rng):
    month, day = rng.randint(1, 12), rng.randint(1, 28)
    return f"2025年{month}月{day}日", f"2025-{month:02d}-{day:02d}"


@pytest.mark.parametrize("opening, closing", NOTE_FORMS, ids=[o + c for o, c in NOTE_FORMS])
def test_weekday_note_after_the_deadline(opening, closing):
    rng = random.Random(opening + closing)
    cases = []
    for weekday in WEEKDAYS:
        written, date = random_date(rng)
        deadline = written + opening + weekday + closing + rng.choice(TIMES)
        cases.append((deadline, notice(rng, deadline), deadline, date))
    assert misread(cases) == {}


# Festivals read with a clock time right after them, by their day in 2027
# (the coming one from 2026-12-28).
FESTIVAL_DAYS = {
    "五一": "05-01", "五一节": "05-01", "五一劳动节": "05-01", "劳动节": "05-01", "八一": "08-01",
    "八一建军节": "08-01", "建军节": "08-01", "三八": "03-08", "三八节": "03-08", "妇女节": "03-08",
    "五四青年节": "05-04", "六一": "06-01", "六一儿童节": "06-01", "七一": "07-01", "国庆": "10-01",
    "国庆节": "10-01", "元旦": "01-01", "教师节": "09-10", "圣诞节": "12-25", "双十一": "11-11",
}
CLOCK_TIMES = ["9时", "9点", "9:00", "9时30分", "10时", "14:30"]


@pytest.mark.parametrize("festival", FESTIVAL_DAYS)
def test_festival_before_a_clock_time_in_digits(festival):
    rng = random.Random(festival)
    deadlines = [rng.choice(["2027年", ""]) + festival + clock + tail
                 for clock in CLOCK_TIMES for tail in ("前递交", "之前递交", "开标")]
    cases = [(d, notice(rng, d), d, "2027-" + FESTIVAL_DAYS[festival]) for d in deadlines]
    assert misread(cases) == {}


def test_shiyi_alone_stays_no_national_day():
    assert mydate.getdate("十一9时前") == "2026-12-28"
    assert mydate.getdate("十一前递交") == ""


def test_contact_names_after_every_surname():
    rng = random.Random(7)
    cases = []
    for surname in SURNAMES:
        name = surname + rng.choice(GIVEN_NAMES)
        contact = rng.choice(["联系人：", "联系人：王五、", "项目负责人: "]) + name
        written, date = random_date(rng)
        cases.append((contact, notice(rng, written + "9:30", contact), None, date))
    assert misread(cases) == {}
    assert {surname: mydate.getdate(surname + "国庆") for surname in SURNAMES if mydate.getdate(surname + "国庆")} == {}


@pytest.mark.parametrize("label", PERSON_LABELS)
def test_any_name_after_a_person_label(label):
    rng = random.Random(label)
    cases = []
    # Characters that are no surname of the table before the given name, or
    # none.
    for given in GIVEN_NAMES:
        for lead in ("", "乙", "甲乙"):
            contact = label + rng.choice(COLONS) + lead + given
            written, date = random_date(rng)
            cases.append((contact, notice(rng, written + "上午9:30", contact), None, date))
    assert misread(cases) == {}


@pytest.mark.parametrize("text, date", [
    ("春节前一天", "2027-02-05"), ("2024年5月6日至今", "2026-12-28"), ("国庆节后3天", "2027-10-04"),
    ("请于国庆前递交", "2027-10-01"), ("定于国庆。", "2027-10-01"), ("备战国庆。", "2027-10-01"),
    ("联系人：张三，国庆期间值班", "2027-10-01"), ("上官国庆前", "2027-10-01"),
])
def test_real_phrases_stay_read(text, date):
    assert mydate.getdate(text) == date


@pytest.mark.parametrize("text", ["国庆节后1000000000天", "2025年3月10日后1000000000天", "春节前99999999999999个月",
                                  "国庆节后999999999天", "国庆节后10000000000年"])
def test_offsets_leaving_the_calendar_give_no_date(text):
    assert mydate.getdate(text) == ""


@pytest.mark.parametrize("text, date", [
    ("0999年1月1日", "0999-01-01"), ("0100年2月3日", "0100-02-03"), ("0001年1月1日", "0001-01-01"),
    ("1000年1月1日", "1000-01-01"),
])
def test_years_with_leading_zeros_read_in_both(text, date):
    assert mydate.getdate(text) == date
    assert wordbase.get_word_date("截止" + text + "前") == (date, "截止前")


# After 周, 星期 and 礼拜 only the weekday numerals 一 to 六, 日 and 天, and
# the digits 1 to 7, make a weekday (this week from 2026-12-28, a Monday,
# or the week a shift names); 七, 〇, 零, 两, 八, 九, 十 and other digits
# make none, so a festival word after them reads as itself.
WEEKDAY_NUMERALS = {**{c: i + 1 for i, c in enumerate("一二三四五六")}, "日": 7, "天": 7,
                    **{str(i): i for i in range(1, 8)}}
SHIFTS = {"": 0, "本": 0, "这": 0, "下": 1, "下个": 1, "下下": 2, "上": -1, "上个": -1}


@pytest.mark.parametrize("unit", ["周", "星期", "礼拜"])
def test_only_weekday_numerals_make_a_weekday(unit):
    misread = {}
    for shift, weeks in SHIFTS.items():
        for numeral in "一二三四五六七八九十〇零两日天0123456789":
            for tail in ("", "前", "交货"):
                text = shift + unit + numeral + tail
                day = WEEKDAY_NUMERALS.get(numeral)
                expected = "" if day is None else (dt.date(2026, 12, 28) + dt.timedelta(weeks=weeks, days=day - 1)).isoformat()
                if day is None and shift:  # the week itself: 下周七 is next week
                    expected = (dt.date(2026, 12, 28) + dt.timedelta(weeks=weeks, days=6)).isoformat()
                if mydate.getdate(text) != expected:
                    misread[text] = mydate.getdate(text)
    # A festival word after a non-weekday numeral (周 is a surname, so
    # 周七夕 is a name); a festival word, a given name, after 周 as a surname
    # right after a person label.
    for text, date in [(unit + "七夕", "" if unit == "周" else "2027-08-08"),
                       ("联系人" + unit + "七夕", "" if unit == "周" else "2027-08-08"),
                       ("联系人周五一", ""), ("联系人：周三八", ""), ("联系人周六一，电话：88886666", "")]:
        if mydate.getdate(text) != date:
            misread[text] = mydate.getdate(text)
    assert misread == {}


# Every festival word the parser reads (fixed, lunar and n-th weekday
# ones), the solar terms that need no year, and the seasons.
FESTIVALS = [
    "元旦", "情人节", "三八妇女节", "三八节", "妇女节", "女神节", "三八", "植树节", "消费者权益日", "愚人节", "地球日",
    "五一劳动节", "五一节", "劳动节", "五一", "五四青年节", "青年节", "护士节", "六一儿童节", "六一节", "儿童节", "六一",
    "七一建党节", "建党节", "七一", "八一建军节", "建军节", "八一", "教师节", "国庆节", "国庆", "万圣节", "双十一", "双11",
    "双十二", "双12", "圣诞节", "圣诞", "春节", "大年初一", "大年初二", "大年初三", "大年初四", "大年初五", "大年初六",
    "大年初七", "大年初八", "大年初九", "大年初十", "元宵节", "元宵", "龙抬头", "上巳节", "端午节", "端午", "端阳节", "端阳",
    "七夕节", "七夕", "中元节", "中元", "中秋节", "中秋", "重阳节", "重阳", "寒衣节", "下元节", "腊八节", "腊八", "除夕",
    "大年三十", "母亲节", "父亲节", "感恩节",
]
SOLAR_TERMS = ["小寒", "大寒", "立春", "春分", "清明", "清明节", "立夏", "夏至", "小暑", "大暑", "立秋", "秋分", "霜降",
               "立冬", "冬至"]
SEASONS = ["春季", "春天", "夏季", "夏天", "秋季", "秋天", "冬季", "冬天"]
RELATION_WORDS = ["前", "后", "以前", "以后", "之前", "之后", "前后", "前夕", "过后", "期间", "假期", "当天", "当日", "当晚",
                  "之际", "放假", "开始", "结束", "截止", "为止", "左右", "至元旦", "到春节", "起"]
# Offsets after the day, and how far they move it.
OFFSETS = {"前3天": relativedelta(days=-3), "后3天": relativedelta(days=3), "以后5天": relativedelta(days=5),
           "之前10日": relativedelta(days=-10), "后两周": relativedelta(weeks=2), "前1周": relativedelta(weeks=-1),
           "后2个星期": relativedelta(weeks=2), "之后三天": relativedelta(days=3), "后3个月": relativedelta(months=3),
           "前1个月": relativedelta(months=-1), "后1年": relativedelta(years=1)}
LEADS = ["于", "在", "自", "请于", "须于", "应于", "均于", "定于", "拟于", "请在", "自从", "截至"]


def test_relation_words_and_offsets_read_the_same_after_a_preposition():
    rng = random.Random(5)
    misread = {}
    for word in FESTIVALS + SOLAR_TERMS + SEASONS:
        for tail in RELATION_WORDS + list(OFFSETS):
            alone = mydate.getdate(word + tail)
            for lead in rng.sample(LEADS, 4):
                if mydate.getdate(lead + word + tail) != alone:
                    misread[lead + word + tail] = (mydate.getdate(lead + word + tail), alone)
        day = mydate.getdate(word)
        for tail, offset in OFFSETS.items():
            moved = dt.date.fromisoformat(day) + offset
            if word not in SEASONS and mydate.getdate(word + tail) != moved.isoformat():
                misread[word + tail] = (mydate.getdate(word + tail), moved.isoformat())
    assert misread == {}
    assert wordbase.get_word_date("请于立秋后3天") == ("2027-08-11", "请于")
    assert mydate.getdate("须于立秋后") == mydate.getdate("请于立秋后") == "2027-08-08"


# Clock times in digits right after a festival word, with 节 after it or
# not. 双11 and 双12 run together with the digits of the clock (双119时).
DIGIT_CLOCKS = ["9时", "9点", "9:00", "9时30分", "7时15分", "14:30", "8点30分", "10点半", "16:00:00", "24时"]


@pytest.mark.parametrize("festival", [f for f in FESTIVALS if f not in ("双11", "双12")])
def test_festival_words_with_and_without_jie_before_a_digit_clock(festival):
    rng = random.Random(festival)
    day = mydate.getdate(festival)
    forms = [festival] + ([festival + "节"] if not festival.endswith(("节", "日")) else [])
    cases = []
    for form in forms:
        for clock in DIGIT_CLOCKS:
            deadline = form + clock + rng.choice(["", "前", "前递交", "之前递交", "截止", "开标"])
            cases.append((deadline, notice(rng, deadline), deadline, day))
    assert day and misread(cases) == {}
    assert wordbase.get_word_date("元旦节9时30分") == ("2027-01-01", "")
    assert wordbase.get_word_date("报名截止：八一节7时15分前递交") == ("2027-08-01", "报名截止：前递交")


# Lead words before a festival, solar term or season: what a deadline's
# sentence says before it (a modal, a preposition, a verb of change), after
# the labels of tender text.
MODALS = ["", "应", "须", "请", "均", "务必", "最迟", "统一", "计划", "预计", "拟", "原定", "暂定", "必须", "需"]
PREPOSITIONS = ["", "于", "在", "为", "至", "到", "按", "以", "自", "从"]
CHANGES = ["即", "调整为", "变更为", "延期至", "推迟到", "提前到", "改为", "定为", "顺延至", "截至", "不晚于", "不迟于"]
LEAD_WORDS = sorted({m + p for m in MODALS for p in PREPOSITIONS} | set(CHANGES) - {""})
LABELS = ["", "投标截止时间", "投标人", "法定代表人", "供应商", "开标时间", "报名截止日期", "采购人代表", "成员"]
TAILS = ["后15天", "后3天提交", "后提交", "前提交", "前", "当天", "期间", "以后", "之前10日", "后两周", "前后"]
TIME_WORDS = FESTIVALS + SOLAR_TERMS + SEASONS


def other_word_across(prefix, word):
    """True when a festival, term or season word (立春 in 立|春节) begins in
    `prefix` and runs into `word`: the text then names that one."""
    text = prefix + word
    return any(text.startswith(other, i) and i + len(other) > len(prefix)
               for i in range(len(prefix)) for other in TIME_WORDS + ["立春", "中元", "下元"])


def unlike_sentence_start(prefix, word, tail):
    """The reading of prefix + word + tail against that of word + tail at
    the start of a sentence, both as getdate and get_word_date give it;
    None when they agree."""
    at_start = (mydate.getdate(word + tail), wordbase.get_word_date(word + tail)[0])
    read = (mydate.getdate(prefix + word + tail), wordbase.get_word_date(prefix + word + tail)[0])
    return None if read == at_start and at_start[0] else (read, at_start)


def test_every_time_word_after_every_lead_word():
    rng = random.Random(67)
    misread = {}
    for word in TIME_WORDS:
        for tail in TAILS:
            for lead in rng.sample(LEAD_WORDS, 12):
                prefix = rng.choice(LABELS) + lead
                if (wrong := unlike_sentence_start(prefix, word, tail)) is not None:
                    misread[prefix + word + tail] = wrong
    assert misread == {}
    assert wordbase.get_word_date("投标截止时间为立秋后15天") == ("2027-08-23", "投标截止时间为")
    assert wordbase.get_word_date("投标人应在立秋后3天提交") == ("2027-08-11", "投标人应在提交")
    assert wordbase.get_word_date("投标人应在立秋后提交") == ("2027-08-08", "投标人应在后提交")
    assert wordbase.get_word_date("法定代表人立秋前提交") == ("2027-08-08", "法定代表人前提交")
    assert mydate.getdate("成员国庆前") == mydate.getdate("成员国庆节前") == "2027-10-01"


def segmenter_words_ending_in():
    """The segmenter's dictionary words (jieba's own, which its tables are
    built from) by their last character."""
    import os
    import jieba
    by_last = {}
    with open(os.path.join(os.path.dirname(jieba.__file__), jieba.DEFAULT_DICT_NAME), encoding="utf-8") as words:
        for line in words:
            word = line.split(" ")[0]
            if len(word) >= 2:
                by_last.setdefault(word[-1], []).append(word)
    return by_last


def test_every_time_word_after_any_character_and_segmenter_word():
    """After a character of any kind, and after a segmenter word that ends
    in the word's first character (为立|秋, 集中|秋, 人立秋), the word reads
    as at the start of a sentence, unless the characters before it make
    another word of its kind (立|春节) or a numeral festival follows a
    numeral, 第 or a weekday unit (十|五一, 周|五一)."""
    rng = random.Random(28)
    by_last = segmenter_words_ending_in()
    ideographs = [chr(c) for c in range(0x4E00, 0x9FA6)]
    misread = {}
    for word in TIME_WORDS:
        joined = by_last.get(word[0], [])
        prefixes = rng.sample(ideographs, 30) + [w[:-1] for w in rng.sample(joined, min(40, len(joined)))]
        for prefix in prefixes:
            if other_word_across(prefix, word) or (word[0] in NUMERALS and number_or_weekday_before(prefix, word)):
                continue
            for tail in rng.sample(TAILS, 2):
                # Another expression that begins before the word (十三点|三八
                # is a clock) is read as itself.
                if any(e["offset"][0] < len(prefix) for e in wordbase.get_days_between_words(prefix + word + tail)):
                    continue
                if (wrong := unlike_sentence_start(prefix, word, tail)) is not None:
                    misread[prefix + word + tail] = wrong
    assert misread == {}
    assert mydate.getdate("报名截止日期八一前") == mydate.getdate("唯一八一前") == "2027-08-01"
    assert mydate.getdate("投标人统一三八节当天") == "2027-03-08"
    assert mydate.getdate("星期五一前") == mydate.getdate("周五一前") == "2027-01-01" and mydate.getdate("十五一前") == ""


NUMERALS = "〇一二三四五六七八九十百千零两"


def number_or_weekday_before(prefix, word):
    """True when a number ends the prefix (a numeral that ends no longer word
    of the segmenter's: 十|五一, not 统一|三八), or 第, 周, 星期 or 礼拜 does:
    a festival named with numerals is none there."""
    import jieba
    if prefix.endswith(("第", "周", "星期", "礼拜")):
        return True
    if prefix[-1] not in NUMERALS:
        return False
    end = 0
    for piece in jieba.cut(prefix + word):
        end += len(piece)
        if end >= len(prefix):
            return end > len(prefix) or all(c in NUMERALS + "第" for c in piece)
    return True
