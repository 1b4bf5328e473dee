"""Large results that Ctrl-C leaves half-built are still freed.

A call ended by KeyboardInterrupt midway hands its half-built host container
(millions of strings or numbers) to a thread that frees it after the
interrupt has reached the host. Each case runs in a child with the host's
allocation tracing on: the call once to its end, then twice with SIGALRM
(its handler raises KeyboardInterrupt) at a share of that run. Afterwards
the traced memory must come back to what it was after the full run: a
release that dropped a container, crashed on a list not filled to its end
or took apart a container someone else still holds would show here as a
leak, a dead child or a changed result."""
import pytest

from long_entries import HERE, HOST, LIB, run_child

CHILD = """
import json, os, random, signal, sys, time, tracemalloc
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
out, sys.stdout = sys.stdout, open(os.devnull, "w")  # the calls' own report lines
import vexto_page, vexto_similarity
from fixtures_similarity import page_body
TEXT = page_body(random.Random(4), 1500000)
def call(text):
    return %(call)s
def on_alarm(*args):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, on_alarm)
# The call with the alarm `at` seconds in; a call that ended before it
# (faster than the full run) runs again with the alarm earlier.
def interrupted(text, at):
    for attempt in range(4):
        signal.setitimer(signal.ITIMER_REAL, at / 2 ** attempt)
        try:
            try:
                call(text)
            except KeyboardInterrupt:
                return "interrupted"
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
        except KeyboardInterrupt:  # the alarm came as the call returned
            pass
    return "returned"
call(TEXT[:50])
tracemalloc.start()
began = time.monotonic()
kept = call(TEXT)  # a result the host holds while others are released
full = time.monotonic() - began
size = len(kept)
base = tracemalloc.get_traced_memory()[0]
outcomes = [interrupted(TEXT[run:], full * share) for run, share in ((1, 0.35), (2, 0.7))]
deadline = time.monotonic() + 60
while tracemalloc.get_traced_memory()[0] > base + (8 << 20) and time.monotonic() < deadline:
    time.sleep(0.05)
left = tracemalloc.get_traced_memory()[0] - base
out.write(json.dumps({"outcomes": outcomes, "left_mb": round(left / 2 ** 20, 1),
                      "kept": len(kept) == size and kept == call(TEXT)}) + "\\n")
"""

CALLS = {
    "a set of strings": "vexto_similarity.get_11chars(text)",
    "a list of numbers filled by index": "vexto_similarity.create_position_map(text)",
    "a dict of lists": "vexto_similarity.build_seed_position_index(text.replace('\\\\n', ''))",
    "a small dict holding large ones": "vexto_similarity.build_whitelist_context(text)",
    "a list of tokens": "vexto_similarity.tokenize_for_semantic(text[:600000])",
    "a set of words": "vexto_similarity.extract_word_tokens(text)",
}


@pytest.mark.parametrize("kind", sorted(CALLS))
def test_a_half_built_result_is_freed_after_ctrl_c(tmp_path, kind):
    status, lines, err, _ = run_child(CHILD % {"lib": LIB, "host": HOST, "tests": HERE, "call": CALLS[kind]}, tmp_path)
    assert status == 0 and len(lines) == 1, err
    got = lines[0]
    assert "interrupted" in got["outcomes"], got
    assert got["left_mb"] <= 8 and got["kept"], got
