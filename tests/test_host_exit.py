"""A host daemon thread still inside a native call when the interpreter
ends: the thread is parked where it would take the GIL back, and the process
exits normally (status 0, no abort)."""
import concurrent.futures
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

from conftest import LIB
from fixtures_buckets import comparison_documents
from fixtures_llm import Reply, chat_server, ini_text  # noqa: F401

HOST_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "host"))

# Each snippet calls one function in a loop over links to one large image
# (each a path not yet seen, so no side file answers it); the call gives up
# the GIL to decode the image, so the host's end finds the thread there.
CALLS = {
    "is_single_color": "for path in IMAGES: vexto_image.is_single_color(path)",
}


@pytest.fixture(scope="module")
def large_images(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exit")
    pixels = np.random.default_rng(7).integers(0, 256, (1600, 1600, 3), dtype=np.uint8)
    path = folder / "large.png"
    Image.fromarray(pixels).save(path)
    links = [folder / ("link%02d.png" % i) for i in range(40)]
    for link in links:
        os.link(path, link)
    return [str(link) for link in links]


@pytest.mark.parametrize("name", sorted(CALLS))
def test_daemon_thread_inside_a_native_call_when_the_host_ends(large_images, name):
    loop = textwrap.indent(CALLS[name], "    ")
    code = textwrap.dedent("""
        import sys, threading, time
        sys.path[:0] = [%r, %r]
        import vexto_image
        IMAGES = %r
        def work():
        %s
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.6)
        sys.stdout.write("main ends\\n")
    """) % (LIB, HOST_DIR, large_images, loop)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          cwd=os.path.dirname(large_images[0]))
    assert (proc.returncode, proc.stdout.splitlines()[-1:]) == (0, ["main ends"]), proc.stderr[-2000:]


# Host threads busy in one area's calls while the host ends, each loop as
# the host would write it. The host's end meets a thread wherever it is: in
# a native wait, in a host function the module called back (the local
# disk's os calls, the host's scoring generator), or between calls.
AREA_LOOPS = {
    "myos_write_read": """
        import myos
        def work(n):
            path = "file%d.txt" % n
            while True:
                with myos.open(path, "w") as f:
                    f.write("x" * 4096)
                with myos.open(path, "r") as f:
                    f.read()
                myos.path.exists(path)
                myos.listdir(".")
    """,
    "image_classification": """
        import os, vexto_image
        def work(n):
            while True:
                for path in IMAGES:
                    vexto_image.final_classify(path)
                    vexto_image.classify_by_color_ratio(path)
    """,
    "llm_client": """
        import mygpt
        def work(n):
            while True:
                mygpt.gpt_api_prompt("q")
    """,
    "directory_comparison": """
        import vexto_image
        def work(n):
            while True:
                list(vexto_image.compare_directories_with_debug(INV1, INV2, "img_28_0_0_595_842.png", max_workers=2))
    """,
    "page_evaluation": """
        import vexto_page
        vexto_page._cycle_pause = 0.01
        def pickup(*args):
            yield ("1-2", "keywords")
        def getadjusts(*args):
            for i in range(20):
                yield "score %d\\n" % i
        vexto_page.pickup_pages = pickup
        def work(n):
            while True:
                for item in vexto_page.get_sm1_page("t%d" % n, "u", "m", "tpl", "doc.pdf", "Page 1\\nx", "", "", "d",
                                                    [{"factorName": "F", "memo": "m"}], None, None, {}, {},
                                                    getadjusts):
                    pass
    """,
}

RUNS = 20

EXIT_HOST = """
import sys, threading, time
sys.path[:0] = [%r, %r]
import vexto_page
IMAGES, INV1, INV2 = %r, %r, %r
%s
for n in range(3):
    threading.Thread(target=work, args=(n,), daemon=True).start()
time.sleep(%r)
sys.stdout.write("main ends\\n")  # one write: print() writes the line end apart
"""


@pytest.fixture(scope="module")
def exit_inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exit_inputs")
    pixels = np.random.default_rng(11).integers(0, 256, (600, 800, 3), dtype=np.uint8)
    images = []
    for i in range(3):
        path = folder / ("img_%d_0_0_800_600.png" % i)
        Image.fromarray(pixels[:, :, ::1 if i % 2 else -1]).save(path)
        images.append(str(path))
    inv1, inv2 = comparison_documents(folder)
    return images, inv1, inv2


