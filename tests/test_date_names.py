"""Given names that are festival, solar-term or season words (马国庆, 祁春分,
欧阳清明) are no time after every surname of the Hundred Family Surnames in
every glyph it is written with, right after any person label, and with
spaces inside the name after a label and colon (today 2026-12-28).

The surnames come from the published text of the Hundred Family Surnames
(the traditional-glyph edition of the chinese-poetry collection's
蒙学/baijiaxing.json, MIT licence), its simplified edition as OpenCC converts
it (Debian's opencc), and every traditional, simplified and Z variant of
each glyph in Unicode's Unihan database (Debian's unicode-data) together
with OpenCC's character conversions."""
import bz2
import itertools
import random
import re
import subprocess

import pytest

import vexto_page  # noqa: F401  registers mydate and wordbase
import mydate

from fixtures_dates import today_2026_12_28  # noqa: F401  autouse
from fixtures_wordbase import wordbase

UNIHAN_VARIANTS = "/usr/share/unicode/Unihan_Variants.txt.bz2"
OPENCC_CHARACTERS = ["/usr/share/opencc/STCharacters.ocd2", "/usr/share/opencc/TSCharacters.ocd2"]


# The text as published, 71 verses of eight characters, the last four of
# which (百家姓终) close it.
PUBLISHED = (
    "趙錢孫李，周吳鄭王。馮陳褚衛，蔣沈韓楊。朱秦尤許，何呂施張。孔曹嚴華，金魏陶姜。戚謝鄒喻，柏水竇章。"
    "雲蘇潘葛，奚範彭郎。魯韋昌馬，苗鳳花方。俞任袁柳，酆鮑史唐。費廉岑薛，雷賀倪湯。滕殷羅畢，郝鄔安常。"
    "樂於時傅，皮卞齊康。伍余元蔔，顧孟平黃。和穆蕭尹，姚邵湛汪。祁毛禹狄，米貝明臧。計伏成戴，談宋茅龐。"
    "熊紀舒屈，項祝董梁。杜阮藍閔，席季麻強。賈路婁危，江童顏郭。梅盛林刁，鐘徐邱駱。高夏蔡田，樊胡淩霍。"
    "虞萬支柯，昝管盧莫。經房裘繆，幹解應宗。丁宣賁鄧，郁單杭洪。包諸左石，崔吉鈕龔。程嵇邢滑，裴陸榮翁。"
    "荀羊於惠，甄麴家封。芮羿儲靳，汲邴糜松。井段富巫，烏焦巴弓。牧隗山谷，車侯宓蓬。全郗班仰，秋仲伊宮。"
    "寧仇欒暴，甘鈄厲戎。祖武符劉，景詹束龍。葉幸司韶，郜黎薊薄。印宿白懷，蒲邰從鄂。索咸籍賴，卓藺屠蒙。"
    "池喬陰鬱，胥能蒼雙。聞莘黨翟，譚貢勞逄。姬申扶堵，冉宰酈雍。郤璩桑桂，濮牛壽通。邊扈燕冀，郟浦尚農。"
    "溫別莊晏，柴瞿閻充。慕連茹習，宦艾魚容。向古易慎，戈廖庾終。暨居衡步，都耿滿弘。匡國文寇，廣祿闕東。"
    "歐殳沃利，蔚越夔隆。師鞏厙聶，晁勾敖融。冷訾辛闞，那簡饒空。曾毋沙乜，養鞠須豐。巢關蒯相，查後荊紅。"
    "遊竺權逯，蓋益桓公。萬俟司馬，上官歐陽。夏侯諸葛，聞人東方。赫連皇甫，尉遲公羊。澹台公冶，宗政濮陽。"
    "淳于單于，太叔申屠。公孫仲孫，軒轅令狐。鐘離宇文，長孫慕容。鮮于閭丘，司徒司空。亓官司寇，仉督子車。"
    "顓孫端木，巫馬公西。漆雕樂正，壤駟公良。拓跋夾谷，宰父谷梁。晉楚閆法，汝鄢塗欽。段幹百裏，東郭南門。"
    "呼延歸海，羊舌微生。嶽帥緱亢，況後有琴。梁丘左丘，東門西門。商牟佘佴，伯賞南宮。墨哈譙笪，年愛陽佟。"
    "第五言福，百家姓終。"
)
# How its last part reads, in simplified glyphs: compound surnames, with
# the single surnames written among them. 伯赏, 商牟 and 归海 are read as
# two single surnames as well.
COMPOUND_PART = (
    "万俟 司马 上官 欧阳 夏侯 诸葛 闻人 东方 赫连 皇甫 尉迟 公羊 澹台 公冶 宗政 濮阳 淳于 单于 太叔 申屠 公孙 仲孙 "
    "轩辕 令狐 钟离 宇文 长孙 慕容 鲜于 闾丘 司徒 司空 亓官 司寇 仉 督 子车 颛孙 端木 巫马 公西 漆雕 乐正 壤驷 公良 "
    "拓跋 夹谷 宰父 谷梁 晋 楚 闫 法 汝 鄢 涂 钦 段干 百里 东郭 南门 呼延 归海 羊舌 微生 岳 帅 缑 亢 况 后 有 琴 梁丘 "
    "左丘 东门 西门 商牟 佘 佴 伯赏 南宫 墨 哈 谯 笪 年 爱 阳 佟 第五 言 福"
).split()
# 仉督, which editions read as one compound or as two singles, is read both
# ways, as 伯赏, 商牟 and 归海 are.
COMPOUND_PART[COMPOUND_PART.index("仉"):COMPOUND_PART.index("督") + 1] = ["仉督"]
READ_BOTH_WAYS = {"伯赏", "商牟", "归海", "仉督"}
# Surnames whose glyph some editions write otherwise (后 as 郈, 逄 as 逢, 郤
# as 郄 and 卻), the simplified glyphs that some editions keep (於, 麴), and
# common single and compound surnames outside the text.
EDITION_GLYPHS = "郈逢郄卻於麴"
MODERN_SINGLES = ("付肖覃冼禤亓禚揭甯兰练庹谌粟银敬官代苑栗原楼盘位仝区豆朴卿初门来普鹿邸辜母修战玉但尉冶斯檀衣信展智奉"
                  "植尧闭由隋邝芦麦丛迟苟靖揣眭郇帖剧拜买者虎才蹇腾粘凃綦菅种啜铁撒纳宝旷兀仵续蒿鄞雒琚镡")
