"""Texts on which the segmenter must equal python3-jieba word for word, and a
plain Python transcription of the containment test as its oracle."""
import random
import re as _re
import threading as _threading
import types as _types
from functools import lru_cache as _lru_cache, wraps as _wraps

TENDER = (
    "某某市公共资源交易中心受某某区教育局委托，就“2023年中小学智慧教室建设项目”进行公开招标，"
    "项目编号：ZB-2023-0815号，预算金额：人民币壹佰贰拾万元整（¥1,200,000.00），"
    "投标截止时间为2023年9月15日上午9:30（北京时间），开标地点：市民中心3楼301室。"
    "供应商须具备ISO9001质量管理体系认证，注册资本不低于500万元；联系人：张先生，电话0571-88886666。"
)

CORPUS = [
    "",
    " ",
    "\t\n  \r\n\r\r\n\u3000",
    "我来到北京清华大学",
    "他来到了网易杭研大厦",
    "小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
    "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
    TENDER,
    "中标金额：3,456.78万元，折合人民币34567800元；增长率12.5%，下降-3.2%。",
    "日期：2024-01-31、2024/02/29、2024.03.15、二〇二四年四月一日、12:30:45",
    "The quick brown fox jumps over the lazy dog. C++ and C# are languages; a&b_c.d%e-f+g",
    "iPhone15ProMax售价7999元，MacBook Air M2版本起售价8999元",
    "ＡＢＣ１２３全角字母数字，！？；：“”‘’（）【】《》、。",
    "混合scripts：日本語のテキスト、한국어 텍스트、Русский текст、العربية",
    "表情😀符号🎉与补充平面字符𠀀𪚥",
    "生僻字龘靐齉爩鱻麤",
    "\u9fd5\u9fd6\u9fff\u3400\u4dbf",
    "1.2.3.4 v2.0.1 3.14159 .5 5. 100% 50%off a.5 x1.y2",
    "<table><tr><td>序号</td><td>名称</td><td>数量</td></tr><tr><td>1</td><td>服务器</td><td>10台</td></tr></table>",
    "<td class=\"x\">单价</td>",
    "结婚的和尚未结婚的",
    "南京市长江大桥",
    "乒乓球拍卖完了",
    "他说的确实在理",
    "黄色的高跟鞋子",
    "李小福是创新办主任也是云计算方面的专家",
    "例如我输入一个带“韩玉赏鉴”的标题，在自定义词库中也增加了此词为N类",
    "「台中」正確應該不會被切開。mac上可分出「石墨烯」；此時又可以分出來凱特琳了。",
    "江州市长江大桥参加了长江大桥的通车仪式",
    "ABC是一家公司，abc是小写，AbC混合大小写",
    "\ud800孤立代理\udfff项",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "哈" * 300,
    "的" * 50 + "了" * 50,
    "一二三四五六七八九十百千万亿零壹贰叁肆伍陆柒捌玖拾佰仟",
    "第1包：采购内容为台式计算机200台、笔记本电脑50台；第2包：打印机30台。",
    "本项目不接受联合体投标。本项目专门面向中小企业采购。",
    "（一）资格要求；（二）技术要求；（三）商务要求；1）2）3）",
    "质保期≥3年，响应时间≤2小时，温度±5℃，面积≈100㎡",
    "中华人民共和国政府采购法实施条例第十八条规定",
    "电子邮件：tender@example.com，网址：https://www.example.com/notice?id=123&t=4",
    "Ⅰ Ⅱ Ⅲ ① ② ③ ⑴ ⑵ ㈠ ㈡",
]

# Characters for random texts: common and rare Han, letters, digits, the
# block punctuation, white space, full-width punctuation, other scripts.
_ALPHABET = (
    list("的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感")
    + list("招标投标采购项目预算金额元万整号供应商资格要求截止时间开标地点联系人电话公告文件")
    + list("龘靐齉\u9fd5\u9fd0\u4e00\u3400")
    + list("abcxyzABCXYZ0123456789")
    + list("+#&._%-")
    + [" ", "  ", "\t", "\n", "\r\n", "\r", "\u3000"]
    + list("，。！？；：“”（）【】、《》·…—")
    + list("アイウ한국Жж😀𠀀<>/=\"'")
)


def random_texts(count=400, seed=20240601, max_len=120):
    rng = random.Random(seed)
    texts = []
    for _ in range(count):
        n = rng.randint(1, max_len)
        texts.append("".join(rng.choice(_ALPHABET) for _ in range(n)))
    return texts


def segment_corpus():
    """Every text of the equality tests: the fixed cases, a long paragraph
    and the random mixes."""
    long_paragraph = "".join(CORPUS[i % len(CORPUS)] for i in range(200))
    return CORPUS + [long_paragraph] + random_texts()


