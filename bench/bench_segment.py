"""Segmenter throughput: vexto_line's jieba.cut against python3-jieba's, one
thread, identical output required.

* warm: best of N over one generated document;
* first pass, in a new process: every distinct text of the Chinese message
  catalogues that Debian packages install, each cut once, then generated
  tender page parts, then the catalogues again (warm)."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import jieba  # noqa: E402

import vexto_line  # noqa: E402
from fixtures_segment import page_text  # noqa: E402
from fresh_text import catalogue_texts, in_fresh_process, per_char_ns, tender_parts, timed  # noqa: E402


def best_of(runs, func):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = func()
        times.append(time.perf_counter() - start)
    return min(times), result


def warm():
    text = page_text(pages=200, paragraphs=30, seed=3)
    megabytes = len(text.encode("utf-8")) / 1e6
    ref_time, ref_words = best_of(2, lambda: jieba.lcut(text))
    our_time, our_words = best_of(5, lambda: list(vexto_line.jieba.cut(text)))
    assert our_words == ref_words, "segmenter output differs from jieba"
    print(f"segment: {len(text)} characters ({megabytes:.2f} MB UTF-8), {len(ref_words)} words, best of 5")
    print(f"  python3-jieba jieba.lcut : {megabytes / ref_time:8.2f} MB/s")
    print(f"  vexto_line jieba.cut     : {megabytes / our_time:8.2f} MB/s")
    print(f"  ratio                    : {ref_time / our_time:8.1f}x (target 10x)")


def cut_each(cut, texts):
    return [list(cut(t)) for t in texts]


def first_pass():
    catalogues = catalogue_texts()
    tender = tender_parts(pages=300, seed=41)
    chars = sum(map(len, catalogues))
    print(f"segment, first pass in a new process: {len(catalogues)} catalogue texts ({chars} characters), "
          f"then {len(tender)} tender page parts ({sum(map(len, tender))} characters)")
    for name, texts in (("catalogues", catalogues), ("tender parts", tender)):
        fresh, ours = timed(lambda: cut_each(vexto_line.jieba.cut, texts))
        ref, theirs = timed(lambda: cut_each(jieba.lcut, texts))
        again, ours_again = timed(lambda: cut_each(vexto_line.jieba.cut, texts))
        assert ours == theirs == ours_again, "segmenter output differs from jieba"
        print(f"  {name:12s} jieba.cut first pass {per_char_ns(fresh, texts):6.1f} ns/char "
              f"({ref / fresh:5.1f}x jieba.lcut, target 25x at most 80 ns/char); "
              f"warm {per_char_ns(again, texts):6.1f} ns/char ({ref / again:5.1f}x); "
              f"jieba.lcut {per_char_ns(ref, texts):7.1f} ns/char")


def main():
    jieba.setLogLevel(60)
    jieba.initialize()
    vexto_line.jieba.initialize()
    if sys.argv[1:] == ["--first-pass"]:
        first_pass()
        return
    warm()
    in_fresh_process(os.path.abspath(__file__), "--first-pass")


if __name__ == "__main__":
    main()
