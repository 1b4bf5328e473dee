"""Numeral conversion (the cn2an package's documented results), is_number,
count_chars and the short ids."""
import math
import warnings

import pytest

from fixtures_wordbase import wordbase

cn2an = wordbase.cn2an

STRICT = {
    "零": 0, "一": 1, "十": 10, "十一": 11, "一十一": 11, "二十一": 21, "一百": 100, "一百零一": 101,
    "一百一十": 110, "一千零十": 1010, "一千零十一": 1011, "一千零一": 1001, "一千一百零一": 1101,
    "一万一千一百一十一": 11111, "一十一万一千一百一十一": 111111, "一亿一千一百一十一万一千一百一十一": 111111111,
    "一千一百一十一万一千一百一十一亿一千一百一十一万一千一百一十一": 1111111111111111,
    "壹": 1, "拾": 10, "拾壹": 11, "壹佰壹拾壹": 111, "壹仟壹佰壹拾壹万壹仟壹佰壹拾壹": 11111111,
    "壹拾壹元整": 11, "壹佰壹拾壹圆整": 111, "壹拾壹元正": 11, "壹拾壹元壹角": 11.1, "壹拾壹元壹角壹分": 11.11,
    "十万": 100000, "十万零一": 100001, "一万零一十一": 10011, "一万零百一十一": 10111, "一千零一万零一": 10010001,
    "一千亿零一": 100000000001, "零点零零零零零零零零零零零零零零一": 0.000000000000001, "零点一": 0.1,
    "负一": -1, "负十一": -11, "廿二": 22, "萬": None,
}
NORMAL = {
    "一一": 11, "壹壹壹": 111, "零点零": 0, "一七二零点一三四": 1720.134, "负零点一零": -0.1, "负一七二零": -1720,
    "三万五": 35000, "十三万五": 135000, "两千六": 2600, "一百二": 120, "一百二十万三": 1203000, "兩千六": 2600,
    "壹拾壹元": 11, "壹佰壹拾壹圆": 111, "〇": 0,
}
SMART = {
    "100万": 1000000, "100万三千": 1003000, "200亿零四千230": 20000004230, "一百点123": 100.123,
    "10.1万": 101000, "-10.1万": -101000, "35.1亿": 3510000000, "10.1": 10.1, "-10.1": -10.1,
}
ERRORS_STRICT = ["一一", "壹壹", "零点", "点零", "点一", "百十一", "十一十二", "负十一十二", "十七十八", "三万五", "10"]
ERRORS_NORMAL = ["点零", "零点点", "零点零大", "10.1万零100", "10..1万", "100万"]


@pytest.mark.parametrize("text, value", [(k, v) for k, v in STRICT.items() if v is not None])
def test_strict_mode(text, value):
    got = wordbase.chinese_to_arabic(text)
    assert got == value and (type(got) is float) == ("点" in text or "角" in text)
    assert cn2an.cn2an(text) == value


@pytest.mark.parametrize("mode, table", [("normal", {**STRICT, **NORMAL}), ("smart", {**STRICT, **NORMAL, **SMART})])
def test_normal_and_smart_modes(mode, table):
    for text, value in table.items():
        if value is None:
            continue
        assert cn2an.cn2an(text, mode) == value, text
    assert type(cn2an.cn2an("零点零", mode)) is float and type(cn2an.cn2an("一二", mode)) is int


@pytest.mark.parametrize("mode, texts", [("strict", ERRORS_STRICT), ("normal", ERRORS_NORMAL)])
def test_mode_errors(mode, texts):
    for text in texts:
        with pytest.raises(ValueError):
            cn2an.cn2an(text, mode)


