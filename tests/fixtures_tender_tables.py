"""Generated tender documents full of tables, for differential tests and
benchmarks of the table functions against the host's packages.

``tender_document(seed, tables)`` gives pages of prose and tables drawn
from ``random.Random(seed)``: header rows of th cells, nested and ragged
tables, row and column spans (odd span values too), entities, line breaks,
hidden cells, whole numbers, prices, thousands separators, missing values,
long headings, empty rows, captions, upper-case tags and broken mark-up.
"""
import random

WORDS = ["序号", "名称", "数量", "单价", "金额", "供应商", "投标人", "报价", "品牌", "型号", "备注", "合计",
         "项目", "标段", "交货期", "规格", "单位", "预算", "编号", "状态"]
VALUES = ["台", "套", "个", "北京某公司", "上海某厂", "详见附件", "合格", "不合格", "是", "否", "A&amp;B",
          "&lt;附&gt;", "甲&nbsp;乙", "x  y", "a\nb", "中标：", "-", "—", "N/A", "nan", "", "", "True",
          "1.5", "12.00", "1,200", "3,456,789", "007", "+5", "-3", "0", "1e5", "١٢", "1_000", "50%"]


def _cell_text(rng):
    roll = rng.random()
    if roll < 0.35:
        return str(rng.randint(0, 9999))
    if roll < 0.55:
        return rng.choice(VALUES)
    if roll < 0.65:
        return "%s<br>%s" % (rng.choice(WORDS), rng.choice(VALUES))
    if roll < 0.7:
        return "<b>%s</b> %s" % (rng.choice(WORDS), rng.randint(1, 99))
    return rng.choice(WORDS) + str(rng.randint(1, 99))


def _attrs(rng):
    roll = rng.random()
    if roll < 0.08:
        return ' colspan="%s"' % rng.choice(["2", "3", "2;", "x", "", "0", " 2"])
    if roll < 0.14:
        return ' rowspan="%s"' % rng.choice(["2", "3", "2x", ""])
    if roll < 0.2:
        return ' class="c%d" style="width:%dpx"' % (rng.randint(0, 9), rng.randint(10, 99))
    if roll < 0.21:
        return ' style="display: none"'
    return ""


def _table(rng, depth=0, unclosed=True):
    cols = rng.randint(1, 6)
    rows = []
    kind = rng.random()
    if kind < 0.3:
        width = 25 if rng.random() < 0.1 else 6
        rows.append("<tr>" + "".join("<th>%s</th>" % rng.choice(WORDS)[:width] for _ in range(cols)) + "</tr>")
    elif kind < 0.35:
        rows.append("<tr><td>%s</td></tr>" % rng.choice(WORDS))
    elif kind < 0.38:
        rows.append("<tr>" + "".join("<td>%s</td>" % ("长标题" * 8) for _ in range(cols)) + "</tr>")
    for _ in range(rng.choice([0, 1, 2, 3, 4, 6, 10, 55]) if rng.random() < 0.2 else rng.randint(1, 8)):
        n = cols if rng.random() < 0.8 else rng.randint(0, cols + 2)
        cells = []
        for _ in range(n):
            tag = "th" if rng.random() < 0.05 else "td"
            if depth < 2 and rng.random() < 0.03:
                text = _table(rng, depth + 1)
            elif rng.random() < 0.04:
                text = ""
            else:
                text = _cell_text(rng)
            close = "" if rng.random() < 0.03 else "</%s>" % tag
            cells.append("<%s%s>%s%s" % (tag, _attrs(rng), text, close))
        rows.append("<tr>" + "".join(cells) + ("</tr>" if rng.random() > 0.03 else ""))
    body = "".join(rows)
    roll = rng.random()
    if roll < 0.04:
        body = "<thead>" + body + "</thead>"
    elif roll < 0.07:
        body = "<caption>%s</caption>%s" % (rng.choice(WORDS), body if rng.random() < 0.5 else "")
    elif roll < 0.09:
        body = "<tbody>" + body + "</tbody>"
    open_tag = "<table>" if rng.random() < 0.8 else '<table border="1" width="%d%%">' % rng.randint(50, 100)
    html = open_tag + body + ("</table>" if not unclosed or rng.random() > 0.02 else "")
    if rng.random() < 0.02:
        html = html.upper()
    return html


def tender_document(seed, tables=60, unclosed_tables=True):
    """A document of about 900 characters a table. A table left unclosed
    takes the rest of the document in, which makes the host's work grow
    with the square of the length: benchmarks on long documents close
    every table (``unclosed_tables`` false)."""
    rng = random.Random(seed)
    parts = []
    for t in range(tables):
        if t % 4 == 0:
            parts.append('<div data-page-no="%x">' % (t // 4 + 1))
        parts.append("<p>第%d条 %s：%s，%s。</p>" % (t, rng.choice(WORDS), rng.choice(VALUES), "招标文件说明" * rng.randint(1, 20)))
        if rng.random() < 0.05:
            parts.append("<p>断开的<b>标记<i>文字</p>")
        parts.append(_table(rng, unclosed=unclosed_tables))
        if t % 4 == 3:
            parts.append("</div>")
    return "".join(parts)