@pytest.mark.parametrize("area", sorted(AREA_LOOPS))
def test_every_area_exits_cleanly_with_daemon_threads_inside_its_calls(exit_inputs, chat_server, tmp_path, area):
    chat_server.script(Reply(["not json"], status=500, content_type="application/json"))
    model = {"name": "m", "url": chat_server.url, "retry_pause": "0.05", "nchunk": "1000"}
    (tmp_path / "sorvan.ini").write_text(ini_text({"model": model, "start": {}}), encoding="utf-8")
    env = dict(os.environ, MYDB_PATH=str(tmp_path / "mydb.sqlite3"))
    images, inv1, inv2 = exit_inputs
    loop = textwrap.dedent(AREA_LOOPS[area])

    def run(i):
        # The host ends at a different moment of the loops in each run.
        code = EXIT_HOST % (LIB, HOST_DIR, images, inv1, inv2, loop, 0.4 + 0.03 * i)
        workdir = tmp_path / ("run%02d" % i)
        workdir.mkdir()
        (workdir / "sorvan.ini").write_text((tmp_path / "sorvan.ini").read_text(encoding="utf-8"), encoding="utf-8")
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                              cwd=workdir, env=env)
        # The threads may still print, around the main thread's last line too.
        return proc.returncode, "main ends" in proc.stdout, proc.stderr[-1500:]

    with concurrent.futures.ThreadPoolExecutor(max_workers=5) as pool:
        outcomes = list(pool.map(run, range(RUNS)))
    failed = [(i, rc, err) for i, (rc, ended, err) in enumerate(outcomes) if (rc, ended) != (0, True)]
    assert failed == []


# ---------------------------------------------------------------------------
# Work without the GIL: a host daemon thread inside a long native call (or
# its pool workers) while the main thread ends and the process exits. The
# call outlasts the exit by far; each run ends the host at another moment.

def run_children(codes, cwd, env=None, timeout=120):
    """Runs each child program in its own process, several at a time, and
    returns (status, stdout, stderr tail) of each."""
    def run(item):
        i, code = item
        workdir = os.path.join(cwd, "run%02d" % i)
        os.makedirs(workdir, exist_ok=True)
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                              cwd=workdir, env=env)
        return proc.returncode, proc.stdout, proc.stderr[-1500:]

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        return list(pool.map(run, enumerate(codes)))


SENTENCE = "投标人须具备有效的营业执照，并提供近三年财务审计报告。"

# name: (modules to import, set-up, the call the daemon thread repeats)
GIL_FREE_CALLS = {
    "vexto_line.jieba_cut": ("vexto_line", "T = %r * 1000000" % SENTENCE, "vexto_line.jieba_cut(T)"),
    "myapprox.jieba_cut": ("vexto_page, myapprox", "T = %r * 1000000" % SENTENCE, "myapprox.jieba_cut(T)"),
    "is_approximately_contained": ("vexto_line", "T = %r * 1000000" % SENTENCE,
                                   "vexto_line.is_approximately_contained('一级建造师资格证书原件及复印件', T)"),
    "calculate_similarity": ("vexto_similarity",
                             "import random\nr = random.Random(1)\n"
                             "A = ''.join(r.choice(%r) for _ in range(400000))\nB = A[::-1]" % SENTENCE,
                             "vexto_similarity.calculate_similarity(A, B, 6)"),
    "split_sentences": ("vexto_page", "T = %r * 1000000" % SENTENCE, "vexto_page.split_sentences(T)"),
    "wordbase.md": ("vexto_page, wordbase", "H = '<p>' + '</p><p><b>x</b>'.join([%r] * 300000) + '</p>'" % SENTENCE,
                    "wordbase.md(H)"),
    "wordbase.get_word_date": ("vexto_page, wordbase", "T = %r * 200000" % (SENTENCE + "2023年5月6日"),
                               "wordbase.get_word_date(T)"),
    "extract_features_batch": ("vexto_image", """
import cv2, numpy as np
noise = np.random.default_rng(1)
PATHS = []
for i in range(16):
    PATHS.append(os.path.abspath("img_%d.png" % i))
    cv2.imwrite(PATHS[-1], (noise.random((900, 900, 3)) * 255).astype(np.uint8))
""", "vexto_image.extract_features_batch(PATHS, 4, 1024)"),
}