@pytest.mark.parametrize("call, error, text", [
    (lambda: wordbase.chinese_to_arabic("一二"), ValueError, "不符合格式的数据：一二"),
    (lambda: wordbase.chinese_to_arabic("万元"), ValueError, "当前为strict模式，输入的数据不在转化范围内：元！"),
    (lambda: wordbase.chinese_to_arabic(None), ValueError, "输入数据为空！"),
    (lambda: wordbase.chinese_to_arabic(""), IndexError, "string index out of range"),
    (lambda: wordbase.chinese_to_arabic("一点二点三"), ValueError, "数据中包含不止一个点！"),
    (lambda: cn2an.cn2an("一万二", "strict"), ValueError, "不符合格式的数据：一万二"),
    (lambda: cn2an.cn2an("三十二", "fuzzy"), ValueError, "mode 仅支持 ['strict', 'normal', 'smart'] ！"),
    (lambda: wordbase.arabice_to_chinese("12a"), ValueError, "输入的数据不在转化范围内：a！"),
    (lambda: wordbase.arabice_to_chinese("123.1.1"), ValueError, "输入格式错误：123.1.1！"),
    (lambda: wordbase.arabice_to_chinese("12345678901234567"), ValueError, "超出数据范围，最长支持 16 位"),
    (lambda: wordbase.arabice_to_chinese(""), ValueError, "输入数据为空！"),
])
def test_conversion_errors_are_the_packages(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


def test_spoken_form_with_ten_fails_with_the_missing_key():
    # 十五 is no spoken form (十 has no unit below it in the package's table).
    with pytest.raises(KeyError) as info:
        cn2an.cn2an("一十五十六", "normal")
    assert info.value.args == (1,)


AN2CN = {
    0: ("零", "零", "零"), 1: ("一", "壹", "一"), 11: ("十一", "壹拾壹", "一一"),
    1000000: ("一百万", "壹佰万", "一零零零零零零"), 1000054: ("一百万零五十四", "壹佰万零伍拾肆", "一零零零零五四"),
    9876543298765432: ("九千八百七十六万五千四百三十二亿九千八百七十六万五千四百三十二",
                       "玖仟捌佰柒拾陆万伍仟肆佰叁拾贰亿玖仟捌佰柒拾陆万伍仟肆佰叁拾贰", "九八七六五四三二九八七六五四三二"),
    10000000000000: ("十万亿", "壹拾万亿", "一零零零零零零零零零零零零零"), -11: ("负十一", "负壹拾壹", "负一一"),
    0.00005: ("零点零零零零五", "零点零零零零伍", "零点零零零零五"), 0.4321: ("零点四三二一", "零点肆叁贰壹", "零点四三二一"),
    1000054.4321: ("一百万零五十四点四三二一", "壹佰万零伍拾肆点肆叁贰壹", "一零零零零五四点四三二一"),
    1.01: ("一点零一", "壹点零壹", "一点零一"), -0.1: ("负零点一", "负零点壹", "负零点一"),
    12.0: ("十二点零", "壹拾贰点零", "一二点零"), 100010001: ("一亿零一万零一", "壹亿零壹万零壹", "一零零零一零零零一"),
    "007": ("七", "柒", "零零七"), "１２３": ("一百二十三", "壹佰贰拾叁", "一二三"),
}


@pytest.mark.parametrize("value, expected", AN2CN.items())
def test_an2cn(value, expected):
    low, up, direct = expected
    assert wordbase.arabice_to_chinese(value) == low
    assert cn2an.an2cn(value, "up") == up
    assert cn2an.an2cn(value, "direct") == direct


def test_paragraph_numbering_round_trip():
    assert wordbase.chinese_to_arabic("一百二十三") == 123
    assert wordbase.arabice_to_chinese("123") == "一百二十三"
    assert wordbase.arabice_to_chinese(str(wordbase.chinese_to_arabic("三") + 1)) == "四"


TRANSFORM = {
    "小王捡了一百块钱": "小王捡了100块钱",
    "用户增长最快的三个城市": "用户增长最快的3个城市",
    "小王的生日是二零零一年三月四日": "小王的生日是2001年3月4日",
    "小王的生日是二零一二年十二月十二日": "小王的生日是2012年12月12日",
    "今天股价上涨了百分之八": "今天股价上涨了8%",
    "第二天股价下降了百分之负三点八": "第2天股价下降了-3.8%",
    "抛出去的硬币为正面的概率是二分之一": "抛出去的硬币为正面的概率是1/2",
    "现在室内温度为三十九摄氏度，很热啊！": "现在室内温度为39℃，很热啊！",
    "创业板指九月九日早盘低开百分之一点五七": "创业板指9月9日早盘低开1.57%",
    "约2.5亿年~6500万年": "约250000000年~65000000年",
    "廿二日，日出东方": "22日，日出东方",
    "大陆": "大陆",
    "半斤": "0.5斤",
    "两个": "2个",
    "总价一百万元，工期三个月": "总价1000000元，工期3个月",
    "统一社会信用代码": "统1社会信用代码",
    "": "",
}


@pytest.mark.parametrize("text, expected", TRANSFORM.items())
def test_transform(text, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert cn2an.transform(text, "cn2an") == expected


def test_transform_keeps_a_phrase_it_cannot_read_and_warns():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert cn2an.transform("金额万元") == "金额万元"
    assert [str(w.message) for w in caught] == ["不符合格式的数据：万"]
    assert all(w.category is UserWarning for w in caught)


@pytest.mark.parametrize("value, expected", [
    (5, True), (2.5, True), (True, True), (False, True), (math.nan, True), (math.inf, True),
    ("12", True), ("12.50", True), ("0012", True), ("12\n", True), ("１２", True), ("٣", True),
    ("-1", False), ("+1", False), ("1.", False), (".5", False), ("1e3", False), ("1,000", False),
    (" 12", False), ("12 ", False), ("", False), ("²", False), (None, False), ([1], False), ({}, False),
    ("12\n\n", False), (b"12", False),
])
def test_is_number(value, expected):
    assert wordbase.is_number(value) is expected


@pytest.mark.parametrize("text, expected", [
    ("Hello World 2024", (2, 8, 4)), ("", (0, 0, 0)), ("中文ABC１２", (3, 0, 2)), ("Éß²一ǅ", (1, 1, 1)),
])
def test_count_chars(text, expected):
    assert wordbase.count_chars(text) == expected
    # The host's own tests give the same counts.
    assert expected == (sum(c.isupper() for c in text), sum(c.islower() for c in text), sum(c.isdigit() for c in text))


def test_count_chars_passes_over_an_iterable_three_times():
    assert wordbase.count_chars(["A", "b", "1"]) == (1, 1, 1)
    assert wordbase.count_chars(iter(["A", "A"])) == (2, 0, 0)  # spent by the first pass
    with pytest.raises(TypeError):
        wordbase.count_chars(5)


def test_digits_alphabet():
    digits = wordbase.digits
    assert len(digits) == 63 and len(set(digits)) == 63
    assert sorted(digits) == sorted("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-")
    assert digits != sorted(digits)


@pytest.mark.parametrize("i, positions", [
    (0, []), (1, [1]), (62, [62]), (63, [1, 0]), (64, [1, 1]), (63 * 63, [1, 0, 0]), (-1, [62]), (-63, [0]),
    (123456789, None),
])
def test_id2short(i, positions):
    d = wordbase.digits
    if positions is None:  # plain base-63 digits, most significant first
        positions, n = [], i
        while n:
            positions.insert(0, n % 63)
            n //= 63
    assert wordbase.id2short(i) == "".join(d[p] for p in positions)


def test_id2short_below_the_alphabet_fails():
    with pytest.raises(IndexError):
        wordbase.id2short(-64)


class Text:
    """A value that is no str, whose str() is `text`."""
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


# A value that is no str is read by its str(), an exponent form ("e")
# spelled out with the host's int(): a text that is no number fails with
# the host's own error, as the package's code fails on it.
@pytest.mark.parametrize("value, outcome", [
    (object(), (ValueError, "invalid literal for int() with base 10: 'ct obj'")),
    ([object()], (ValueError, "invalid literal for int() with base 10: 'ct obj'")),
    ({"k": object()}, (ValueError, "invalid literal for int() with base 10: 'ct obj'")),
    (Text("1e"), (IndexError, "string index out of range")),
    (Text("1e-"), (ValueError, "invalid literal for int() with base 10: ''")),
    (Text("3e2"), "三百"),
    (Text("2e-3"), "零点零零二"),
    (Text("1e+2"), "一百"),
    (Text("5e 1"), "五十"),
    (Text("1e2e9"), "一百"),
    (Text("7e-1"), "零点七"),
    (1e20, (ValueError, "超出数据范围，最长支持 16 位")),
    (Text("1e99999999999999999999"), (OverflowError, "cannot fit 'int' into an index-sized integer")),
])
def test_an2cn_of_values_that_are_no_str(value, outcome):
    if isinstance(outcome, str):
        assert wordbase.arabice_to_chinese(value) == outcome
        return
    error, text = outcome
    with pytest.raises(error) as info:
        wordbase.arabice_to_chinese(value)
    assert str(info.value) == text
