"""Text comparison of two long paged documents: vexto_similarity's two
comparisons against the plain Python reading (difflib for the ratio) on the
same inputs, with wall time, peak memory and stage timings."""
import os
import subprocess
import tempfile
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import similarity_oracle as oracle  # noqa: E402
from fixtures_similarity import shared_pair, similar_pair, upstream_document  # noqa: E402

import vexto_page  # noqa: E402,F401  (installs the storage facade)
import vexto_similarity  # noqa: E402

PAGES, CHARS = 300, 2000
BOILERPLATE = "本页为公共的说明文字内容请仔细阅读并确认无误后签字盖章以上内容如有疑问请联系我方"[:40]
CASES = {
    "shared 30% (seed-and-extend)": ("original_comparison_algorithm", lambda p: shared_pair(1, p, CHARS, 0.3)),
    "95% identical (same-page)": ("page_based_comparison", lambda p: similar_pair(2, p, CHARS, 0.95)),
    "boilerplate line (seed-and-extend)": (
        "original_comparison_algorithm", lambda p: shared_pair(3, p, CHARS, 0.3, BOILERPLATE)),
}
# The reference is timed on fewer pages where it would take minutes.
REFERENCE_PAGES = {"shared 30% (seed-and-extend)": 300, "95% identical (same-page)": 300,
                   "boilerplate line (seed-and-extend)": 100}


def timed(module, algorithm, texts, runs=1):
    """Best wall time of `runs` calls, with the result and stages of the last."""
    best = float("inf")
    for _ in range(runs):
        timing = {"stages": {}}
        start = time.perf_counter()
        matches, pages = getattr(module, algorithm)(texts[0], texts[1], timing)
        best = min(best, time.perf_counter() - start)
    return best, matches, timing["stages"]


def peak_memory(algorithm, texts):
    """Peak resident growth of one native comparison and the size of the
    records it returns, in a fresh process that reads the two texts from files."""
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("a.txt", "b.txt")]
        for path, text in zip(paths, texts):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        code = f"""
import sys, vexto_similarity
texts = [open(p, encoding='utf-8').read() for p in {paths!r}]
def status(key):
    return next(int(line.split()[1]) for line in open('/proc/self/status') if line.startswith(key))
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')  # restart the high-water mark here
rss = status('VmRSS:')
matches, _ = vexto_similarity.{algorithm}(texts[0], texts[1], {{'stages': {{}}}})
grown = status('VmHWM:') - rss
def size(o):
    if isinstance(o, dict):
        return sys.getsizeof(o) + sum(size(k) + size(v) for k, v in o.items())
    return sys.getsizeof(o)
print(grown, (sys.getsizeof(matches) + sum(size(m) for m in matches)) // 1024)
"""
        lib = os.path.dirname(vexto_similarity.__file__)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                             env=dict(os.environ, PYTHONPATH=lib))
    grown, result = map(int, out.stdout.strip().split("\n")[-1].split())  # after the facade's log line
    return grown * 1024, result * 1024


def main():
    for case, (algorithm, make) in CASES.items():
        texts = make(PAGES)
        ours, matches, stages = timed(vexto_similarity, algorithm, texts, runs=3)
        grown, result = peak_memory(algorithm, texts)
        input_bytes = sum(len(t.encode()) for t in texts)
        print(f"{case}: {PAGES} pages, {len(texts[0]) + len(texts[1])} characters, {len(matches)} matches")
        print(f"  vexto_similarity: {ours:.3f} s, peak memory +{grown / 2**20:.1f} MiB, "
              f"{(grown - result) / input_bytes:.1f}x the {input_bytes / 2**20:.1f} MiB of UTF-8 input "
              f"besides the {result / 2**20:.1f} MiB of returned records")
        print("  stages: " + ", ".join(f"{k} {v}" for k, v in stages.items()))
        ref_pages = REFERENCE_PAGES[case]
        small = make(ref_pages)
        ours_small, ours_matches, _ = timed(vexto_similarity, algorithm, small, runs=3)
        reference, ref_matches, _ = timed(oracle, algorithm, small)
        assert ours_matches == ref_matches
        print(f"  on {ref_pages} pages: reference {reference:.3f} s, ours {ours_small:.4f} s, "
              f"{reference / ours_small:.0f}x")
    # Growth with the page count where every page repeats a line: the output
    # itself grows with pages squared (each line matches every page).
    for pages in (100, 200, 300):
        texts = CASES["boilerplate line (seed-and-extend)"][1](pages)
        seconds, matches, stages = timed(vexto_similarity, "original_comparison_algorithm", texts, runs=3)
        print(f"boilerplate at {pages} pages: {seconds:.3f} s, {len(matches)} matches, "
              + ", ".join(f"{k} {v}" for k, v in stages.items()))


def entry_case(pages=300, whitelist_pages=50):
    """find_similar_sentences3 on two converter-format documents and a
    whitelist, against the Python reading of the same pipeline."""
    import contextlib
    import io
    import json
    text1, text2 = shared_pair(1, pages, CHARS, 0.3)
    bodies = [[p.split("\n", 1)[1] for p in t.split("Page ")[1:]] for t in (text1, text2)]
    raw1, raw2 = upstream_document(bodies[0], 1), upstream_document(bodies[1], 2)
    whitelist = "".join(raw1.split("Page ")[1:whitelist_pages + 1])
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, n) for n in ("a.txt", "b.txt", "wl.txt", "m.json")]
        for path, text in zip(paths, (raw1, raw2, whitelist)):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        best, out = float("inf"), ""
        for _ in range(5):
            captured = io.StringIO()
            start = time.perf_counter()
            with contextlib.redirect_stdout(captured):
                vexto_similarity.find_similar_sentences3(paths[0], paths[1], paths[2], paths[3])
            best = min(best, time.perf_counter() - start)
            out = captured.getvalue()
        result = json.loads(out[out.index("个匹配）:\n") + len("个匹配）:\n"):])
        start = time.perf_counter()
        texts = [open(p, encoding="utf-8").read() for p in paths[:3]]
        expected = oracle.compare_texts(*texts, 11, 50)
        expected.pop("texts")
        json.dumps(expected, ensure_ascii=False, indent=2)
        reference = time.perf_counter() - start
    assert expected["matches"] == result["matches"]
    print(f"find_similar_sentences3: {pages} pages each, {whitelist_pages}-page whitelist, "
          f"{result['total_matches']} matches: {best:.3f} s against the reference {reference:.3f} s, "
          f"{reference / best:.0f}x")
    print("  stages: " + ", ".join(f"{k} {v}" for k, v in result["timing"]["stages"].items()))


if __name__ == "__main__":
    main()
    entry_case()