GIL_FREE_HOST = """
import os, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r]
out = sys.stdout
sys.stdout = open(os.devnull, "w")  # the calls' own report lines
import %(modules)s
%(setup)s
def work():
    while True:
        %(call)s
threading.Thread(target=work, daemon=True).start()
time.sleep(%(pause)r)
out.write("main ends\\n")
"""


@pytest.mark.parametrize("name", sorted(GIL_FREE_CALLS))
def test_exit_while_a_daemon_thread_works_without_the_gil(tmp_path, name):
    modules, setup, call = GIL_FREE_CALLS[name]
    codes = [GIL_FREE_HOST % {"lib": LIB, "host": HOST_DIR, "modules": modules, "setup": setup, "call": call,
                              "pause": 0.3 + 0.02 * i} for i in range(RUNS)]
    outcomes = run_children(codes, str(tmp_path))
    failed = [(i, rc, err) for i, (rc, out, err) in enumerate(outcomes) if (rc, out) != (0, "main ends\n")]
    assert failed == []


# Host code we called that outlasts the exit's wait: the host's scoring
# generator sleeps before each item, so a daemon thread (or the call's
# workers) is inside it when the wait ends and the interpreter finalises.
SLOW_HOST_CODE = {
    "getadjusts": """
        import time, vexto_page
        def pickup(*args):
            yield ("1-2", "keywords")
        def getadjusts(*args):
            for i in range(20):
                time.sleep(0.3)
                yield "score %d\\n" % i
        vexto_page.pickup_pages = pickup
        def work(n):
            for item in vexto_page.get_sm1_page("t%d" % n, "u", "m", "tpl", "doc.pdf", "Page 1\\nx", "", "", "d",
                                                [{"factorName": "F", "memo": "m"}], None, None, {}, {}, getadjusts):
                pass
    """,
    "pickup_pages": """
        import time, vexto_page
        def pickup(*args):
            for i in range(20):
                time.sleep(0.3)
                yield ("1-2", "keywords")
        vexto_page.pickup_pages = pickup
        def work(n):
            for item in vexto_page.get_sm1_page("t%d" % n, "u", "m", "tpl", "doc.pdf", "Page 1\\nx", "", "", "d",
                                                [{"factorName": "F", "memo": "m"}], None, None, {}, {}, None):
                pass
    """,
}

SLOW_HOST = """
import sys, threading, time
sys.path[:0] = [%r, %r]
import vexto_page
%s
for n in range(%d):
    threading.Thread(target=work, args=(n,), daemon=True).start()
time.sleep(1)
sys.stdout.write("main ends\\n")  # one write: print() writes the line end apart
"""


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("name", sorted(SLOW_HOST_CODE))
def test_exit_while_host_code_we_called_outlasts_the_wait(chat_server, tmp_path, name, threads):
    chat_server.script(Reply(["not json"], status=500, content_type="application/json"))
    model = {"name": "m", "name1m": "m", "url": chat_server.url, "retry_pause": "0.05", "nchunk": "1000"}
    ini = ini_text({"model": model, "start": {}})
    env = dict(os.environ, MYDB_PATH=str(tmp_path / "mydb.sqlite3"))
    code = SLOW_HOST % (LIB, HOST_DIR, textwrap.dedent(SLOW_HOST_CODE[name]), threads)
    for i in range(RUNS):
        (tmp_path / ("run%02d" % i)).mkdir()
        (tmp_path / ("run%02d" % i) / "sorvan.ini").write_text(ini, encoding="utf-8")
    outcomes = run_children([code] * RUNS, str(tmp_path), env=env)
    failed = [(i, rc, err) for i, (rc, out, err) in enumerate(outcomes) if (rc, "main ends" in out) != (0, True)]
    assert failed == []


# A daemon thread imports our modules while the main thread ends.
IMPORTS = ["vexto_utils", "vexto_line", "vexto_page", "vexto_similarity", "vexto_image",
           "vexto_utils, vexto_line, vexto_page, vexto_similarity, vexto_image"]

IMPORT_HOST = """
import sys, threading, time
sys.path[:0] = [%r, %r]
def work():
    import %s
threading.Thread(target=work, daemon=True).start()
time.sleep(%r)
sys.stdout.write("main ends\\n")  # one write: print() writes the line end apart
"""


