"""Ctrl-C while the directory comparison filters its candidates: the
image-type checks run ahead on a pool, and the stream waits for them; the
interrupt must arrive within about a second, not when the stage ends, also
when the host drains the stream with list() (no bytecode between items)."""
import os
import subprocess

import cv2
import pytest

from fixtures_storage import PYTHON, VEXTO_LIB, HOST_DIR

SCRIPT = r"""
import os, signal, sys, threading, time
sys.path[:0] = [{lib!r}, {host!r}]
import vexto_image
folders = {folders!r}
inventories = [[(f + "/", [], n) for n in sorted(os.listdir(f))] for f in folders]
stream = vexto_image.compare_directories_with_debug(*inventories, None, bits=8, max_hamming_distance=10,
                                                   min_matches=1, max_regions_per_image=50, max_workers=4)
sent = []
def interrupt():
    time.sleep({delay})
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    list(stream)
    print("ENDED")
except KeyboardInterrupt:
    print("INTERRUPTED %.3f" % (time.monotonic() - sent[0]))
"""


def photo_folders(root, count, width=400, height=300):
    from fixtures_image_v6 import natural_texture

    folders = []
    for doc in "ab":
        folder = os.path.join(str(root), doc + ".pdf.ex")
        os.makedirs(folder)
        first = os.path.join(folder, f"img_0_0_0_{width}_{height}.png")
        cv2.imwrite(first, natural_texture(3 if doc == "a" else 5, height, width))
        for i in range(1, count):
            os.link(first, os.path.join(folder, f"img_{i}_0_0_{width}_{height}.png"))
        folders.append(folder)
    return folders


# Many small pictures (the wait for the next check), and a few large ones
# whose every check lasts seconds on the pool's threads (the checks under
# way must end at the interrupt, not run to their end). The large ones run
# one signal at a time: their checks hold much memory.
PICTURES = {
    "small": ((400, 400, 300), [(0.5, 1.0, 2.0)]),
    "large": ((40, 3000, 3000), [(1.0,), (2.0,)]),
}


@pytest.mark.parametrize("pictures", PICTURES)
def test_interrupt_in_the_candidate_filter(tmp_path, pictures):
    shape, rounds = PICTURES[pictures]
    folders = photo_folders(tmp_path, *shape)
    for delays in rounds:
        interrupt_runs(tmp_path, folders, delays)


def interrupt_runs(tmp_path, folders, delays):
    runs = {delay: subprocess.Popen([PYTHON, "-c", SCRIPT.format(lib=VEXTO_LIB, host=HOST_DIR, folders=folders,
                                                                  delay=delay)],
                                    cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for delay in delays}
    for delay, run in runs.items():
        out, err = run.communicate(timeout=300)
        assert "INTERRUPTED" in out, out + err
        after = float(out.split("INTERRUPTED ")[1].split()[0])
        assert after < 2.0, (delay, after)
        assert "目录1:" not in out, "the filter stage ended before the interrupt: make it longer"
