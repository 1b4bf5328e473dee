"""Python transcriptions of the sentence splitter and numberer, the oracles
of the native ones (Python's re), with page markers taken only from the
split's own markers."""
import re

REG_SPLIT = (r"([\#\!\?;；。！？\|]+\s*|\n\s*[第一二三四五六七八九十\s\d\-\.\-]+[章节页一二三四五六七八九十\:、：\.\d\s]+|"
             r"注\s*释\s*[一二三四五六七八九十\:、：\.\d\s]+?|附\s*件\s*[一二三四五六七八九十\:、：\.\d\s]+?|"
             r"[\(（][\d一二三四五六七八九十\s]+[\)）]|<ocr>|</ocr>|<table>[\s\S]*?<\/table>)")
REG_END = r"[\!\?;；。！？\|]+\s*"
REG_BEGIN = (r"(\n\s*[第一二三四五六七八九十\s\d\-\.]+[章节页一二三四五六七八九十\:、：\.\d\s]+|注\s*释\s*[一二三四五六七八九十\:、：\.\d\s]+?|"
             r"附\s*件\s*[一二三四五六七八九十\:、：\.\d\s]+?|[\#]+|<ocr>|<table>|<tr>|<td>)")


def split_block(text, debug=False):
    pieces = re.split(REG_SPLIT, "\n" + text)
    if debug:
        print("\n-------\n", pieces, "\n--------\n")
    ss, s = "", ""
    for a in pieces:
        if a[:6] == "<table" or a[:4] == "<ocr" or a[:5] == "</ocr":
            ss = ss.strip() + "\n" + a.strip() + "\n"
        elif re.search(REG_END, a):
            s = s + a
            ss = ss.strip() + "\n" + s.strip() + "\n"
            s = ""
        elif re.search(REG_BEGIN, a) and a.strip() != "":
            ss = ss.strip() + "\n" + s.strip() + "\n"
            s = a.strip()
            if a[0] == "#":
                s = s.strip() + " "
        elif s.strip() in ("#", "##", "###", "####", "#####"):
            s = s.strip() + " " + a.strip() + "\n"
        elif s[:1] == "#":
            s = s.strip() + "\n" + a.strip() + "\n"
        elif (a.find("：") > 0 or a.find(":") > 0) and "http:" not in a:
            s = s.strip() + "\n" + a.replace("\n", " ").strip()
        else:
            s = s.strip() + a.replace("\n", "").strip()
    return ss + "\n" + s + "\n"


def split_sentences(text, debug=False):
    text = re.sub(r"<table[^>]*>", "<table>", text)
    pieces = re.split(r"\n(Page \d+)", "\n" + text.strip())
    page, out = "Page 0", ""
    for i, piece in enumerate(pieces):
        if i % 2 == 1:
            page = piece
            continue
        work = piece
        for m in re.finditer(r"<table>([\s\S]*?)<\/table>", piece):
            body = m.group(1)
            work = work.replace(body, body.replace("\r", "").replace("\n", "\\n").strip())
        out += page + "\n" + split_block(work, debug).strip() + "\n"
    return out.strip().split("\n")


def fullid_sentences(sentences, way="html", k1="", k2=""):
    out, n = [], 0
    for e in sentences:
        if e.strip() == "":
            continue
        if e[:5] == "Page ":
            out.append(e)
            continue
        if e in ("<ocr>", "</ocr>"):
            continue
        n += 1
        if way != "html":
            out.append(str(n) + ": " + e)
        elif e[:6] == "<table":
            parts = re.split(r"(\<td)", "<table" + " id=" + k1 + str(n) + k2 + " " + e[6:])
            for i, p in enumerate(parts):
                if p == "<td":
                    n += 1
                    parts[i] = "<td" + " id=" + k1 + str(n) + k2
            out.append("".join(parts))
        else:
            out.append("<p id=" + k1 + str(n) + k2 + ">" + e + "</p>")
    return out
