"""Semantic matching and page-pair recall of two generated 300-page tender
documents (about 2,000 characters a page, 30 % of the second's passages
reworded from the first, OCR tables): vexto_similarity on 1 to 8 processors
against the plain Python reading with jieba and difflib. The reference runs
on fewer pages (its pair loops grow with the square of the pages); both run
on those pages too, results compared."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import similarity_semantic_oracle as oracle  # noqa: E402
from fixtures_similarity_semantic import tender_pair  # noqa: E402

import vexto_page  # noqa: E402,F401  (installs the storage facade)
import vexto_similarity  # noqa: E402

PAGES, REFERENCE_PAGES = 300, 40
FUNCTIONS = ("find_semantic_matches", "find_similar_page_pairs")


def documents(pages):
    return tender_pair(11, pages=pages, blocks=6, sentences=(10, 16))


def best_of(fn, texts, runs):
    best, result = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn(*texts)
        best = min(best, time.perf_counter() - start)
    return best, result


def on_processors(count, fn, texts, runs=3):
    """Best time of `fn` with the process's threads limited to `count` processors."""
    saved = os.sched_getaffinity(0)
    os.sched_setaffinity(0, sorted(saved)[:count])
    try:
        return best_of(fn, texts, runs)
    finally:
        os.sched_setaffinity(0, saved)


def segmentation_seconds(texts, per_unit):
    """The segmenter's time over the texts the function segments: unit
    contents, or whole pages."""
    if per_unit:
        pieces = [u["content"] for t in texts for u in oracle.split_semantic_units(t, 40)]
    else:
        pieces = [p["content"] for t in texts for p in oracle.split_pages_with_positions(t)]
    seconds, _ = on_processors(1, lambda *p: [vexto_similarity.extract_word_tokens(x) for x in p], pieces, runs=3)
    return seconds


def main():
    import jieba
    jieba.initialize()
    texts = documents(PAGES)
    units = [len(oracle.split_semantic_units(t, 40)) for t in texts]
    print(f"{PAGES} pages each, {sum(map(len, texts)) / 2 / PAGES:.0f} characters a page, "
          f"{units[0]} and {units[1]} semantic units")
    small = documents(REFERENCE_PAGES)
    processors = len(os.sched_getaffinity(0))
    for name in FUNCTIONS:
        fn = getattr(vexto_similarity, name)
        times = {}
        for count in (1, 2, 4, 8):
            if count <= processors:
                times[count], result = on_processors(count, fn, texts)
        segmented = segmentation_seconds(texts, name == "find_semantic_matches")
        print(f"{name}: {len(result)} results; "
              + ", ".join(f"{c} processor{'s' if c > 1 else ''} {t:.3f} s ({times[1] / t:.1f}x)"
                          for c, t in times.items()))
        print(f"  segmentation {segmented:.3f} s, {100 * segmented / times[1]:.0f} % of the one-processor time")
        ours, ours_result = on_processors(1, fn, small)
        reference, reference_result = best_of(getattr(oracle, name), small, 1)
        assert ours_result == reference_result
        print(f"  on {REFERENCE_PAGES} pages, one processor: reference {reference:.2f} s, ours {ours:.4f} s, "
              f"{reference / ours:.0f}x; identical results")


if __name__ == "__main__":
    main()
