"""Segmenter and amount extraction through the host calls, against
python3-jieba and a plain transcription of get_word_amt; identical output
required. Mixed text is short UI strings and questions (ASCII, digits,
punctuation); long text is Chinese tender wording."""
import os
import random
import re
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
sys.path.insert(0, os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "lib"))))

import jieba  # noqa: E402
import jieba.posseg  # noqa: E402

import vexto_line  # noqa: E402
import vexto_page  # noqa: E402,F401
import wordbase  # noqa: E402
from fixtures_segment import page_text  # noqa: E402
from fixtures_wordbase import QUESTIONS, reference_word_amt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_segment import best_of  # noqa: E402


def mixed_corpus(count=20000, seed=5):
    rng = random.Random(seed)
    ui = ["确定", "取消", "OK", "Cancel", "保存(S)", "第1页/共5页", "v2.0.1", "100%", "Tel: 0571-88886666", "[确定] (取消)",
          "共 3 项", "a&b_c.d", "user@example.com", "2024-06-01 09:30", "Error 404: Not Found", "¥1,200.00"]
    return [rng.choice(ui + QUESTIONS) for _ in range(count)]


def report(name, chars, ref_time, our_time):
    print(f"  {name:34s}: jieba {ref_time * 1e9 / chars:7.0f} ns/char, ours {our_time * 1e9 / chars:6.1f} ns/char,"
          f" ratio {ref_time / our_time:6.1f}x")


def bench_segmenter():
    jieba.setLogLevel(60)
    jieba.initialize()
    vexto_line.jieba.initialize()
    mixed = mixed_corpus()
    long_text = [page_text(pages=60, paragraphs=30, seed=3)]
    # Each side's function is bound once, so the loops time the calls.
    jieba_cut, jieba_tagged, our_cut, our_tagged = jieba.lcut, jieba.posseg.lcut, vexto_line.jieba.cut, wordbase.jp.lcut
    for label, texts in (("mixed", mixed), ("long Chinese", long_text)):
        chars = sum(len(t) for t in texts)
        ref_time, ref = best_of(2, lambda: [jieba_cut(t) for t in texts])
        our_time, ours = best_of(5, lambda: [list(our_cut(t)) for t in texts])
        assert ours == ref, "cut differs from jieba"
        report(f"cut, {label} ({len(texts)} texts)", chars, ref_time, our_time)
        ref_time, ref = best_of(2, lambda: [jieba_tagged(t) for t in texts])
        our_time, ours = best_of(5, lambda: [our_tagged(t) for t in texts])
        ref = [[(w.word, w.flag) for w in ws] for ws in ref]
        assert [[(w.word, w.flag) for w in ws] for ws in ours] == ref, "tagged cut differs from jieba.posseg"
        report(f"tagged cut, {label}", chars, ref_time, our_time)


def bench_word_amt():
    rng = random.Random(8)
    questions = [rng.choice(QUESTIONS) for _ in range(10000)]

    def transform(text):
        return wordbase.cn2an.transform(text, "cn2an")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref_time, ref = best_of(1, lambda: [reference_word_amt(q, True, transform, jieba.posseg.lcut) for q in questions])
        our_time, ours = best_of(3, lambda: [wordbase.get_word_amt(q, True) for q in questions])
    assert ours == ref, "get_word_amt differs from the transcription"
    print(f"  get_word_amt, 10000 questions      : transcription {ref_time:.2f} s, ours {our_time:.3f} s,"
          f" ratio {ref_time / our_time:.1f}x (the transcription uses our numeral conversion: cn2an is not in Debian)")


# The numeral transform's five phrase patterns, as the host's re runs them.
_CN = "负?([零一二三四五六七八九十拾百佰千仟万亿]+点)?[零一二三四五六七八九十拾百佰千仟万亿]+"
_SMART = "-?([0-9]+.)?[0-9]+[十拾百佰千仟万亿]+"
TRANSFORM_PATTERNS = [
    "(((" + _SMART + ")|(" + _CN + "))年)?([零一二三四五六七八九十]+月)?([零一二三四五六七八九十]+日)?",
    _CN + "分之" + _CN, "百分之" + _CN, _CN + "摄氏度", _CN,
]


def numeral_text(chars, seed):
    """Tender-like text of about `chars` characters, numerals in most phrases."""
    rng = random.Random(seed)
    pieces = ["价一x", "总价一百万元，", "工期三个月", "二零二四年三月五日", "百分之五", "二分之一", "数量：十二台；", "合同"]
    out, n = [], 0
    while n < chars:
        piece = rng.choice(pieces)
        out.append(piece)
        n += len(piece)
    return "".join(out)


def bench_transform():
    transform = wordbase.cn2an.transform
    compiled = [re.compile(p) for p in TRANSFORM_PATTERNS]

    def host_re(text):
        for pattern in compiled:
            text = pattern.sub(lambda m: m.group(), text)
        return text

    print("numeral transform (cn2an.transform) against the host's re running its five patterns:")
    for chars in (60000, 120000, 240000):
        for label, text in (("价一x repeated", "价一x" * (chars // 3)), ("tender wording", numeral_text(chars, chars))):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                first = time.perf_counter()
                transform(text, "cn2an")
                first = time.perf_counter() - first
                warm, _ = best_of(3, lambda: transform(text, "cn2an"))
            ref, _ = best_of(1, lambda: host_re(text))
            print(f"  {label:15s} {len(text):7d} chars: first pass {first:.3f} s, warm {warm:.3f} s;"
                  f" host re {ref:.3f} s, ratio {ref / first:.1f}x (first pass)")


def main():
    print("segmenter and tagger (host calls, one thread):")
    bench_segmenter()
    bench_word_amt()
    bench_transform()


if __name__ == "__main__":
    main()
