"""is_approximately_contained on a 300-page document (about 600,000
characters) and 1,000 sentences, against a Python transcription over
jieba.lcut with the same memos. Same results required.

The Python reference is timed on the first REF_SENTENCES sentences (env
BENCH_REF_SENTENCES, default 100; it takes about 60 ms a sentence) and the
ratio is per sentence.

A second case sends many distinct page parts of equal length, which differ
only in a few characters, through the memoised preprocess_text: the time must
grow linearly with their number, against plain re.sub on the same texts."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import vexto_line  # noqa: E402
from fixtures_segment import page_text, probe_sentences, reference_module  # noqa: E402
from fresh_text import catalogue_texts, in_fresh_process, per_char_ns  # noqa: E402

REF_SENTENCES = int(os.environ.get("BENCH_REF_SENTENCES", "100"))


def timed(func):
    start = time.perf_counter()
    result = func()
    return time.perf_counter() - start, result


def run_all(contained, text, sentences, threshold=0.8):
    return [contained(s, text, threshold) for s in sentences]


PUNCTUATION_RUNS = "[^\\w\u4e00-\u9fa5\\.\\,\\!\\?\\;\\<\\>\\(\\)]+"


def similar_parts(count, size=24000, seed=5):
    """`count` texts of `size` characters from one page, each marked by a
    serial number in the middle."""
    base = page_text(pages=40, paragraphs=6, seed=seed)
    base = (base * (size // len(base) + 1))[:size]
    middle = size // 2
    return [base[:middle] + f"{n:06d}" + base[middle + 6:] for n in range(count)]


def memo_growth():
    import re

    pattern = re.compile(PUNCTUATION_RUNS)
    print("preprocess_text on distinct 24,000-character page parts (memo misses):")
    for count in (250, 500, 1000):
        texts = similar_parts(count, seed=count)
        ours, _ = timed(lambda: [vexto_line.preprocess_text(t) for t in texts])
        ref, _ = timed(lambda: [pattern.sub(" ", t).strip() for t in texts])
        print(f"  {count:5d} texts: ours {ours:7.3f} s ({ours / count * 1e3:6.3f} ms a text), "
              f"re.sub {ref:7.3f} s, ratio {ref / ours:6.2f}x")


def interleaved(paths, texts, chunk=2000):
    """Every path of `paths` over every text once, a chunk of texts at a time
    for each path in turn, so that a shared machine's changing load falls on
    all of them alike: a (seconds, results) pair per path."""
    import gc

    from fresh_text import CLOCK

    seconds = [0.0] * len(paths)
    results = [[] for _ in paths]
    gc.collect()
    gc.disable()
    try:
        for at in range(0, len(texts), chunk):
            part = texts[at:at + chunk]
            for k, path in enumerate(paths):
                start = CLOCK()
                out = [path(t) for t in part]
                seconds[k] += CLOCK() - start
                results[k].extend(out)
    finally:
        gc.enable()
    return list(zip(seconds, results))


def first_pass():
    import jieba

    texts = catalogue_texts()
    ref = reference_module()
    jieba.initialize()
    vexto_line.jieba.initialize()
    print(f"memoised steps, first pass in a new process: {len(texts)} catalogue texts "
          f"({sum(map(len, texts))} characters), each once")
    normalise_fresh, normalised = timed(lambda: [vexto_line.preprocess_text(t) for t in texts])
    recent = texts[-10000:]
    normalise_again, _ = timed(lambda: [vexto_line.preprocess_text(t) for t in recent])
    normalise_ref, want = timed(lambda: [ref.preprocess_text(t) for t in texts])
    assert normalised == want, "preprocess_text differs from the Python transcription"
    print(f"  preprocess_text first pass {per_char_ns(normalise_fresh, texts):6.1f} ns/char, "
          f"hits {per_char_ns(normalise_again, recent):6.1f} ns/char; "
          f"Python's memoised re.sub {per_char_ns(normalise_ref, texts):6.1f} ns/char "
          f"({normalise_ref / normalise_fresh:.1f}x)")
    # Interleaved: the ratio to jieba.lcut is the figure, and the load of a
    # shared machine changes over the seconds the Python paths take.
    (fresh, ours), (lcut, theirs), (memo_ref, theirs_memo) = interleaved(
        [vexto_line.jieba_cut, jieba.lcut, ref.jieba_cut], texts)
    again, ours_again = timed(lambda: [vexto_line.jieba_cut(t) for t in recent])
    assert ours == theirs == theirs_memo and ours_again == ours[-len(recent):], "jieba_cut differs from jieba"
    print(f"  jieba_cut first pass {per_char_ns(fresh, texts):6.1f} ns/char, {fresh / len(texts) * 1e6:5.2f} us a text "
          f"({lcut / fresh:5.1f}x jieba.lcut, target 15x); hits {per_char_ns(again, recent):6.1f} ns/char; "
          f"jieba.lcut {per_char_ns(lcut, texts):6.1f} ns/char; Python's memoised jieba_cut "
          f"{per_char_ns(memo_ref, texts):6.1f} ns/char")


def main():
    if sys.argv[1:] == ["--first-pass"]:
        first_pass()
        return
    text = page_text(pages=300, paragraphs=35, seed=17)
    sentences = probe_sentences(text, count=1000, seed=23)
    ref = reference_module()
    first = "文档中没有的句子"

    our_cold, _ = timed(lambda: vexto_line.is_approximately_contained(first, text))
    our_time, ours = timed(lambda: run_all(vexto_line.is_approximately_contained, text, sentences))
    lookups, _ = timed(lambda: run_all(vexto_line.is_approximately_contained, text, ["###"] * 200))
    ref_cold, _ = timed(lambda: ref.is_approximately_contained(first, text))
    subset = sentences[:REF_SENTENCES]
    ref_time, theirs = timed(lambda: run_all(ref.is_approximately_contained, text, subset))
    assert ours[:len(subset)] == theirs, "containment results differ from the Python transcription"

    ours_per = our_time / len(sentences)
    ref_per = ref_time / len(subset)
    lookup_per = lookups / 200
    print(f"approx: {len(text)} characters, {len(sentences)} sentences (reference on {len(subset)})")
    print(f"  first call (normalise and cut every part): ours {our_cold * 1e3:8.1f} ms, python {ref_cold * 1e3:8.1f} ms")
    print(f"  per sentence, memos warm : ours {ours_per * 1e3:8.3f} ms, python {ref_per * 1e3:8.3f} ms")
    print(f"    of which memo lookups of the page's parts: {lookup_per * 1e3:.3f} ms; "
          f"substring tests and window scoring: {(ours_per - lookup_per) * 1e3:.3f} ms")
    print(f"  1000 sentences           : ours {our_time:8.2f} s, python (extrapolated) {ref_per * len(sentences):8.2f} s")
    print(f"  ratio                    : {ref_per / ours_per:8.1f}x (target 20x)")
    memo_growth()
    in_fresh_process(os.path.abspath(__file__), "--first-pass")


if __name__ == "__main__":
    main()