@pytest.mark.parametrize("modules", IMPORTS)
def test_exit_while_a_daemon_thread_imports(tmp_path, modules):
    codes = [IMPORT_HOST % (LIB, HOST_DIR, modules, 0.021 * i) for i in range(RUNS)]
    outcomes = run_children(codes, str(tmp_path))
    # The set-up's report lines may come before or after the main thread's.
    failed = [(i, rc, err) for i, (rc, out, err) in enumerate(outcomes)
              if (rc, "main ends" in out.splitlines()) != (0, True)]
    assert failed == []


# ---------------------------------------------------------------------------
# The host's own exit handlers run engine calls, or wait for threads that
# do: registered before the import (so they run after anything the import
# registered) or after it, and the threading module's shutdown hooks. Each
# exit must end as it would with pure-Python functions in their place.

EXIT_CALLS = {
    "wordbase.get_word_date": ("vexto_page, wordbase", "wordbase.get_word_date(%r)" % "2025年3月10日"),
    "vexto_utils.add": ("vexto_utils", "vexto_utils.add(2, 3)"),
    "vexto_utils.multiply": ("vexto_utils", "vexto_utils.multiply(2, 3)"),
    "vexto_line.jieba_cut": ("vexto_line", "vexto_line.jieba_cut(%r)" % SENTENCE),
    "mydate.getdate": ("vexto_page, mydate", "mydate.getdate(%r)" % "2024年5月6日前提交"),
    "vexto_similarity.calculate_similarity": ("vexto_similarity",
                                               "vexto_similarity.calculate_similarity(%r, %r, 2)" % (SENTENCE, SENTENCE)),
    "vexto_page.merge_page_ranges": ("vexto_page", "vexto_page.merge_page_ranges(%r)" % "第3-5页，第8页"),
    "vexto_page.split_sentences": ("vexto_page", "vexto_page.split_sentences(%r)" % SENTENCE),
    "myos.path.exists": ("vexto_page, myos", "myos.path.exists('.')"),
    "vexto_image.hex_to_hash": ("vexto_image", "str(vexto_image.hex_to_hash('ffffffff00000000'))"),
}

# How the host's exit reaches the call: %(call)s is the engine call.
EXIT_PATTERNS = {
    # A daemon worker fed by a queue; the handler, registered before the
    # import, hands it a job and joins it.
    "queue_worker_before_import": ("""
import atexit, queue, threading
jobs = queue.Queue()
def worker():
    while (job := jobs.get()) is not None:
        print("result", job())
t = threading.Thread(target=worker, daemon=True); t.start()
atexit.register(lambda: (jobs.put(lambda: %(call)s), jobs.put(None), t.join()))
""", ""),
    # A handler registered before the import starts a thread that calls.
    "thread_in_handler_before_import": ("""
import atexit, threading
def handler():
    t = threading.Thread(target=lambda: print("result", %(call)s)); t.start(); t.join()
atexit.register(handler)
""", ""),
    # The same registered after the import, and a handler calling at once.
    "thread_in_handler_after_import": ("", """
import atexit, threading
def handler():
    t = threading.Thread(target=lambda: print("result", %(call)s)); t.start(); t.join()
atexit.register(handler)
"""),
    "call_in_handler_before_import": ("""
import atexit
atexit.register(lambda: print("result", %(call)s))
""", ""),
    # The threading module's shutdown hooks run before the exit handlers.
    "threading_shutdown_hook": ("", """
import threading
def hook():
    t = threading.Thread(target=lambda: print("result", %(call)s)); t.start(); t.join()
threading._register_atexit(hook)
"""),
}

EXIT_HANDLER_HOST = """
import sys
sys.path[:0] = [%(lib)r, %(host)r]
%(before)s
import %(modules)s
%(after)s
sys.stdout.write("main ends\\n")  # one write: print() writes the line end apart
"""


def test_exit_handlers_that_call_the_engine_or_wait_for_threads_that_do(tmp_path):
    cases = [(entry, pattern) for entry in sorted(EXIT_CALLS) for pattern in sorted(EXIT_PATTERNS)]
    codes = []
    for entry, pattern in cases:
        modules, call = EXIT_CALLS[entry]
        before, after = EXIT_PATTERNS[pattern]
        codes.append(EXIT_HANDLER_HOST % {"lib": LIB, "host": HOST_DIR, "modules": modules,
                                          "before": before % {"call": call}, "after": after % {"call": call}})
    outcomes = run_children(codes, str(tmp_path), timeout=60)
    failed = [(case, rc, out[-300:], err) for case, (rc, out, err) in zip(cases, outcomes)
              if rc != 0 or "main ends" not in out or "result " not in out]
    assert failed == []
