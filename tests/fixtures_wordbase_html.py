"""Shared pieces of the HTML and table tests of ``wordbase``.

* ``FIXTURES``: small HTML texts (name -> text) covering nested tables,
  spans, ``th`` rows, thead, hidden styles, images, scripts, entities, CJK
  text, empty and text-less tables, page divs and upper-case tags.
* ``Reference``: each function restated in plain Python over the real
  packages (python3-bs4 with python3-lxml, python3-html2text,
  python3-pandas); the markdown converter, which no Debian package offers,
  comes in as ``md``. Table functions log to ``reference_logger`` in the
  module's record layout, so logs compare record by record.
* ``log_messages(records)``: record texts with traceback addresses masked.
"""
import logging
import re
import sys
import traceback

import html2text
import pandas as pd
from bs4 import BeautifulSoup

__all__ = ["FIXTURES", "Reference", "log_messages", "reference_logger"]

reference_logger = logging.getLogger("wordbase_reference")

FIXTURES = {
    "plain": "<p>Hello <b>world</b> and <i>more</i></p>",
    "nested": "<table><tr><td>outer</td><td><table><tr><td>a</td><td>b</td></tr></table></td></tr>"
              "<tr><td>x</td><td>y</td></tr></table>",
    "nested_attr": "<table border=\"1\"><tr><td class=\"c\">o</td><td><table width=\"3\"><tr><td>a</td>"
                   "<td style=\"s\">b</td></tr></table></td></tr></table>",
    "deep": "<table><tr><td><table><tr><td><table><tr><td>z</td><td>w</td></tr></table></td></tr>"
            "</table></td><td>tail</td></tr></table>",
    "spans": "<table><tr><td colspan=\"2;\">head</td><td rowspan=\"2x\">r</td></tr>"
             "<tr><td>1</td><td>2</td></tr><tr><td colspan=\"x\">q</td><td>5</td><td>6</td></tr></table>",
    "th_rows": "<table><tr><th>名称</th><th>数量</th><th>单价：</th></tr><tr><td>苹果</td><td>3</td>"
               "<td>1,200</td></tr><tr><td>梨</td><td>4.5</td><td>7</td></tr></table>",
    "thead": "<table><thead><tr><td>A</td><td>B</td><td>C</td></tr></thead><tbody><tr><td>1</td><td>2</td>"
             "<td>3</td></tr><tr><td>4</td><td>5</td><td>6</td></tr></tbody></table>",
    "hidden": "<div>left<span style=\"DISPLAY : None\">gone</span>right<p style=\"color:red; display:none\">x"
              "</p><p style=\"display:block\">kept</p><p style=\"\">empty</p></div>",
    "images": "<p>a<img src=\"x.png\" alt=\"alt text\">b</p><table><tr><td><img src=\"y\">cell</td>"
              "<td>two</td></tr></table>",
    "scripts": "<div><script>var x = 1;</script><p>text</p><style>p {}</style></div>",
    "entities": "<p>&amp; &lt;tag&gt; &nbsp;&copy; &#x27;q&#39; 1. item - dash [b] ~t~ #h *s* _u_</p>",
    "cjk": "<p>" + "中文文本换行测试" * 12 + "</p><table><tr><td>甲 乙</td><td>丙\n丁</td><td>戊</td></tr>"
           "<tr><td>一</td><td>二</td><td>三</td></tr></table>",
    "empty_table": "<table></table><p>between</p><table><tr><td>ok</td><td>1</td><td>2</td></tr></table>",
    "textless": "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>"
                "<table><tr><td></td><td></td></tr></table>"
                "<table><tr><td>x</td><td>y</td><td>z</td></tr><tr><td>7</td><td>8</td><td>9</td></tr></table>",
    "pages": "<div data-page-no=\"1a\"><h1>Title</h1><p>first page</p></div>"
             "<div data-page-no=\"0x10\"><p>second <b>page</b></p><table><tr><td>k v</td><td>w</td></tr>"
             "</table></div><div data-page-no=\"\"><p>no page</p></div>",
    "bad_page": "<div data-page-no=\"zz\"><p>bad</p></div>",
    "upper": "<TABLE><TR><TD>A</TD><TD>B</TD><TD>C</TD></TR><TR><TD>1</TD><TD>2</TD><TD>3</TD></TR></TABLE>",
    "title_row": "<table><tr><td>Title</td></tr><tr><td>a</td><td>b</td></tr><tr><td>Second</td></tr>"
                 "<tr><td>c</td><td>d</td></tr></table>",
    "one_th": "<table><tr><th>Only</th></tr><tr><td>a</td><td>b</td></tr></table>",
    "third_row_single": "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr><tr><td>e</td></tr>"
                        "</table>",
    "empty_row": "<table><tr><td>A</td><td>B</td><td>C</td></tr><tr><td></td><td></td><td></td></tr>"
                 "<tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "keywords": "<p>x</p><table><tr><td>序号</td><td>名称</td></tr><tr><td>投标人</td><td>报价 金额</td></tr>"
                "<tr><td>1</td><td>2</td></tr></table><table><tr><th>key here</th><th>b</th></tr>"
                "<tr><td>1</td><td>2</td></tr></table>",
    "long_heading": "<table><tr><td>abcdefghijklmnopqrstu</td><td>B</td><td>C</td></tr>"
                    "<tr><td>1</td><td>2</td><td>3</td></tr></table>",
    "lists": "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol start=\"3\"><li>x</li><li>y</li></ol>"
             "<blockquote>quoted</blockquote><pre>  pre  text</pre><a href=\"http://a.b/c_d\">http://a.b/c_d</a>"
             " <a href=\"http://e\" title=\"T\">link</a><hr><h2>Sub</h2><h3>Deep</h3><code>x_y</code>",
    "fragment": "just text with a | bar\n\n|\n\nand more",
    "repeat": "<table><tr><td>s</td><td>t</td></tr></table> mid <table><tr><td>s</td><td>t</td></tr></table>",
}


