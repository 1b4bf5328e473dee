"""Whole-document comparison (find_similar_sentences3) of two generated bids
at 1 M and 10 M characters each: time and peak memory. The headline runs in
a process that has not seen the documents (its first call); the warm figure
is a second call on the same documents in that process. Two shapes: bids
sharing planted passages, and bids that open every page with the same line
(a running header), whose matches grow as pages times pages; there the
peak memory a match costs stands beside the bytes of its printed record."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from fixtures_similarity import RUNNING_HEADER, bid_with_pages, planted_passages  # noqa: E402

CASES = [  # (label, characters per bid, running header)
    ("planted passages", 1_000_000, None),
    ("planted passages", 10_000_000, None),
    ("running header", 500_000, RUNNING_HEADER),
    ("running header", 1_000_000, RUNNING_HEADER),
]

CHILD = r"""
import contextlib, json, os, sys, time
import vexto_page, vexto_similarity
a, b, out = sys.argv[1:4]
def status(key):
    return next(int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith(key))
figures = {}
for run in ("first", "warm"):
    with open('/proc/self/clear_refs', 'w') as f:
        f.write('5')  # the high-water mark restarts here
    rss = status('VmRSS:')
    with open(out, 'w', encoding='utf-8') as printed, contextlib.redirect_stdout(printed):
        start = time.perf_counter()
        summary = vexto_similarity.find_similar_sentences3(a, b)
        seconds = time.perf_counter() - start
    figures[run] = {"seconds": seconds, "peak": status('VmHWM:') - rss, "matches": summary[1]}
print(json.dumps(figures))
"""


def printed_record_bytes(path):
    """Bytes of the printed result's match records (UTF-8), and their count."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    marker = "个匹配）:\n"
    result = json.loads(text[text.index(marker) + len(marker):])
    return len(json.dumps(result["matches"], indent=2, ensure_ascii=False).encode()), len(result["matches"])


def main():
    import vexto_similarity
    lib = os.path.dirname(os.path.abspath(vexto_similarity.__file__))
    env = dict(os.environ, PYTHONPATH=lib)
    passages = planted_passages(20)
    for label, chars, header in CASES:
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, n) for n in ("a.txt", "b.txt", "printed.txt")]
            for path, seed in zip(paths, (1, 2)):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(bid_with_pages(chars, seed, header, passages if header is None else ()))
            run = subprocess.run([sys.executable, "-c", CHILD, *paths], env=env, capture_output=True, text=True,
                                 check=True)
            figures = json.loads(run.stdout.strip().split("\n")[-1])
            first, warm = figures["first"], figures["warm"]
            line = (f"{label}, {chars / 1e6:g} M characters a bid: {first['matches']} matches, "
                    f"{first['seconds']:.2f} s (warm {warm['seconds']:.2f} s), "
                    f"peak memory +{first['peak'] / 2**20:.0f} MiB (warm +{warm['peak'] / 2**20:.0f} MiB)")
            if header is not None:
                record, count = printed_record_bytes(paths[2])
                line += (f"; {first['peak'] / count:.0f} B a match against {record / count:.0f} B of its printed "
                         f"record ({first['peak'] / record:.1f}x)")
            print(line, flush=True)


if __name__ == "__main__":
    main()
