"""What the binding layer's entry costs a call: trivial calls of a pybind11
function, of a vectorcall built-in and of a C-API function, from the host's
main thread and from a second thread (which the exit gate counts in and
out), in nanoseconds a call and as a ratio against a host function doing the
same work."""
import sys
import threading
import time

import vexto_line
import vexto_utils

CALLS = 200_000
ROUNDS = 5


def best_ns(call):
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter_ns()
        call(CALLS)
        best = min(best, (time.perf_counter_ns() - start) / CALLS)
    return best


def loop(func, *args):
    def run(n):
        for _ in range(n):
            func(*args)
    return run


def host_score(query_words, window_words):
    return 0.0


def host_text(text):
    return text


def host_add(a, b):
    return a + b


CASES = [
    ("pybind11 function", loop(vexto_line.calculate_match_score, [], []), loop(host_score, [], [])),
    ("vectorcall built-in", loop(vexto_line.preprocess_text, ""), loop(host_text, "")),
    ("C-API function", loop(vexto_utils.add, 1, 2), loop(host_add, 1, 2)),
]


def in_thread(measure):
    out = []
    thread = threading.Thread(target=lambda: out.append(measure()))
    thread.start()
    thread.join()
    return out[0]


def main():
    print(f"{'call':22} {'thread':6} {'ns/call':>8} {'host ns':>8} {'ratio':>6}")
    for name, ours, host in CASES:
        for where, run in (("main", lambda m: m()), ("other", in_thread)):
            ns = run(lambda: best_ns(ours))
            ref = run(lambda: best_ns(host))
            print(f"{name:22} {where:6} {ns:8.1f} {ref:8.1f} {ns / ref:6.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