def log_messages(records):
    return [re.sub(r"0x[0-9a-f]+", "0x?", r.getMessage()) for r in records]


def _lineno():
    return sys.exc_info()[2].tb_lineno


def _log_failure(head):
    reference_logger.info(head)
    for part in sys.exc_info():
        reference_logger.info(part)


class Reference:
    """The functions as the host's packages compute them."""

    def __init__(self, md):
        self.md = md

    # -- conversions --------------------------------------------------
    @staticmethod
    def remove_attrs(soup, whitelist=("colspan", "rowspan")):
        for tag in soup.findAll(True):
            for attr in [a for a in tag.attrs if a not in whitelist]:
                del tag[attr]
        return soup

    @staticmethod
    def html2md(ss):
        s = html2text.html2text(str(ss))
        s = s.replace("\n\n|\n\n", "|").replace("\n\n|\n\n", "|").replace("\n|\n", "|")
        return s.strip()

    @staticmethod
    def html2text0(ss):
        return BeautifulSoup(ss, "html.parser").get_text().strip()

    @staticmethod
    def html2markdown0(ss):
        return html2text.html2text(ss).strip()

    @staticmethod
    def markdownclean(ss, strip=True):
        ss = ss.replace("\n\n|\n\n", "|").replace("\n\n|\n\n", "|")
        ss = re.sub(r"\n\s*\n", "\n", ss)
        ss = re.sub(r"\n\s*\|", "|", ss)
        ss = re.sub(r"\_", "", ss)
        return ss.strip() if strip else ss

    def html2markdown(self, ss):
        ss = self.markdownclean(html2text.html2text(ss), strip=False)
        ss = re.sub(r"\\\.", ".", ss)
        ss = re.sub(r"(?:^|\n)[ ]*\#+[ ]*", "\n", ss)
        ss = re.sub(r"^\s*[\*]{7,}\s*$", "", ss)
        ss = re.sub(r"[\ \*]*[\*]+[\ \*]*([^*]+?)[\ \*]*[\*]+[\ \*]*", r"\g<1>", ss)
        return ss.strip()

    def html2markdown2(self, ss):
        ss = re.sub(r"\*\*", "", self.md(ss))
        for c in "-[]~.*#":
            ss = re.sub("\\\\\\" + c, c, ss)
        return ss

    # -- clean-up -----------------------------------------------------
    @staticmethod
    def _hidden_and_images(soup):
        for el in soup.find_all():
            style = el.get("style")
            if style and "display:none" in re.sub(r"\s", "", str(style)).lower():
                el.replace_with(" ")
        for el in soup.find_all("img"):
            el.replace_with(" ")

    def html2markdown2page(self, ss):
        soup = BeautifulSoup(ss, "lxml")
        self._hidden_and_images(soup)
        for td in soup.find_all("td"):
            h = str(td)
            if "<table" not in h:
                td.string = re.sub(r"\s", "", self.html2markdown2(h))
        for div in soup.find_all("div"):
            v = div.get("data-page-no")
            if v:
                div.replace_with("\n#Page:" + str(int(v, 16)) + "\n" + self.html2markdown(str(div)))
        return self.html2markdown(str(soup))

    def htmlclean2(self, ss):
        soup = BeautifulSoup(ss, "lxml")
        self._hidden_and_images(soup)
        for td in soup.find_all("td"):
            h = str(td)
            if "<table" not in h:
                td.string = re.sub(r"\s", "", self.html2markdown(h).replace("\n", " ").replace("*", ""))
        return str(soup)

    def htmlclean(self, ss):
        soup = BeautifulSoup(ss, "lxml")
        self._hidden_and_images(soup)
        for el in soup.find_all("script"):
            el.replace_with(" ")
        return soup.prettify()

    # -- tables -------------------------------------------------------
    def dealtableinner(self, ss):
        soup = BeautifulSoup(ss, "lxml")
        r = ""
        for table in soup.findAll("table"):
            self.remove_attrs(table)
            s = str(table)
            for m in re.finditer(r"<table>(.*?<table>(.*?)<\/table>.*?)<\/table>", s, re.S):
                s = s.replace(m.group(1), self.html2md(m.group(1)))
            r += s + "\n"
        return r

    def dealtable(self, ss):
        soup = BeautifulSoup(self.dealtableinner(ss), "lxml")
        r = ""
        for table in soup.findAll("table"):
            table = self.remove_attrs(table)
            trs = table.find_all("tr")
            if len(trs) > 0 and len(trs[0].find_all("td")) == 1:
                piece = ""
                for tr in trs:
                    if tr.find_parent("table") is not table:
                        continue
                    if len(tr.find_all("td")) == 1 and piece:
                        r += "<table>" + piece + "</table>\n"
                        piece = ""
                    piece += str(tr)
                if piece:
                    r += "<table>" + piece + "</table>\n"
            else:
                r += str(table) + "\n"
        reference_logger.info("-" * 72)
        reference_logger.info(r)
        soup = BeautifulSoup(r, "lxml")
        r = ""
        for table in soup.findAll("table"):
            self.remove_attrs(table)
            s = str(table)
            try:
                pd.read_html(s)[0]
                r += s + "\n"
            except Exception:
                _log_failure("行号:" + str(_lineno()) + ":" + s)
        return r

    @staticmethod
    def _bare(df):
        return df.to_html(header=False, index=False)

    def dealtable2expand(self, ss):
        try:
            for m in re.findall(r"<table.*?<\/table>", ss, re.S):
                df = pd.DataFrame(pd.read_html(m)[0], dtype=object).dropna(axis=0, how="all")
                ss = ss.replace(m, self._bare(df))
        except Exception:
            _log_failure("error expand:" + str(_lineno()))
        return ss

    def dealtable2overturn(self, ss, keysre, ball, key2):
        r = False
        try:
            for table in re.findall(r"<table.*?<\/table>", ss, re.S):
                bturn, n = False, 0
                if not ball:
                    for row in re.findall(r"<tr.*?<\/tr>", table, re.S):
                        if n == 0 and key2 != "" and key2 in row:
                            bturn = r = True
                            break
                        found = []
                        for m in re.finditer(keysre, self.html2md(row)):
                            found = list(set(found + [m.group(0)]))
                            if len(found) >= 2:
                                bturn = r = True
                                break
                        n += 1
                        if n > 2 or bturn:
                            break
                if not bturn and not ball:
                    for cell in re.findall(r"<th.*?<\/th>", table, re.S):
                        found = []
                        for m in re.finditer(keysre, self.html2md(cell)):
                            found = list(set(found + [m.group(0)]))
                            if len(found) >= 2:
                                bturn = r = True
                                break
                        if not bturn and key2 != "" and key2 in cell:
                            bturn = r = True
                        n += 1
                        if bturn:
                            break
                if bturn or ball:
                    data = pd.DataFrame(pd.read_html(table)[0], dtype=object)
                    if n > 1:
                        group1 = pd.DataFrame(data.loc[0:n - 2], dtype=object)
                        group2 = pd.DataFrame(data.drop(list(range(0, n - 1))), dtype=object)
                        st = self._bare(group1) + "\n" + self._bare(group2.T)
                    else:
                        st = self._bare(data.T)
                    ss = ss.replace(table, st)
        except Exception:
            _log_failure("error overturn:" + str(_lineno()))
        return r, ss

    @staticmethod
    def dealtable2list(ss):
        sys.setrecursionlimit(30000)
        soup = BeautifulSoup(ss, "lxml")
        for table in soup.find_all("table"):
            for el in table.find_all():
                if el.get("colspan"):
                    el["colspan"] = re.sub("[^0-9]", "", el["colspan"])
            try:
                frames = pd.read_html(str(table))
                div = soup.new_tag("div")
                bok = True
                for df in frames:
                    df = pd.DataFrame(df, dtype=object).dropna(axis=0, how="all")
                    if 0 < len(df) < 50 and len(df.iloc[0]) > 2:
                        for idc, col in enumerate(df.iloc[0]):
                            for idr, row in df.iterrows():
                                if len(str(col)) > 20:
                                    bok = False
                                    break
                                span = soup.new_tag("span")
                                span.string = ("列" + str(idc) + ",行" + str(idr) + " "
                                               + str(col).replace(":", "").replace("：", "") + " "
                                               + str(row.iloc[idc]))
                                div.append(span)
                                div.append(soup.new_tag("br"))
                    else:
                        bok = False
                if bok:
                    table.replace_with(div)
            except Exception:
                traceback.print_exc()
                print(str(table))
        try:
            return soup.prettify()
        except Exception:
            traceback.print_exc()
            print(ss)
            return ss
