"""Deadlines of generated tender notices, as wordbase.get_word_date and
mydate.getdate read them (today 2026-12-28): a weekday note after the
deadline behind any separator or bracket pair, a festival word before a
clock time in digits, a contact whose given name is a festival word after
any surname of the Hundred Family Surnames or after a person label, and
offsets and years at the edges of the calendar."""
import random
import time

import pytest

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_wordbase import wordbase


@pytest.fixture(autouse=True)
def today_2026_12_28(monkeypatch):
    base = time.mktime((2026, 12, 28, 10, 0, 0, 0, 0, -1))
    monkeypatch.setattr(time, "time", lambda: base)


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
