"""The question keyword locator get_ok2_word in parallel, on documents the
process has never seen: one call, then 8 calls at once on 8 threads, each on
a document of its own, in its worst case (10 keywords that no page holds, so
every part of every page goes to the approximate test and its memoised
normalisation and cut). Documents are pages of the Chinese message
catalogues that Debian packages install, with a table a page.

Reported: the first-pass times and the ratio of 8 at once to one (target at
most 2x), and the same again over the same documents (warm); beside each,
the processor time of the calls' threads, which a shared machine's load
does not inflate as it does elapsed time. Then the floor that the cut's
lock sets: the cuts of the 8 documents' parts, which cache_lock2
serialises, computed one after another (in another module copy, after
the timed runs), and the call's fixed part alone (the question and its
cached answer, on a one-character document). The items of the single call
must equal the Python transcription's; each parallel call's must equal
those of the same call made alone."""
import contextlib
import io
import os
import queue
import re
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests"))
from bench_page_structure import KEYWORDS, import_page, reference_question_keywords  # noqa: E402
from fixtures_page import PromptServer  # noqa: E402
from fixtures_segment import reference_module  # noqa: E402
from fresh_text import catalogue_texts, in_fresh_process  # noqa: E402
from fresh_text import timed as timed_on  # noqa: E402


def timed(func):
    # Several threads: elapsed time, whatever the clock of the others.
    return timed_on(func, time.perf_counter)

NCHUNK = 64000
DOCUMENTS = 9  # a round: one call alone, then 8 at once
# Rounds over distinct documents (env BENCH_ROUNDS): the figures of a
# shared machine vary from one moment to the next, so each round's are
# shown and their median taken.
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
PAGE_CHARACTERS = 1500


def documents(count):
    """`count` documents of distinct catalogue texts, up to 40 pages each
    (about 60,000 characters for 9 documents, 25,000 for 27): pages of
    running text and a two-row table of short texts."""
    texts = catalogue_texts()
    short = [t for t in texts if len(t) <= 12]
    long = [t for t in texts if len(t) > 12]
    per_document = len(long) // count
    out = []
    for d in range(count):
        body = long[d * per_document:(d + 1) * per_document]
        pages, page, size, cell = [], [], 0, d * 997
        for text in body:
            page.append(text)
            size += len(text)
            if size >= PAGE_CHARACTERS:
                cells = [short[(cell + k) % len(short)] for k in range(6)]
                cell += 6
                table = "<table><tr>" + "".join("<td>%s</td>" % c for c in cells[:3]) + "</tr><tr>" + "".join(
                    "<td>%s</td>" % c for c in cells[3:]) + "</tr></table>"
                pages.append("Page %d\n%s\n%s" % (len(pages) + 1, "\n".join(page), table))
                page, size = [], 0
            if len(pages) == 40:
                break
        out.append("\n".join(pages))
    return out


# Processor time of the calls' own threads, summed.
cpu = [0.0]
cpu_lock = threading.Lock()


def run(vexto_page, content, qq):
    start = time.thread_time()
    items = list(vexto_page.get_ok2_word("t", "f", content, "", "", qq))
    with cpu_lock:
        cpu[0] += time.thread_time() - start
    return items


def cpu_timed(func):
    cpu[0] = 0.0
    seconds, result = timed(func)
    return seconds, cpu[0], result


def serial_cuts(docs):
    """Seconds to cut, one after another, the normalised distinct parts that
    the approximate test gives jieba_cut for `docs`: what cache_lock2 holds,
    and a little more (the host lists of words)."""
    import vexto_line

    parts = []
    for doc in docs:
        for page in re.split(r"\n(Page \d+)", "\n" + doc.strip()):
            parts.extend(re.split("<td>|<tr>|<table>", page))
    normalised = list(dict.fromkeys(vexto_line.preprocess_text(p) for p in dict.fromkeys(parts)))
    seconds, _ = timed_on(lambda: [list(vexto_line.jieba.cut(p)) for p in normalised], time.perf_counter)
    return seconds


class Workers:
    """Long-lived threads, as the page evaluation's pool keeps them. Each has
    made a call before it is timed, as the single call's thread has: the
    host's task store opens a connection for every new thread, and thread
    start-up is not the locator's work."""

    def __init__(self, count, warm_up):
        self.jobs = [queue.Queue() for _ in range(count)]
        self.done = queue.Queue()
        self.threads = [threading.Thread(target=self._serve, args=(jobs,), daemon=True) for jobs in self.jobs]
        for t in self.threads:
            t.start()
        self.map([warm_up] * count)

    def _serve(self, jobs):
        while True:
            k, func = jobs.get()
            if func is None:
                return
            self.done.put((k, func()))

    def map(self, funcs):
        """The results of `funcs`, one a thread, run at once."""
        for k, func in enumerate(funcs):
            self.jobs[k].put((k, func))
        results = [None] * len(funcs)
        for _ in funcs:
            k, result = self.done.get()
            results[k] = result
        return results

    def close(self):
        for jobs in self.jobs:
            jobs.put((0, None))
        for t in self.threads:
            t.join()