MODERN_COMPOUNDS = ("丌官 徐离 独孤 贺兰 乞伏 秃发 叱干 斛律 贺拔 尔朱 沮渠 达奚 太史 即墨 綦毋 公输 公仪 公乘 南郭 北郭 北宫 "
                    "东宫 叔孙 季孙 孟孙 仲长 王孙 纳兰 完颜 耶律 青阳 子书 司城 钮祜禄 赫舍里 爱新觉罗 叶赫那拉").split()
# Festival, solar-term and season words that are also given names.
GIVEN_NAMES = ["国庆", "元宵", "春分", "清明", "立春", "冬至", "中秋", "元旦", "端午", "七夕", "重阳", "夏至", "立秋",
               "霜降", "五一", "八一", "春节", "除夕", "秋季", "冬天"]
# Characters that are no surname of any edition: before them the words
# read as times.
NO_SURNAMES = "甲乙丙戊己壬癸"


def _simplified(text):
    return subprocess.run(["opencc", "-c", "t2s.json"], input=text, capture_output=True, text=True,
                          check=True).stdout


def _unihan_variants():
    variants = {}
    with bz2.open(UNIHAN_VARIANTS, "rt", encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or fields[1] not in ("kTraditionalVariant", "kSimplifiedVariant", "kZVariant"):
                continue
            glyph = chr(int(fields[0][2:], 16))
            for value in fields[2].split():
                variants.setdefault(glyph, set()).add(chr(int(value.split("<")[0][2:], 16)))
    return variants


def _opencc_characters(tmp_path):
    conversions = {}
    for table in OPENCC_CHARACTERS:
        text = tmp_path / "characters.txt"
        subprocess.run(["opencc_dict", "-i", table, "-o", str(text), "-f", "ocd2", "-t", "text"], check=True)
        for line in text.read_text(encoding="utf-8").splitlines():
            glyph, targets = line.split("\t")
            conversions.setdefault(glyph, set()).update(t for t in targets.split() if len(t) == 1)
    return conversions


@pytest.fixture(scope="module")
def surnames(tmp_path_factory):
    """(single glyphs, compounds): every surname of both editions of the
    text and of the editions' other glyphs and the modern surnames, each in
    every glyph the variant sources give for it."""
    unihan, opencc = _unihan_variants(), _opencc_characters(tmp_path_factory.mktemp("opencc"))

    def glyphs(c):
        return {c} | unihan.get(c, set()) | opencc.get(c, set())

    singles, compounds = set(), set()
    for edition in (PUBLISHED, _simplified(PUBLISHED)):
        text = re.sub("[，。]", "", edition)
        assert len(text) == 568 and text.endswith(("百家姓终", "百家姓終"))
        split = len(text) - 4 - len("".join(COMPOUND_PART))
        read = list(text[:split])
        position = split
        for surname in COMPOUND_PART:
            written = text[position:position + len(surname)]
            position += len(surname)
            read += list(written) if len(surname) == 1 or surname in READ_BOTH_WAYS else []
            read += [written] if len(surname) == 2 else []
        # 444 single and 60 compound surnames, as the text is counted.
        assert sum(len(r) == 1 for r in read) == 444 and len(read) - 444 - len(READ_BOTH_WAYS) == 60
        singles.update(r for r in read if len(r) == 1)
        compounds.update(r for r in read if len(r) == 2)
    singles.update(EDITION_GLYPHS + MODERN_SINGLES)
    compounds.update(MODERN_COMPOUNDS)
    singles = sorted(set().union(*(glyphs(c) for c in singles)))
    compounds = sorted({"".join(p) for c in compounds for p in itertools.product(*map(glyphs, c))})
    return singles, compounds


def test_the_reading_is_the_published_texts():
    assert "".join(COMPOUND_PART) + "百家姓终" == re.sub("[，。]", "", _simplified(PUBLISHED))[-160:]


def test_every_surname_glyph_before_a_given_name(surnames):
    singles, compounds = surnames
    misread = {}
    for i, surname in enumerate(singles + compounds):
        given = GIVEN_NAMES[i % len(GIVEN_NAMES)]
        for text in (surname + given, "联系人：" + surname + given, "法定代表人" + surname + given):
            if mydate.getdate(text) != "":
                misread[text] = mydate.getdate(text)
    assert misread == {}
    # The same words after characters that are no surname are times.
    assert all(mydate.getdate(c + given) != "" for c in NO_SURNAMES for given in ("国庆", "元宵", "中秋"))


def test_the_issues_surnames_and_glyphs(surnames):
    singles, compounds = surnames
    assert {"麴", "綦", "卻", "鬱", "郁", "却"} <= set(singles)
    assert {"归海", "独孤", "呼延", "歸海", "司馬", "仉督"} <= set(compounds) and {"仉", "督"} <= set(singles)
    for text in ("麴立秋", "归海国庆", "呼延归海国庆", "綦国庆", "独孤清明", "卻国庆", "鬱元宵", "复核人仉督冬至", "仉督元宵"):
        assert wordbase.get_word_date(text) == ("", text)


# Person labels of tender and bid text, generated: the roles and parties
# ending in 人, staff roles in 员, representatives, managers, directors,
# engineers and officers, alone or after what they belong to.
ROLES = ["联系人", "负责人", "技术负责人", "经办人", "承办人", "委托代理人", "法定代表人", "审核人", "复核人", "审批人",
         "批准人", "编制人", "记录人", "监督人", "开标人", "唱标人", "监标人", "签字人", "签收人", "发布人", "投标人",
         "报价人", "收件人", "联络员", "记录员", "监督员", "安全员", "资料员", "授权代表", "法人代表", "代表",
         "项目经理", "总经理", "主任", "项目总监", "工程师", "建造师", "组长", "法人", "姓名"]
OWNERS = ["", "项目", "采购人", "招标人", "投标人", "供应商", "代理机构", "评标委员会"]
SEPARATORS = ["", "", " ", "\u3000"]


def deadline_notice(rng, contact):
    month, day = rng.randint(1, 12), rng.randint(1, 28)
    text = "\n".join([rng.choice(["道路改造工程招标公告", "设备采购竞争性磋商公告", "中标候选人公示"]),
                      "发布日期：2025年2月28日", f"投标截止时间：2025年{month}月{day}日上午9时30分",
                      "开标地点：国庆东路8号", contact])
    return text, f"2025-{month:02d}-{day:02d}"


def test_a_person_label_right_before_a_surname_and_given_name(surnames):
    singles, compounds = surnames
    rng = random.Random(60)
    misread = {}
    for i, surname in enumerate(singles + compounds):
        label = rng.choice(OWNERS) + ROLES[i % len(ROLES)]
        contact = label + rng.choice(SEPARATORS) + surname + rng.choice(GIVEN_NAMES)
        text, date = deadline_notice(rng, contact + rng.choice(["", "，电话：88886666", "。"]))
        if wordbase.get_word_date(text)[0] != date or mydate.getdate(contact) != "":
            misread[contact] = (wordbase.get_word_date(text)[0], mydate.getdate(contact))
    assert misread == {}
    assert wordbase.get_word_date("法定代表人唐元宵") == ("", "法定代表人唐元宵")
    # A time word after the name still makes it a time.
    assert mydate.getdate("投标人于国庆前") == mydate.getdate("联系人王五，国庆期间") == "2027-10-01"


# Every horizontal space: ASCII, tab, no-break, ogham, en to hair, narrow
# no-break, medium mathematical and ideographic.
HORIZONTAL_SPACES = [" ", "\t", "\u00a0", "\u1680", *map(chr, range(0x2000, 0x200B)), "\u202f", "\u205f", "\u3000"]


@pytest.mark.parametrize("space", HORIZONTAL_SPACES, ids=[f"U+{ord(s):04X}" for s in HORIZONTAL_SPACES])
def test_spaces_inside_the_name_after_a_label_and_colon(space):
    rng = random.Random(space)
    misread = {}
    for given in GIVEN_NAMES:
        for lead in ("阿", "小", "老", "大", "王", "欧阳", "王小"):
            label = rng.choice(ROLES) + rng.choice(["：", ":", " ："])
            joined = label + lead + given
            spaced = label + lead + space * rng.randint(1, 3) + given
            read = (mydate.getdate(spaced), wordbase.get_word_date(spaced)[0])
            if read != (mydate.getdate(joined), wordbase.get_word_date(joined)[0]) or read != ("", ""):
                misread[spaced] = read
    assert misread == {}


# Role words outside the label table, of the form its words have: what one
# does or is, and how the table's roles end.
ROLE_STEMS = ["对接", "接待", "勘察", "值班", "陪同", "带队", "驻场", "巡查", "协调", "咨询", "保洁", "安装", "维修",
              "调试", "培训", "配送", "押运", "施工", "设计", "运维", "质控", "结算", "核价", "比选", "磋商", "踏勘",
              "现场", "售后", "驻厂", "抽检", "监造", "交接", "回访", "值守"]
ROLE_ENDINGS = ["人", "员", "人员", "代表", "经理", "主任", "主管", "总监", "工程师", "师", "总工", "组长", "队长"]


def test_a_role_word_outside_the_table_before_a_name(surnames):
    singles, compounds = surnames
    rng = random.Random(67)
    misread = {}
    for i, surname in enumerate(singles + compounds):
        role = rng.choice(ROLE_STEMS) + ROLE_ENDINGS[i % len(ROLE_ENDINGS)]
        given = GIVEN_NAMES[i % len(GIVEN_NAMES)]
        contact = role + rng.choice(SEPARATORS) + surname + given
        text, date = deadline_notice(rng, contact + rng.choice(["", "，电话：88886666", "。"]))
        read = (wordbase.get_word_date(text)[0], mydate.getdate(contact), wordbase.get_word_date(contact))
        if read != (date, "", ("", contact)):
            misread[contact] = read
        # A time word after the name makes it a time again.
        if mydate.getdate(given + "前") == "" or mydate.getdate(contact + "前") != mydate.getdate(given + "前"):
            misread[contact + "前"] = mydate.getdate(contact + "前")
    assert misread == {}
    assert wordbase.get_word_date("投标截止时间：2027年3月1日9:30\n对接人王冬至") == ("2027-03-01", "投标截止时间：\n对接人王冬至")
    assert wordbase.get_word_date("接待人钟国庆") == ("", "接待人钟国庆")
    # A count or pronoun before 人 makes no role word.
    assert mydate.getdate("每人于国庆") == mydate.getdate("两人于国庆") == mydate.getdate("他人于国庆") == "2027-10-01"


def test_every_compound_surname_in_every_position(surnames):
    _, compounds = surnames
    rng = random.Random(4)
    misread = {}
    for i, surname in enumerate(compounds):
        given = GIVEN_NAMES[i % len(GIVEN_NAMES)]
        for text in (surname + given + "（采购人代表）确认：投标截止时间2025年5月7日", "复核人" + surname + given,
                     rng.choice(ROLES) + rng.choice(["：", "", " "]) + surname + given,
                     "联系人：王五、" + surname + given + "，电话：88886666"):
            listed = [e["text"] for e in wordbase.get_days_between_words(text)]
            if listed != (["2025年5月7日"] if "2025" in text else []):
                misread[text] = listed
    assert misread == {}
    assert wordbase.get_word_date("复核人仉督冬至") == ("", "复核人仉督冬至")
    assert mydate.getdate("仉督元宵（采购人代表）确认：投标截止时间2025年5月7日") == "2025-05-07"
