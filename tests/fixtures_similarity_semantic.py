"""Generated tender documents for the semantic comparison: paged texts with
paragraphs rich in domain wording, numbers, OCR tables, passages of the
first document reworded (and re-spaced) in the second, exact copies and
copies whose numbers changed."""
import random

# Domain wording, grouped so that rewording swaps a phrase for another of
# its group (the concept stays, the words change).
SYNONYMS = [
    ["质量管理", "质量控制", "质量保证", "质量保障"],
    ["团队", "小组", "机构", "组织"],
    ["专人", "专职人员", "负责人"],
    ["设备供货", "供货", "供应"],
    ["安装调试", "安装", "调试"],
    ["售后服务", "后续服务", "服务"],
    ["确保", "保证", "保障", "满足", "达到"],
    ["工作", "事项", "任务"],
    ["招标文件", "采购文件", "投标文件"],
    ["要求", "规定", "规范", "条款"],
    ["交付", "到货", "交货"],
    ["项目实施", "项目执行", "本项目"],
    ["质保", "保修"],
]
FILLER = ["我方", "承诺", "按照", "全过程", "相关", "严格", "执行", "及时", "完成", "进行", "设立", "提供", "全面",
          "现场", "技术", "方案", "计划", "流程", "记录", "检查", "验收", "培训", "响应", "处理", "问题", "用户",
          "采购人", "合同", "期间", "内容", "措施", "制度", "标准", "文件", "系统", "运行", "维护", "管理"]
NUMBERS = ["30天", "2年", "3个月", "100万元", "24小时", "15日", "5%", "2024年", "12.5元", "8h"]
HEADINGS = ["序号", "规格", "型号", "数量", "单位", "金额", "报价", "备注"]


def _sentence(rng, numbered):
    parts = [rng.choice(rng.choice(SYNONYMS)) if rng.random() < 0.45 else rng.choice(FILLER)
             for _ in range(rng.randint(6, 14))]
    if numbered and rng.random() < 0.5:
        parts.insert(rng.randrange(len(parts)), rng.choice(NUMBERS))
    return "".join(parts) + rng.choice("，。；")


def paragraph(rng, numbered=True, sentences=(2, 5)):
    return "\n".join(_sentence(rng, numbered) for _ in range(rng.randint(*sentences)))


def table(rng, rows=4):
    lines = ["序号 | " + " | ".join(rng.sample(HEADINGS, 3))]
    for n in range(1, rows + 1):
        lines.append("%d | %s | %d | %s元" % (n, rng.choice(FILLER), rng.randint(1, 99), rng.randint(10, 999)))
    return "\n".join(lines)


def reword(rng, text):
    """The same passage in other words: domain phrases swapped within their
    group, sentences reordered."""
    out = text
    for group in SYNONYMS:
        for phrase in sorted(group, key=len, reverse=True):
            if phrase in out and rng.random() < 0.7:
                out = out.replace(phrase, rng.choice(group))
    lines = out.split("\n")
    rng.shuffle(lines)
    return "\n".join(lines)


def respace(rng, text, rate=0.02):
    """OCR whitespace: spaces, ideographic spaces and line breaks inserted."""
    out = []
    for c in text:
        out.append(c)
        if c not in "\n" and rng.random() < rate:
            out.append(rng.choice([" ", "\u3000", "  ", "\n"]))
    return "".join(out)


def change_numbers(text):
    for old, new in (("30天", "60天"), ("2年", "3年"), ("100万元", "120万元"), ("24小时", "48小时")):
        text = text.replace(old, new)
    return text


def tender_pair(seed, pages=6, blocks=4, reworded=0.3, ocr=True, sentences=(2, 5)):
    """Two paged documents; about `reworded` of the second's blocks come from
    the first (reworded text, copied tables, exact copies, changed numbers)."""
    rng = random.Random(seed)
    pages1 = []
    for _ in range(pages):
        pages1.append([table(rng) if rng.random() < 0.15 else paragraph(rng, sentences=sentences) for _ in range(blocks)])
    source = [b for page in pages1 for b in page]
    pages2 = []
    for _ in range(pages):
        body = []
        for _ in range(blocks):
            if rng.random() < reworded:
                block = rng.choice(source)
                kind = rng.random()
                if "|" in block:
                    new = block
                elif kind < 0.7:
                    new = reword(rng, block)
                elif kind < 0.85:
                    new = block
                else:
                    new = change_numbers(reword(rng, block))
                body.append(respace(rng, new) if ocr and "|" not in new else new)
            else:
                body.append(table(rng) if rng.random() < 0.15 else paragraph(rng, sentences=sentences))
        pages2.append(body)

    def render(pages_blocks):
        return "\n".join("Page %d\n%s\n" % (n, "\n\n".join(body)) for n, body in enumerate(pages_blocks, 1))

    return render(pages1), render(pages2)
