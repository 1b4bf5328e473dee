"""Text-line detectors: ms per call of extract_text_lines and of
detect_text_lines_enhanced on 10,000 row-structured centres (a dense A4
page), ours against the restatements in tests/textlines_oracle.py and
tests/table_lines_oracle.py (NumPy, scikit-learn), for both axes.

BENCH_TEXTLINE_ROUNDS (3) sets how often each call is timed (best kept)."""
import contextlib
import io
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "host")]

import table_lines_oracle as table_ref  # noqa: E402
from textlines_oracle import Reference, page_centres  # noqa: E402

import vexto_image as vi  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_TEXTLINE_ROUNDS", "3"))


def best_ms(fn):
    best = float("inf")
    for _ in range(ROUNDS):
        with contextlib.redirect_stdout(io.StringIO()):
            start = time.perf_counter()
            fn()
            best = min(best, time.perf_counter() - start)
    return best * 1000


def main():
    points = page_centres(1, rows=70, per_row=150)[:10000]
    print(f"{len(points)} centres")
    for axis, ours in (("h", vi.HorizontalTextLineDetector()), ("v", vi.VerticalTextLineDetector())):
        ref = Reference(axis)
        mine = best_ms(lambda: ours.extract_text_lines(points))
        theirs = best_ms(lambda: ref.extract(points))
        print(f"extract_text_lines {axis}: ours {mine:.1f} ms, reference {theirs:.1f} ms, {theirs / mine:.1f}x")
    for horizontal in (True, False):
        for table in (False, True):
            mine = best_ms(lambda: vi.detect_text_lines_enhanced(points, None, table, horizontal))
            theirs = best_ms(lambda: table_ref.detect_enhanced(points, None, table, horizontal))
            print(f"detect_text_lines_enhanced {'h' if horizontal else 'v'} table={table}: ours {mine:.1f} ms, "
                  f"reference {theirs:.1f} ms, {theirs / mine:.1f}x")


if __name__ == "__main__":
    main()
