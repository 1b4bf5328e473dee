"""Segmenter throughput: vexto_line's jieba.cut against python3-jieba's, one
thread, same text, identical output required."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import jieba  # noqa: E402

import vexto_line  # noqa: E402
from fixtures_segment import page_text  # noqa: E402


def best_of(runs, func):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = func()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    jieba.setLogLevel(60)
    text = page_text(pages=200, paragraphs=30, seed=3)
    megabytes = len(text.encode("utf-8")) / 1e6
    jieba.initialize()
    vexto_line.jieba.initialize()
    ref_time, ref_words = best_of(2, lambda: jieba.lcut(text))
    our_time, our_words = best_of(5, lambda: list(vexto_line.jieba.cut(text)))
    assert our_words == ref_words, "segmenter output differs from jieba"
    print(f"segment: {len(text)} characters ({megabytes:.2f} MB UTF-8), {len(ref_words)} words")
    print(f"  python3-jieba jieba.lcut : {megabytes / ref_time:8.2f} MB/s")
    print(f"  vexto_line jieba.cut     : {megabytes / our_time:8.2f} MB/s")
    print(f"  ratio                    : {ref_time / our_time:8.1f}x (target 10x)")


if __name__ == "__main__":
    main()