# A plain transcription of the containment test in Python over jieba itself:
# the oracle for vexto_line's results and the benchmarks' reference.
def reference_module():
    """A fresh set of the reference functions, with their own memos."""
    import jieba

    jieba.setLogLevel(60)

    def synchronized(lock):
        def decorator(func):
            @_wraps(func)
            def wrapper(*args, **kwargs):
                with lock:
                    return func(*args, **kwargs)
            return wrapper
        return decorator

    cache_lock = _threading.Lock()

    @_lru_cache(maxsize=10000)
    @synchronized(cache_lock)
    def preprocess_text(text):
        text = _re.sub(r"[^\w\u4e00-\u9fa5\.\,\!\?\;\<\>\(\)]+", " ", text)
        return text.strip()

    cache_lock2 = _threading.Lock()
    stopwords = set()

    @_lru_cache(maxsize=10000)
    @synchronized(cache_lock2)
    def jieba_cut(text):
        words = list(jieba.cut(text))
        return [w for w in words if w not in stopwords and len(w) > 0]

    def calculate_match_score(query_words, window_words):
        query_set = set(query_words)
        window_set = set(window_words)
        matched_words = query_set & window_set
        coverage = len(matched_words) / len(query_set) if query_set else 0
        order_score = 0.5
        if len(matched_words) >= 2:
            query_pos = {w: i for i, w in enumerate(query_words) if w in matched_words}
            window_pos = {w: i for i, w in enumerate(window_words) if w in matched_words}
            consistent_pairs = total_pairs = 0
            matched = list(matched_words)
            for i in range(len(matched)):
                for j in range(i + 1, len(matched)):
                    w1, w2 = matched[i], matched[j]
                    total_pairs += 1
                    if (query_pos[w1] < query_pos[w2]) == (window_pos[w1] < window_pos[w2]):
                        consistent_pairs += 1
            order_score = consistent_pairs / total_pairs
        return 0.8 * coverage + 0.2 * order_score

    def is_approximately_contained(sentence, text, threshold=0.6):
        if sentence in text:
            return (1 >= threshold, 1, sentence)
        if sentence.replace(" ", "") in text.replace(" ", ""):
            return (0.99 >= threshold, 0.99, sentence)
        max_score = 0
        best_match = ""
        sentence_words = jieba_cut(preprocess_text(sentence))
        for part in _re.split("<td>|<tr>|<table>", text):
            long_text_words = jieba_cut(preprocess_text(part))
            if not sentence_words or not long_text_words:
                continue
            min_window = len(sentence_words)
            max_window = min(3 * min_window, len(long_text_words))
            window_size = max(min_window, min(max_window, int(1.8 * min_window)))
            step = max(1, window_size // 4)
            for i in range(0, len(long_text_words) - window_size + 1, step):
                window = long_text_words[i:i + window_size]
                score = calculate_match_score(sentence_words, window)
                if score > max_score:
                    max_score = score
                    best_match = "".join(window)
        return (max_score >= threshold, max_score, best_match)

    return _types.SimpleNamespace(
        synchronized=synchronized, cache_lock=cache_lock, preprocess_text=preprocess_text,
        cache_lock2=cache_lock2, jieba_cut=jieba_cut, calculate_match_score=calculate_match_score,
        is_approximately_contained=is_approximately_contained)


def page_text(pages=3, seed=7, paragraphs=4):
    """A document of `pages` pages in the page-text form: `paragraphs`
    paragraphs of tender wording per page and a table marked up with
    <table>, <tr> and <td>."""
    rng = random.Random(seed)
    texts = [c for c in CORPUS if len(c) > 8 and "\ud800" not in c]
    out = []
    for page in range(pages):
        for _ in range(paragraphs):
            out.append(rng.choice(texts))
        rows = "".join(
            "<tr>" + "".join("<td>" + rng.choice(["序号", "服务器", "10台", "单价", "¥1,200.00", "合计", "质保3年", ""]) + "</td>"
                             for _ in range(4)) + "</tr>"
            for _ in range(3))
        out.append("<table>" + rows + "</table>")
        out.append(f"第{page + 1}页\n")
    return "\n".join(out)


def probe_sentences(text, count=60, seed=11):
    """Sentences to look for in `text`: verbatim pieces, pieces with blanks
    or edits, shuffled words and unrelated phrases."""
    rng = random.Random(seed)
    plain = _re.sub("<[^>]*>", "", text)
    out = ["", " ", "天气很好", "去了电影院", "###", "投标 截止", "供应商须具备", "项目编号 ZB-2023-0815号"]
    while len(out) < count:
        start = rng.randrange(max(1, len(plain) - 20))
        piece = plain[start:start + rng.randint(2, 16)]
        kind = rng.randrange(4)
        if kind == 1:
            cut = rng.randrange(len(piece) + 1)
            piece = piece[:cut] + " " + piece[cut:]
        elif kind == 2 and len(piece) > 3:
            i = rng.randrange(len(piece))
            piece = piece[:i] + rng.choice("的了和在是") + piece[i + 1:]
        elif kind == 3:
            chars = list(piece)
            rng.shuffle(chars)
            piece = "".join(chars)
        out.append(piece)
    return out
