"""Generated paged texts for the text-comparison tests and benchmark."""
import random

import pytest

# Common characters, so that short runs repeat but 11-character seeds seldom
# do by chance.
ALPHABET = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可也你"
            "对生能而子那得于着下自之年过发后作里用道行所然家种事成方多经么去法学如都同现当"
            "没动面起看定天分还进好小部其些主样理心她本前开但因只从想实日军者意无力它与长把机"
            "十民第公此已工使情明性知全三又关点正业外将两高间由问很最重并物手应战向头文体政美"
            "相见被利什二等产或新己制身果加西斯月话合回特代内信表化老给世位次度门任常先海通教"
            "儿原东声提立及比员解水名真论处走义各入几口认条平系气题活尔更别打女变四神总何电数"
            "安少报才结反受目太量再感建务做接必场件计管期市直德资命山金指克许统区保至队形社便"
            "空决治展马科司五基眼书非则听白却界达光放强即像难且权思王象完设式色路记南品住告类"
            "求据程北边死张该交规万取拉格望觉术领共确传师观清今切院让识候带导争运笑飞风步改收"
            "根干造言联持组每济车亲极林服快办议往元英士证近失转夫令准布始怎呢存未远叫台单影具"
            "罗字爱击流备兵连调深商算质团集百需价花党华城石级整府离况亚请技际约示复病息究线似"
            "官火断精满支视消越器容照须九增研写称企八功吗包片史委乎查轻易早曾除农找装广显吧阿"
            "李标谈吃图念六引历首医局突专费号尽另周较注语仅考落青随选列武红响虽推势参希古众构"
            "房半节土投某案黑维革划敌致陈律足态护七兴派孩验责营星够章音跟志底站严巴例防族供效"
            "续施留讲型料终答紧黄绝奇察母京段依批群项故按河米围江织害斗双境客纪采举杀攻父苏密"
            "低朝友诉止细愿千值仍男钱破网热助倒育属坐帝限船脸职速刻乐否刚威毛状率甚独球般普怕")


def sentence(rng, low=15, high=60):
    body = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(low, high)))
    return body + rng.choice("，。；：") + rng.choice(["", str(rng.randint(1, 999)), "(%d)" % rng.randint(1, 9)])


def respace(rng, text, rate=0.03):
    """The same passage as another rendering writes it: line breaks and
    spaces added or dropped here and there."""
    out = []
    for c in text:
        if c.isspace() and rng.random() < 0.5:
            continue
        out.append(c)
        if rng.random() < rate:
            out.append(rng.choice(["\n", " ", "\u3000", "  "]))
    return "".join(out)


def page_body(rng, chars, extra_line=None):
    lines, size = [], 0
    while size < chars:
        line = sentence(rng)
        lines.append(line)
        size += len(line) + 1
    if extra_line is not None:
        lines.insert(rng.randint(0, len(lines)), extra_line)
    return "\n".join(lines)


def paged(bodies, first=1):
    return "\n".join("Page %d\n%s" % (n, body) for n, body in enumerate(bodies, first))


def shared_pair(seed, pages=8, chars=400, shared=0.3, boilerplate=None):
    """Two documents sharing about `shared` of their passages, moved to other
    pages and re-spaced in the second; `boilerplate` is a line on every page."""
    rng = random.Random(seed)
    bodies1 = [page_body(rng, chars, boilerplate) for _ in range(pages)]
    passages = [line for body in bodies1 for line in body.split("\n")]
    bodies2 = []
    for _ in range(pages):
        lines, size = [], 0
        while size < chars:
            line = respace(rng, rng.choice(passages)) if rng.random() < shared else sentence(rng)
            lines.append(line)
            size += len(line) + 1
        if boilerplate is not None:
            lines.insert(rng.randint(0, len(lines)), boilerplate)
        bodies2.append("\n".join(lines))
    return paged(bodies1), paged(bodies2)


def similar_pair(seed, pages=8, chars=400, identical=0.95):
    """Two renderings of one document: most pages identical, the others with
    a few characters changed and some re-spacing."""
    rng = random.Random(seed)
    bodies1 = [page_body(rng, chars) for _ in range(pages)]
    bodies2 = []
    for body in bodies1:
        if rng.random() < identical:
            bodies2.append(body)
            continue
        chars2 = list(respace(rng, body, 0.01))
        for _ in range(3):
            chars2[rng.randrange(len(chars2))] = rng.choice(ALPHABET)
        bodies2.append("".join(chars2))
    return paged(bodies1), paged(bodies2)


def paged_bid(chars, seed=0):
    """A bid of about `chars` characters: a cover page, a table of contents
    on page 2 whose dot-leader entries no page marker follows (a closing
    note stands after them), then pages of body text."""
    rng = random.Random(seed)
    entries = "\n".join("第%d章 %s%s %d" % (k, sentence(rng, 4, 12), "." * rng.randint(6, 40), k + 2)
                        for k in range(1, 30))
    bodies = ["投标文件\n封面", "目  录\n%s\n以上为目录" % entries]
    size = sum(map(len, bodies))
    while size < chars:
        bodies.append(page_body(rng, 2000))
        size += len(bodies[-1]) + 9
    return paged(bodies)


@pytest.fixture(scope="session")
def vs():
    import vexto_similarity
    return vexto_similarity


def upstream_document(bodies, seed=0):
    """A document as the converter writes it: page markers, a page-number
    line and a footer at the foot of each page, an image and a table."""
    rng = random.Random(seed)
    pages = []
    for n, body in enumerate(bodies, 1):
        lines = body.split("\n")
        cell = lines.pop(rng.randrange(len(lines))) if len(lines) > 2 else "None"
        table = "<table><tr><td>%s</td><td>None</td></tr></table>" % cell
        picture = '<img src="page_%d.png" alt="图"/>' % n
        pages.append("Page %d\n%s\n%s\n%s\n- %d -\n第 %d 页 共 %d 页" % (
            n, picture, "\n".join(lines), table, n, n, len(bodies)))
    return "\n".join(pages) + "\n"


class TextServer:
    """A plain HTTP file server on 127.0.0.1: path -> (status, body bytes);
    a path listed in `failures` answers 500 that many times first."""

    def __init__(self):
        import http.server
        import threading
        self.files, self.failures = {}, {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if server.failures.get(self.path, 0) > 0:
                    server.failures[self.path] -= 1
                    self.send_response(500)
                    self.end_headers()
                    return
                if self.path not in server.files:
                    self.send_response(404)
                    self.end_headers()
                    return
                body = server.files[self.path]
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


@pytest.fixture
def text_server():
    server = TextServer()
    yield server
    server.stop()


# A project name that a bid prints at the head of every page.
RUNNING_HEADER = "某市第一人民医院门诊综合楼改扩建工程施工段"


def bid_with_pages(chars, seed, header=None, planted=()):
    """A bid of about `chars` characters in pages of about 2,000: every page
    opens with `header` when given, and the passages of `planted` stand on
    pages spread through it (a different page for each seed)."""
    rng = random.Random(seed)
    bodies, size = [], 0
    while size < chars:
        body = page_body(rng, 2000)
        bodies.append(body if header is None else header + "\n" + body)
        size += len(bodies[-1]) + 9
    for k, passage in enumerate(planted):
        page = (k * 7919 + seed * 104729) % len(bodies)
        bodies[page] += "\n" + passage
    return paged(bodies)


def planted_passages(count, seed=99, chars=300):
    rng = random.Random(seed)
    return ["".join(sentence(rng) for _ in range(chars // 40)) for _ in range(count)]
