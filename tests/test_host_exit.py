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
        print("main ends")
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
print("main ends")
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