def parallel(workers, vexto_page, docs, qq):
    return workers.map([lambda d=d: run(vexto_page, d, qq) for d in docs])


def first_pass():
    import statistics

    server = PromptServer()
    server.answer = lambda p: ",".join(KEYWORDS)
    vexto_page = import_page(server.url)
    docs = documents(DOCUMENTS * ROUNDS)
    qq = '{"factorName": "设备", "result": 1}'
    rounds = []
    with contextlib.redirect_stdout(io.StringIO()):
        run(vexto_page, "x", qq)  # the answer is cached from here on
        block = len(server.prompts[0]) - len("你一个是招投标文件评审专家，\n")
        workers = Workers(DOCUMENTS - 1, lambda: run(vexto_page, "x", qq))
        for r in range(ROUNDS):
            single, several = docs[r * DOCUMENTS], docs[r * DOCUMENTS + 1:(r + 1) * DOCUMENTS]
            one, one_cpu, got = cpu_timed(lambda: run(vexto_page, single, qq))
            eight, eight_cpu, got8 = cpu_timed(lambda: parallel(workers, vexto_page, several, qq))
            one_warm, one_warm_cpu, _ = cpu_timed(lambda: run(vexto_page, single, qq))
            eight_warm, eight_warm_cpu, _ = cpu_timed(lambda: parallel(workers, vexto_page, several, qq))
            alone = [run(vexto_page, d, qq) for d in several]
            assert got8 == alone, "a parallel call's items differ from the same call alone"
            rounds.append((single, got, one, one_cpu, eight, eight_cpu, one_warm, one_warm_cpu, eight_warm,
                           eight_warm_cpu))
        # The call's fixed part: the question, its cached answer and the
        # task store's records of it, on a one-character document.
        asked_one, _ = timed(lambda: run(vexto_page, "x", qq))
        asked_eight, _ = timed(lambda: workers.map([lambda: run(vexto_page, "x", qq)] * (DOCUMENTS - 1)))
        workers.close()
        reference = reference_module()
        for single, got, *_ in rounds[:1]:
            want = reference_question_keywords(single, ",".join(KEYWORDS), NCHUNK - block - 14,
                                               reference.is_approximately_contained)
            assert got[:-1] == want, "the page items differ from the Python transcription"
    chars = sum(map(len, docs)) / len(docs)
    print(f"get_ok2_word, first pass in a new process, 10 keywords without a hit, {ROUNDS} rounds of documents "
          f"of {chars:.0f} characters on average (catalogue texts), 8 long-lived threads:")
    ratios, warm_ratios = [], []
    for r, (_, _, one, one_cpu, eight, eight_cpu, one_warm, one_warm_cpu, eight_warm, eight_warm_cpu) in enumerate(
            rounds):
        ratios.append(eight / one)
        warm_ratios.append(eight_warm / one_warm)
        print(f"  round {r + 1}: one call {one:.3f} s, 8 at once {eight:.3f} s: {eight / one:.2f}x "
              f"(processor time {one_cpu:.3f} s, {eight_cpu:.3f} s, {eight_cpu / 8 / one_cpu:.2f}x one a call); "
              f"warm {one_warm:.3f} s, {eight_warm:.3f} s: {eight_warm / one_warm:.2f}x "
              f"(processor time {eight_warm_cpu / 8 / one_warm_cpu:.2f}x one a call)")
    print(f"  median: 8 at once {statistics.median(ratios):.2f}x the time of one (target 2x), "
          f"warm {statistics.median(warm_ratios):.2f}x")
    print(f"  the fixed part alone (a one-character document: question, cached answer, task-store records): "
          f"one {asked_one * 1e3:.1f} ms, 8 at once {asked_eight * 1e3:.1f} ms")
    floor = serial_cuts(docs[1:DOCUMENTS])
    print(f"  cache_lock2's floor: round 1's 8 documents' cuts one after another {floor:.3f} s, "
          f"{floor / rounds[0][2]:.2f}x its one call")
    server.close()


def main():
    if sys.argv[1:] == ["--first-pass"]:
        first_pass()
        return
    in_fresh_process(os.path.abspath(__file__), "--first-pass")


if __name__ == "__main__":
    main()
