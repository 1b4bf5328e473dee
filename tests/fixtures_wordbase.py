"""Shared pieces of the text-utility tests.

* ``wordbase``: the module as vexto_page carries it, in this process (no
  "sorvan.ini" of its own, so the default settings).
* ``run_wordbase(workdir, ini, code, args=None)``: runs ``code`` in a fresh
  interpreter whose working directory holds ``ini`` as "sorvan.ini"; the
  code finds ``wordbase`` imported and may call ``result(value)``; returns
  (value, stdout, stderr).
* ``RecordingServer``: an HTTP(S) server on 127.0.0.1 answering each path
  from a table of ``Page``s and recording every request.
* ``tls_files(tmp_path)``: a certificate for 127.0.0.1 and its key; the
  certificate is the CA bundle a client trusts.
* ``QUESTIONS``: tender questions, amounts and short UI strings for
  comparisons with python3-jieba and the transcriptions below.
* ``reference_word_amt`` / ``reference_word_price`` /
  ``reference_word_qtypricedate_pass``: the extraction passes transcribed
  in plain Python over python3-jieba's tagger (the numeral conversion,
  which no Debian package offers, comes in as a function).
"""
import gzip
import json
import os
import random
import subprocess
import sys
import textwrap
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import vexto_page  # noqa: F401  (registers the carried modules)
import wordbase

from fixtures_llm import HOST_DIR, LIB, PYTHON, ini_text

__all__ = ["wordbase", "run_wordbase", "RecordingServer", "Page", "tls_files", "QUESTIONS", "ini_text",
           "reference_word_amt", "reference_word_price", "reference_word_qtypricedate_pass", "gzip_bytes"]

_PRELUDE = """\
import json, os, sys
sys.path[:0] = [%r, %r]
ARGS = json.loads(os.environ["WORDBASE_TEST_ARGS"])
def result(value):
    sys.stdout.flush()
    print("RESULT:" + json.dumps(value, ensure_ascii=False), flush=True)
import vexto_page, wordbase
"""


def run_wordbase(workdir, ini, code, args=None, timeout=120, check=True, env=None):
    workdir = str(workdir)
    if ini is not None:
        with open(os.path.join(workdir, "sorvan.ini"), "w", encoding="utf-8") as f:
            f.write(ini if isinstance(ini, str) else ini_text(ini))
    full_env = dict(os.environ, PYTHONIOENCODING="utf-8", WORDBASE_TEST_ARGS=json.dumps(args))
    full_env.update(env or {})
    proc = subprocess.run([PYTHON, "-c", _PRELUDE % (LIB, HOST_DIR) + textwrap.dedent(code)], cwd=workdir,
                          env=full_env, capture_output=True, text=True, timeout=timeout)
    if check and proc.returncode != 0:
        raise AssertionError("client failed:\n" + proc.stdout[-3000:] + proc.stderr[-3000:])
    value = None
    for line in proc.stdout.splitlines():
        if line.startswith("RESULT:"):
            value = json.loads(line[len("RESULT:"):])
    return value, proc.stdout, proc.stderr


class Page:
    """One scripted answer: status, headers (a list of pairs) and body bytes."""

    def __init__(self, body=b"", status=200, headers=()):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = list(headers)


class RecordingServer:
    """Answers GET and POST by path from `pages` (unknown paths get 404) and
    records (method, path, headers, body) of every request."""

    def __init__(self, pages=None, tls=None):
        self.pages = dict(pages or {})
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                server.requests.append({"method": self.command, "path": self.path,
                                        "headers": dict(self.headers.items()), "body": body})
                page = server.pages.get(self.path.split("?")[0], Page(b"not found", 404))
                self.send_response(page.status)
                for name, value in page.headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(page.body)))
                self.end_headers()
                self.wfile.write(page.body)

            do_GET = _answer
            do_POST = _answer

        class Server(ThreadingHTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        if tls is not None:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        scheme = "https" if tls is not None else "http"
        self.url = "%s://127.0.0.1:%d" % (scheme, self.httpd.server_address[1])
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def tls_files(tmp_path):
    cert, key = str(tmp_path / "cert.pem"), str(tmp_path / "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


def gzip_bytes(data):
    return gzip.compress(data)


# Questions of the kinds the extraction passes read: amounts with units,
# currency signs, colons, sequence numbers, grouped digits, Chinese
# numerals, dates and spans, and short interface strings.
_FIXED = [
    "总价：100万元", "金额万元：1", "100元200元", "金额：100", "：5|1、万元", "序号：1", "金额：1", "序号：1元",
    "5百元", "金额百元：5", "项目预算金额为人民币壹佰贰拾万元整（¥1,200,000.00）", "最高限价：3,456.78万元",
    "投标报价（大写）：叁拾万元整 小写：￥300000元", "服务器采购2台，单价10000元", "采购100台电脑，总价50万元",
    "报价为人民币 1 000 元", "预算金额 ￥ 1,000", "单价：128.50元/台", "合同金额(元)：99000", "序号 1 金额 200元",
    "第3包预算金额300万元", "保证金：人民币伍万元", "控制价为三百万元", "工期90天，预算200万元", "交货期：30日历天",
    "2024年5月6日前提交报价，预算5万元", "投标截止时间：2024-06-01 09:30", "三个月内完成，金额为十万元",
    "供货周期2周，每批次100件", "数量：3批次，单价：20元", "1小时响应，3天到场", "价格", "OK", "确定", "取消",
    "第1页/共5页", "v2.0.1", "100%", "a&b_c.d", "Tel: 0571-88886666", "共 3 项", "[确定] (取消)", "50.00",
    "元", "万元", "一百", "十元", "百万元", "金额：100.", "￥", "¥12", "$100", "|100|元|", "金额：1e3元",
    "单价:12元/个，数量:5个", "总价 : 1,234,567.89 元", "人民币（大写）：壹仟元整", "报价：１２３元",
    "总价\u3000100\t万元", "金额\x1c：\x855元", "（一）报价（100元）", "单价\n\r\n20元",
]
_PIECES = ["总价", "金额", "单价", "预算", "报价", "：", ":", "|", "、", "-", "(", ")", "（", "）", "元", "万元",
           "百元", "¥", "￥", "人民币", "大写", "小写", "序号", "时间", "100", "2.5", "1,000", "30", "一百", "三",
           "台", "个", "批次", "天", "月", "周", "年", "2024年3月1日", " ", "，", "。", "的", "采购", "服务器",
           "ABC", "x1", "１２", "十万元", "亿元", "20万"]


def _random_questions(count=300, seed=1406):
    rng = random.Random(seed)
    return ["".join(rng.choice(_PIECES) for _ in range(rng.randint(1, 12))) for _ in range(count)]


QUESTIONS = _FIXED + _random_questions()


# ---- transcriptions of the passes over python3-jieba ----------------------

def _float(text):
    try:
        return float(text)
    except ValueError:
        return None


def reference_word_amt(question, bkey, transform, lcut):
    import re
    if bkey and not any(k in question for k in ("元", "价", "金额", "￥", "¥")):
        return "", -1, -1
    question = re.sub(r"[\s（）]", "", question).replace(",", "").replace("，", "").replace(" ", "")
    words = lcut(transform(question))
    txt, price, maxnum, num, mul = "", -1, -1, 0, 1
    byuan = bskip = False
    nloc = wloc = 0
    worda = word0 = word1 = ""
    n = len(words)
    for i in range(n):
        flag = words[i].flag
        worda, word0, word1 = word0, word1, words[i].word
        word2 = words[i + 1].word if i < n - 1 else ""
        word3 = words[i + 2].word if i < n - 2 else ""
        if flag in ("m", "x"):
            if "元" in word2 or "元" in word3:
                bskip = False
        else:
            bskip = "序" in word1 or "时" in word1
        if word1.endswith(".") or bskip:
            continue
        if "万元" in word1:
            byuan, mul = True, 10000
            if num > 0:
                price = mul * num
            continue
        if "元" in word1:
            byuan, mul = True, 1
            if num > 0:
                price = mul * num
            continue
        if flag == "m" or (flag == "x" and word1.strip() != "|"):
            if word2 in ("、", "-", ":"):
                num = 0
                continue
            if not (word0.strip() == "" or word0 in (":", "：", "|", "万元", "元", "￥", "¥", "人民币", "大写", "小写")
                    or (word0 == ")" and "元" in worda)):
                continue
            if not (word2.strip() == "" or word2 in ("|", "万元", "元", "￥", "¥", "人民币")
                    or (word2 == "(" and "元" in word3)):
                continue
            value = _float(word1)
            if value is not None:
                num = value
                txt = word1
                if num > maxnum:
                    maxnum = num
                if byuan:
                    price = num * mul
            else:
                wloc = nloc
            nloc += len(word1)
    if price > 0:
        return txt, price, wloc
    return txt, maxnum, -1


def reference_word_price(question, transform, lcut):
    import re
    if "元" not in question and "价" not in question:
        return -1, -1
    question = re.sub(r"\s", "", question).replace(",", "").replace("，", "").replace(" ", "")
    words = lcut(transform(question))
    price, maxnum, num, mul = -1, -1, 0, 1
    byuan = False
    nloc = wloc = 0
    for w in words:
        if not w.word.endswith("."):
            if "万元" in w.word:
                byuan, mul = True, 10000
                if num > 0:
                    price = mul * num
            elif "元" in w.word:
                byuan, mul = True, 1
                if num > 0:
                    price = mul * num
            elif w.flag == "m" or (w.flag == "x" and w.word.strip() != "|"):
                value = _float(w.word)
                if value is not None:
                    num = value
                    if num > maxnum:
                        maxnum = num
                    if byuan:
                        price = num * mul
                else:
                    wloc = nloc
        nloc += len(w.word)
    if price > 0:
        return price, wloc
    return maxnum, -1


MONEY_UNITS = {"元": 1, "十元": 10, "百元": 100, "千元": 1000, "万元": 10000, "十万元": 100000, "百万元": 1000000,
               "千万元": 10000000, "亿元": 100000000}
TIME_UNITS = ["时", "小时", "天", "周", "月", "旬", "年"]


def reference_word_qtypricedate_pass(question, transform, lcut):
    """(qty, price, printed lines) of the pass, without the date."""
    question = question.replace(",", "").replace("，", "").replace(" ", "")
    words = lcut(transform(question))
    qty = price = num = -1
    printed = []
    n = len(words)
    for i in range(n):
        if words[i].flag not in ("m", "x"):
            continue
        value = _float(words[i].word)
        if value is not None:
            num = value
            if price < 0:
                price = num
            if qty < 0:
                qty = num
            continue
        w = words[i].word
        if i < n - 2 and words[i + 1].flag == "m" and words[i + 2].word in TIME_UNITS:
            printed.append("时间")
            w = words[i + 2].word
        if w in MONEY_UNITS:
            price = MONEY_UNITS[w] * num
        elif w in TIME_UNITS:
            printed.append("时间")
        elif words[i].word == "批次":
            printed.append("非数量单位")
        else:
            qty = num
    return qty, price, printed
